// ISO base media files (MP4, MOV, M4A, 3GP, HEIC): the top-level boxes follow each other
// with their sizes; the file ends before the first thing that is not a top-level box.
// The major brand in ftyp names the type.
#include <algorithm>
#include <cstring>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool top_level(const uint8_t* t) {
    static const char* const kBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid",
                                         "meta", "pdin", "moof", "mfra", "styp", "sidx", "ssix",
                                         "prft", "emsg", "pnot", "junk", "PICT", "udta", "mvhd"};
    for (const char* b : kBoxes)
        if (std::memcmp(t, b, 4) == 0) return true;
    return false;
}

const char* brand_type(const uint8_t* b) {
    auto is = [b](const char* s) { return std::memcmp(b, s, 4) == 0; };
    if (is("qt  ")) return "mov";
    if (is("M4A ") || is("M4B ") || is("M4P ")) return "m4a";
    if (is("3gp4") || is("3gp5") || is("3gp6") || is("3gp7") || is("3gg6") || is("3g2a") ||
        is("3g2b") || is("3g2c"))
        return "3gp";
    if (is("heic") || is("heix") || is("heim") || is("heis") || is("mif1") || is("msf1") ||
        is("hevc") || is("hevx") || is("avif"))
        return is("avif") ? nullptr : "heic";
    return "mp4";
}

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 16);
    if (!h) return false;
    const uint32_t ftyp_size = be32(h);
    if (ftyp_size < 16 || ftyp_size > 4096 || ftyp_size % 4) return false;
    for (int i = 8; i < 12; ++i)
        if (h[i] < 0x20 || h[i] > 0x7E) return false;
    const char* type = brand_type(h + 8);
    if (!type) return false;
    uint64_t pos = 0;
    bool moov = false, meta = false, mdat = false;
    for (int boxes = 0; boxes < 1'000'000; ++boxes) {
        const uint8_t* b = s.peek(pos, 8);
        if (!b) {
            if (pos < s.size()) m.ran_out = true;  // a box header cut by the end
            break;
        }
        if (!top_level(b + 4)) break;
        uint64_t size = be32(b);
        if (size == 1) {
            const uint8_t* l = s.peek(pos + 8, 8);
            if (!l) {
                m.ran_out = true;
                break;
            }
            size = be64(l);
            if (size < 16) return false;
        } else if (size == 0) {
            // "to the end of the file": unknown here, so up to the end of what we may read.
            m.ran_out = true;
            mdat |= std::memcmp(b + 4, "mdat", 4) == 0;
            break;
        } else if (size < 8) {
            return false;
        }
        moov |= std::memcmp(b + 4, "moov", 4) == 0;
        meta |= std::memcmp(b + 4, "meta", 4) == 0;
        mdat |= std::memcmp(b + 4, "mdat", 4) == 0;
        if (size > s.size() - pos) {
            m.ran_out = true;
            break;
        }
        pos += size;
    }
    const bool heic = std::strcmp(type, "heic") == 0;
    if (!(moov || (heic && meta)) && !m.ran_out) return false;
    if (!moov && !meta && !mdat) return false;
    m.type = type;
    m.length = pos;
    return true;
}

constexpr signature_s kSignatures[] = {{"ftyp", 4}};
constexpr const char* kTypes[] = {"mp4", "mov", "m4a", "3gp", "heic"};

}  // namespace

extern const format_s kFormatIsoBmff{"isobmff", "mp4", "MP4, QuickTime and other ISO media", 64 * GiB, kSignatures, check, kTypes};

}  // namespace carve
