// PNG: the signature, IHDR first, then length-prefixed chunks up to IEND.
#include <algorithm>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool chunk_type_ok(const uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) return false;
    return true;
}

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(8, 8);
    if (!h || be32(h) != 13 || !std::equal(h + 4, h + 8, "IHDR")) return false;
    uint64_t pos = 8;
    for (int chunks = 0; chunks < 10'000'000; ++chunks) {
        const uint8_t* c = s.peek(pos, 8);
        if (!c) {
            m.ran_out = true;
            return chunks > 1;
        }
        const uint32_t length = be32(c);
        if (length > 0x7FFFFFFF || !chunk_type_ok(c + 4)) return false;
        const bool end = std::equal(c + 4, c + 8, "IEND");
        pos += 12 + uint64_t(length);
        if (end) {
            // Every chunk length led to the next chunk's header: a piece from elsewhere
            // would have put other bytes there.
            m.length = pos;
            m.proven_whole = true;
            return true;
        }
        if (pos > s.size()) {
            m.ran_out = true;
            return true;
        }
    }
    return false;
}

constexpr signature_s kSignatures[] = {{"\x89PNG\r\n\x1A\n"}};
constexpr const char* kTypes[] = {"png"};

}  // namespace

extern const format_s kFormatPng{"png", "png", "PNG image", 256 * MiB, kSignatures, check, kTypes};

}  // namespace carve
