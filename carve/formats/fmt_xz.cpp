// xz: the stream footer closes the stream on a 4-byte boundary with "YZ"; its flags
// repeat the header's, and its CRC covers them and the index size.
#include <cstring>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 12);
    if (!h || h[6] != 0 || (h[7] & 0xF0) || crc32(0, h + 6, 2) != le32(h + 8)) return false;
    const uint8_t flag0 = h[6], flag1 = h[7];
    uint64_t from = 12;
    for (int tries = 0; tries < 10'000'000; ++tries) {
        const uint64_t at = s.find(from, s.size(), "YZ");
        if (at == source::npos) break;
        from = at + 1;
        if ((at + 2) % 4 != 0 || at < 22) continue;
        const uint8_t* f = s.peek(at - 10, 12);
        if (!f) break;
        if (f[8] != flag0 || f[9] != flag1 || crc32(0, f + 4, 6) != le32(f)) continue;
        m.length = at + 2;
        return true;
    }
    m.ran_out = true;
    m.searched = true;
    return true;
}

constexpr signature_s kSignatures[] = {{std::string_view("\xFD" "7zXZ\0", 6)}};
constexpr const char* kTypes[] = {"xz"};

}  // namespace

extern const format_s kFormatXz{"xz", "xz", "xz archive", 4 * GiB, kSignatures, check, kTypes};

}  // namespace carve
