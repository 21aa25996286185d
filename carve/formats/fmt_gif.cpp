// GIF: screen descriptor and colour table, then extension and image blocks made of
// length-prefixed sub-blocks, up to the trailer byte 0x3B.
#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// Steps over a chain of sub-blocks ending with a zero-length one; false when cut off.
bool skip_sub_blocks(source& s, uint64_t& pos) {
    for (int blocks = 0; blocks < 100'000'000; ++blocks) {
        const uint8_t* n = s.peek(pos, 1);
        if (!n) return false;
        pos += 1 + *n;
        if (*n == 0) return true;
    }
    return false;
}

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 13);
    if (!h) return false;
    const uint16_t width = le16(h + 6), height = le16(h + 8);
    if (width == 0 || height == 0) return false;
    uint64_t pos = 13;
    if (h[10] & 0x80) pos += 3u << ((h[10] & 7) + 1);
    bool image = false;
    for (int blocks = 0; blocks < 10'000'000; ++blocks) {
        const uint8_t* b = s.peek(pos, 1);
        if (!b) break;
        if (*b == 0x3B) {
            if (!image) return false;
            m.length = pos + 1;
            return true;
        }
        if (*b == 0x21) {
            pos += 2;
            if (!skip_sub_blocks(s, pos)) break;
        } else if (*b == 0x2C) {
            const uint8_t* d = s.peek(pos, 10);
            if (!d) break;
            pos += 10;
            if (d[9] & 0x80) pos += 3u << ((d[9] & 7) + 1);
            const uint8_t* code_size = s.peek(pos, 1);
            if (!code_size) break;
            if (*code_size < 1 || *code_size > 12) return false;
            pos += 1;
            image = true;
            if (!skip_sub_blocks(s, pos)) break;
        } else {
            return false;
        }
    }
    m.ran_out = true;
    return image;
}

constexpr signature_s kSignatures[] = {{"GIF87a"}, {"GIF89a"}};
constexpr const char* kTypes[] = {"gif"};

}  // namespace

extern const format_s kFormatGif{"gif", "gif", "GIF image", 64 * MiB, kSignatures, check, kTypes};

}  // namespace carve
