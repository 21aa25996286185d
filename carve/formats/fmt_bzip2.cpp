// bzip2: blocks are bit-aligned, so the end-of-stream marker (0x177245385090) and its
// 32-bit CRC are found by a bit-wise search; the stream is padded to a whole byte.
// Streams that follow directly (parallel compressors write many) belong to the file.
#include "carve/format.h"

namespace carve {
namespace {

constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kMask48 = 0xFFFFFFFFFFFFull;

// Length of the stream at `pos` (0 when it is not one).
uint64_t stream(source& s, uint64_t pos, bool* ran_out) {
    const uint8_t* h = s.peek(pos, 10);
    if (!h || h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9') return 0;
    uint64_t first = 0;
    for (int i = 4; i < 10; ++i) first = first << 8 | h[i];
    if (first != kBlockMagic && first != kEndMagic) return 0;
    // Blocks hold at most 900 kB of input; their compressed form stays well below twice that.
    const uint64_t max_gap = uint64_t(h[3] - '0') * 200 * KiB;
    uint64_t v = 0;
    uint64_t at = pos + 4;
    uint64_t last_marker = at;
    while (at < s.size()) {
        size_t got = 0;
        const uint8_t* d = s.peek_some(at, source::kWindow, &got);
        if (!d || got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            v = v << 8 | d[i];
            const uint64_t byte_end = at + i + 1;  // bytes consumed so far
            for (unsigned k = 0; k < 8; ++k) {
                const uint64_t w = (v >> k) & kMask48;
                if (w == kBlockMagic) {
                    last_marker = byte_end;
                } else if (w == kEndMagic && byte_end - pos >= 10) {
                    // Marker ends k bits before this byte's end; the CRC's 32 bits follow.
                    const uint64_t end_bits = byte_end * 8 - k + 32;
                    return (end_bits + 7) / 8 - pos;
                }
            }
            if (byte_end - last_marker > max_gap) return 0;
        }
        at += got;
    }
    *ran_out = true;
    return at - pos;
}

bool check(source& s, match_s& m) {
    uint64_t pos = 0;
    for (int streams = 0; streams < 1'000'000; ++streams) {
        bool ran_out = false;
        const uint64_t n = stream(s, pos, &ran_out);
        if (ran_out) {
            m.ran_out = true;
            return true;
        }
        if (n == 0) break;
        pos += n;
    }
    m.length = pos;
    return pos > 0;
}

constexpr signature_s kSignatures[] = {{"BZh"}};
constexpr const char* kTypes[] = {"bz2"};

}  // namespace

extern const format_s kFormatBzip2{"bzip2", "bz2", "bzip2 archive", 4 * GiB, kSignatures, check, kTypes};

}  // namespace carve
