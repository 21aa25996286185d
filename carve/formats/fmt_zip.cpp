// ZIP and the formats built on it. The end is the end-of-central-directory record whose
// directory lies where it says, relative to this archive's first byte (an EOCD of an
// archive stored inside this one does not fit). The directory's names, and a leading
// "mimetype" member, tell DOCX, XLSX, PPTX, ODF, EPUB, JAR and APK apart.
#include <algorithm>
#include <string>
#include <vector>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

constexpr uint32_t kMaxEntries = 1'000'000;

const char* mimetype_kind(source& s, uint64_t local) {
    const uint8_t* h = s.peek(local, 30);
    if (!h || le32(h) != 0x04034B50) return nullptr;
    const uint16_t name_len = le16(h + 26), extra_len = le16(h + 28);
    const uint32_t size = le32(h + 18);
    if (le16(h + 8) != 0 || name_len != 8 || size > 128) return nullptr;  // stored, "mimetype"
    const uint8_t* n = s.peek(local + 30, 8);
    if (!n || !std::equal(n, n + 8, "mimetype")) return nullptr;
    const uint8_t* d = s.peek(local + 30 + name_len + extra_len, size);
    if (!d) return nullptr;
    const std::string mime(reinterpret_cast<const char*>(d), size);
    if (mime == "application/epub+zip") return "epub";
    if (mime == "application/vnd.oasis.opendocument.text") return "odt";
    if (mime == "application/vnd.oasis.opendocument.spreadsheet") return "ods";
    if (mime == "application/vnd.oasis.opendocument.presentation") return "odp";
    return nullptr;
}

// Reads the central directory and names the kind of archive; null when the directory is
// not well formed. Each entry must find its member's local header where it says, with the
// same name. Where one does not, the archive was not stored in one piece: `broken` gets
// where the member before the first misplaced one begins (its data may run into another
// file), else npos.
const char* classify(source& s, uint64_t cd_offset, uint64_t cd_size, uint64_t entries, uint64_t* broken) {
    *broken = source::npos;
    uint64_t misplaced = source::npos;
    std::vector<uint64_t> members;
    bool word = false, excel = false, powerpoint = false, manifest = false, dex = false, android = false;
    uint64_t pos = cd_offset;
    const uint64_t end = cd_offset + cd_size;
    const char* mime = nullptr;
    for (uint64_t i = 0; i < entries && i < kMaxEntries; ++i) {
        const uint8_t* h = s.peek(pos, 46);
        if (!h || le32(h) != 0x02014B50) return nullptr;
        const uint16_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        const uint64_t local = le32(h + 42);
        const uint8_t* n = s.peek(pos + 46, name_len);
        if (!n) return nullptr;
        // A copy: the peeks below may move the window the name lies in.
        const std::string name(reinterpret_cast<const char*>(n), name_len);
        if (i == 0) mime = mimetype_kind(s, local);
        if (local != 0xFFFFFFFF) {  // ZIP64 keeps the offset in an extra field
            const uint8_t* l = local + 30 + name_len <= cd_offset ? s.peek(local, 30) : nullptr;
            bool fits = l && le32(l) == 0x04034B50 && le16(l + 26) == name_len;
            if (fits) {
                const uint8_t* ln = s.peek(local + 30, name_len);
                fits = ln && std::equal(ln, ln + name_len, name.begin());
            }
            if (!fits) misplaced = std::min(misplaced, local);
            members.push_back(local);
        }
        word |= name == "word/document.xml";
        excel |= name == "xl/workbook.xml";
        powerpoint |= name == "ppt/presentation.xml";
        manifest |= name == "META-INF/MANIFEST.MF";
        android |= name == "AndroidManifest.xml";
        dex |= name == "classes.dex";
        pos += 46 + uint64_t(name_len) + extra_len + comment_len;
        if (pos > end) return nullptr;
    }
    if (misplaced != source::npos) {
        *broken = 0;
        for (uint64_t at : members)
            if (at < misplaced) *broken = std::max(*broken, at);
    }
    if (mime) return mime;
    if (word) return "docx";
    if (excel) return "xlsx";
    if (powerpoint) return "pptx";
    if (android && dex) return "apk";
    if (manifest) return "jar";
    return "zip";
}

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 30);
    if (!h) return false;
    const uint16_t version = le16(h + 4), method = le16(h + 8);
    if (version > 63 || (method > 20 && method != 93 && method != 95 && method != 98 && method != 99))
        return false;
    const uint16_t name_len = le16(h + 26);
    if (name_len == 0) return false;
    // Walk the local headers while they state their sizes: a damaged archive shows up
    // here at once, and the end record is then looked for only after the members.
    uint64_t from = 0;
    for (int members = 0; members < int(kMaxEntries); ++members) {
        const uint8_t* l = s.peek(from, 30);
        if (!l) {
            m.ran_out = true;
            return true;
        }
        const uint32_t sig = le32(l);
        if (sig == 0x02014B50 || sig == 0x08064B50 || sig == 0x06054B50) break;  // directory
        if (sig != 0x04034B50) {
            if (members == 0) return false;
            if (from + 30 <= s.size()) return false;  // something else where a member should be
        }
        const uint16_t flags = le16(l + 6);
        const uint32_t packed = le32(l + 18);
        if ((flags & 8) || packed == 0xFFFFFFFF) break;  // sizes come after the data
        from += 30 + uint64_t(le16(l + 26)) + le16(l + 28) + packed;
    }
    from = std::max<uint64_t>(from, 30);
    for (int tries = 0; tries < 100'000; ++tries) {
        const uint64_t at = s.find(from, s.size(), "PK\x05\x06");
        if (at == source::npos) break;
        from = at + 1;
        const uint8_t* e = s.peek(at, 22);
        if (!e) break;
        uint64_t entries = le16(e + 10);
        uint64_t cd_size = le32(e + 12);
        uint64_t cd_offset = le32(e + 16);
        const uint16_t comment = le16(e + 20);
        uint64_t record = at;  // where the directory must end
        if (cd_offset == 0xFFFFFFFF || cd_size == 0xFFFFFFFF || entries == 0xFFFF) {
            // ZIP64: the locator sits just before the EOCD and points at the ZIP64 record.
            if (at < 20) continue;
            const uint8_t* l = s.peek(at - 20, 20);
            if (!l || le32(l) != 0x07064B50) continue;
            const uint64_t z64 = le64(l + 8);
            const uint8_t* r = s.peek(z64, 56);
            if (!r || le32(r) != 0x06064B50 || z64 >= at) continue;
            entries = le64(r + 32);
            cd_size = le64(r + 40);
            cd_offset = le64(r + 48);
            record = z64;
        }
        if (cd_offset > record || record - cd_offset != cd_size) continue;
        uint64_t broken = source::npos;
        const char* kind = classify(s, cd_offset, cd_size, entries, &broken);
        if (!kind) continue;
        m.type = kind;
        if (broken != source::npos) {
            // The directory is this archive's, but a member is not where it says: what
            // holds up ends before that member.
            if (broken < 30) return false;
            m.broke_at(broken);
            return true;
        }
        m.length = at + 22 + comment;
        // The directory lies exactly where it says and names every member where it
        // lies: a gap or a piece from elsewhere would have moved one of them.
        m.proven_whole = true;
        return true;
    }
    m.ran_out = true;
    m.searched = true;
    return true;
}

constexpr signature_s kSignatures[] = {{"PK\x03\x04"}};
constexpr const char* kTypes[] = {"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub", "jar", "apk"};

}  // namespace

extern const format_s kFormatZip{"zip", "zip", "ZIP archive and formats built on it", 4 * GiB, kSignatures, check, kTypes};

}  // namespace carve
