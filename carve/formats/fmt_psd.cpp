// Photoshop PSD and PSB: four length-prefixed sections, then the merged image, whose size
// follows from the header (raw) or from the run-length byte-count table (RLE).
#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// Version 1 is PSD and version 2 is PSB; bytes 6..11 must be zero. PSB allows sides up to 300000
// pixels instead of 30000.
bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 26);
    if (!h) return false;
    const uint16_t version = be16(h + 4);
    const uint16_t channels = be16(h + 12);
    const uint32_t height = be32(h + 14), width = be32(h + 18);
    const uint16_t depth = be16(h + 22), mode = be16(h + 24);
    const uint32_t max_side = version == 1 ? 30000 : 300000;
    if ((version != 1 && version != 2) || be32(h + 6) != 0 || be16(h + 10) != 0) return false;
    if (channels < 1 || channels > 56 || height < 1 || height > max_side || width < 1 || width > max_side)
        return false;
    if ((depth != 1 && depth != 8 && depth != 16 && depth != 32) || mode > 9) return false;
    uint64_t pos = 26;
    // Three sections are skipped by their length fields. Only the third in a PSB file has an
    // 8-byte length; an unreadable length gives ran_out with no length.
    for (int section = 0; section < 3; ++section) {
        const bool wide = version == 2 && section == 2;
        const uint8_t* l = s.peek(pos, wide ? 8 : 4);
        if (!l) {
            m.ran_out = true;
            return true;
        }
        pos += (wide ? 8 + be64(l) : 4 + uint64_t(be32(l)));
    }
    const uint8_t* c = s.peek(pos, 2);
    if (!c) {
        m.ran_out = true;
        return true;
    }
    const uint16_t compression = be16(c);
    pos += 2;
    // One row exists per channel per line. Raw data takes (width * depth + 7) / 8 bytes per row;
    // for example, 3 channels of 100x50 at depth 8 give 150 rows of 100 bytes, or 15000 bytes.
    const uint64_t rows = uint64_t(channels) * height;
    if (compression == 0) {
        pos += rows * ((uint64_t(width) * depth + 7) / 8);
    } else if (compression == 1) {
        // RLE data starts with a table holding the byte count of each compressed row, 2 bytes per
        // row in PSD and 4 in PSB. The compressed rows follow the table, and their sizes sum to
        // `data`.
        const unsigned entry = version == 1 ? 2 : 4;
        uint64_t data = 0;
        for (uint64_t row = 0; row < rows; ++row) {
            const uint8_t* e = s.peek(pos + row * entry, entry);
            if (!e) {
                m.ran_out = true;
                return true;
            }
            data += entry == 2 ? be16(e) : be32(e);
        }
        pos += rows * entry + data;
    } else {
        return false;  // ZIP-compressed merged data carries no length
    }
    m.length = pos;
    if (version == 2) m.type = "psb";
    return true;
}

constexpr signature_s kSignatures[] = {{"8BPS"}};
constexpr const char* kTypes[] = {"psd", "psb"};

}  // namespace

extern const format_s kFormatPsd{"psd", "psd", "Photoshop image", 2 * GiB, kSignatures, check, kTypes};

}  // namespace carve
