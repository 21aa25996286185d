// TIFF and the camera raw formats built on it (CR2, NEF, ARW, DNG): the file ends after
// the last byte any directory points at: the directories themselves, their out-of-line
// values, strips, tiles, JPEG thumbnails, and the sub-, EXIF and GPS directories.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// Caps how many directories one file may visit, so a long chain of next-directory offsets cannot
// keep the walk going forever.
constexpr int kMaxDirectories = 256;
// A directory that claims more entries than this, or zero entries, rejects the candidate.
constexpr uint32_t kMaxEntries = 4096;
constexpr uint64_t kMaxValues = 65536;

// Reads 16- and 32-bit fields in the file's byte order; check sets big when the header starts with
// 'M', and little-endian otherwise.
struct reader {
    source& s;
    bool big;
    uint16_t u16(const uint8_t* p) const { return big ? be16(p) : le16(p); }
    uint32_t u32(const uint8_t* p) const { return big ? be32(p) : le32(p); }
};

// Bytes per value for TIFF field types 1 to 13; 0 for any other type, which check then skips or
// rejects.
unsigned type_size(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// The values of a SHORT or LONG array entry; false when they cannot be read.
bool values(reader& r, const uint8_t* entry, std::vector<uint64_t>* out) {
    // Type 13 (IFD) offsets are read as 4-byte values, like LONG.
    const uint16_t type = r.u16(entry + 2);
    const uint32_t count = r.u32(entry + 4);
    if ((type != 3 && type != 4 && type != 13) || count == 0 || count > kMaxValues) return false;
    const unsigned size = type == 3 ? 2 : 4;
    const uint64_t bytes = uint64_t(count) * size;
    // Values that fit in 4 bytes sit in the entry's value field; longer arrays sit at the offset
    // stored there, e.g. 3 SHORTs are 6 bytes and are read from that offset.
    const uint8_t* p = bytes <= 4 ? entry + 8 : r.s.peek(r.u32(entry + 8), size_t(bytes));
    if (!p) return false;
    out->clear();
    for (uint32_t i = 0; i < count; ++i) out->push_back(size == 2 ? r.u16(p + 2 * i) : r.u32(p + 4 * i));
    return true;
}

// Walks every directory reachable from the header, depth first through the pending stack, and
// keeps the largest end offset any directory or pointed-at block reaches.
bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 16);
    if (!h) return false;
    reader r{s, h[0] == 'M'};
    if (r.u16(h + 2) != 42) return false;
    // The CR2 marker sits in bytes 8 to 10, right after the 8-byte header.
    const bool cr2 = h[8] == 'C' && h[9] == 'R' && h[10] == 2;
    uint64_t end = 8;
    bool image_data = false, dng = false;
    std::string make;
    std::vector<uint32_t> pending{r.u32(h + 4)};
    std::vector<uint32_t> seen;
    std::vector<uint64_t> offsets, counts;
    for (int dirs = 0; !pending.empty() && dirs < kMaxDirectories; ++dirs) {
        const uint32_t at = pending.back();
        pending.pop_back();
        // Offsets below the header, odd offsets and offsets already seen are skipped, so a
        // directory that points back at itself is not read twice.
        if (at < 8 || (at & 1) || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
        seen.push_back(at);
        const uint8_t* c = s.peek(at, 2);
        if (!c) {
            m.ran_out = true;
            // Cut off mid-walk: the candidate holds only if an earlier directory already pointed
            // at image data.
            return image_data;
        }
        const uint16_t n = r.u16(c);
        if (n == 0 || n > kMaxEntries) return false;
        const uint8_t* d = s.peek(at, 2 + size_t(n) * 12 + 4);
        if (!d) {
            m.ran_out = true;
            return image_data;
        }
        // A directory is a 2-byte count, 12 bytes per entry and a 4-byte next offset, e.g. 10
        // entries at offset 8 end at 8 + 2 + 120 + 4 = 134.
        end = std::max<uint64_t>(end, at + 2 + uint64_t(n) * 12 + 4);
        // Copy the directory: the reads below may move the source's window.
        const std::vector<uint8_t> dir(d, d + 2 + size_t(n) * 12 + 4);
        uint16_t last_tag = 0;
        int out_of_order = 0;
        std::vector<uint64_t> strip_offsets, strip_counts, tile_offsets, tile_counts;
        uint64_t jpeg_offset = 0, jpeg_length = 0;
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t* e = dir.data() + 2 + 12 * size_t(i);
            const uint16_t tag = r.u16(e), type = r.u16(e + 2);
            const uint32_t count = r.u32(e + 4);
            if (tag < last_tag) ++out_of_order;
            last_tag = tag;
            const unsigned size = type_size(type);
            if (size == 0) {
                // Types 14 to 18 are stepped over; type 0 or above 18 rejects the candidate.
                if (type == 0 || type > 18) return false;
                continue;
            }
            const uint64_t bytes = uint64_t(count) * size;
            if (bytes > 4) {
                const uint64_t value_end = uint64_t(r.u32(e + 8)) + bytes;
                // A value past the end of the source sets ran_out but still counts toward end.
                if (value_end > s.size()) m.ran_out = true;
                end = std::max(end, value_end);
            }
            switch (tag) {
                case 273: values(r, e, &strip_offsets); break;
                case 279: values(r, e, &strip_counts); break;
                case 324: values(r, e, &tile_offsets); break;
                case 325: values(r, e, &tile_counts); break;
                case 513: jpeg_offset = r.u32(e + 8); break;
                case 514: jpeg_length = r.u32(e + 8); break;
                // SubIFDs, EXIF, GPS and interoperability pointers add directories to the walk.
                case 330: case 34665: case 34853: case 40965: {
                    std::vector<uint64_t> sub;
                    if (values(r, e, &sub))
                        for (uint64_t v : sub) pending.push_back(uint32_t(v));
                    break;
                }
                case 271: {
                    // Reads at most 64 bytes of the Make string, used only for its prefix.
                    const uint8_t* t = bytes <= 4 ? e + 8 : s.peek(r.u32(e + 8), size_t(std::min<uint64_t>(bytes, 64)));
                    if (t) make.assign(reinterpret_cast<const char*>(t), std::min<uint64_t>(bytes, 64));
                    break;
                }
                case 50706: dng = true; break;
                default: break;
            }
        }
        // With n = 5, three entries out of order (more than 5 / 2 = 2) reject the directory.
        if (out_of_order > n / 2) return false;  // directories are sorted by tag
        // Offsets and counts only count when both arrays are present and equally long; each offset
        // plus its count extends end.
        auto add_pairs = [&](const std::vector<uint64_t>& o, const std::vector<uint64_t>& k) {
            if (o.empty() || o.size() != k.size()) return;
            for (size_t i = 0; i < o.size(); ++i) end = std::max(end, o[i] + k[i]);
            image_data = true;
        };
        add_pairs(strip_offsets, strip_counts);
        add_pairs(tile_offsets, tile_counts);
        if (jpeg_offset && jpeg_length) {
            end = std::max(end, jpeg_offset + jpeg_length);
            image_data = true;
        }
        const uint32_t next = r.u32(dir.data() + 2 + 12 * size_t(n));
        if (next) pending.push_back(next);
    }
    // A file with no strips, tiles or thumbnail is rejected.
    if (!image_data) return false;
    m.length = end;
    // A DNG version tag wins over the CR2 marker, then the Make prefix decides; otherwise m.type
    // is left untouched here.
    if (dng)
        m.type = "dng";
    else if (cr2)
        m.type = "cr2";
    else if (make.rfind("NIKON", 0) == 0)
        m.type = "nef";
    else if (make.rfind("SONY", 0) == 0)
        m.type = "arw";
    return true;
}

constexpr signature_s kSignatures[] = {{std::string_view("II*\0", 4)}, {std::string_view("MM\0*", 4)}};
// Lists each type check can assign.
constexpr const char* kTypes[] = {"tif", "cr2", "nef", "arw", "dng"};

}  // namespace

extern const format_s kFormatTiff{"tiff", "tif", "TIFF image and camera raw", 512 * MiB, kSignatures, check, kTypes};

}  // namespace carve
