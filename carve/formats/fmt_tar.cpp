// tar (POSIX ustar and GNU): 512-byte headers with their checksums, each followed by
// its data rounded up to 512 bytes, up to the two zero blocks that end the archive;
// then the zero padding up to the 10 240-byte record that tar writes.
#include <algorithm>

#include "carve/format.h"

namespace carve {
namespace {

constexpr uint64_t kRecord = 10240;

// An octal field (or GNU's base-256 form for large sizes); false when malformed.
bool number(const uint8_t* p, size_t n, uint64_t* out) {
    if (p[0] & 0x80) {
        uint64_t v = p[0] & 0x7F;
        for (size_t i = 1; i < n; ++i) {
            if (v >> 55) return false;
            v = v << 8 | p[i];
        }
        *out = v;
        return true;
    }
    uint64_t v = 0;
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool digits = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        v = v << 3 | uint64_t(p[i] - '0');
        digits = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) return false;
    *out = v;
    return digits;
}

bool header_ok(const uint8_t* h) {
    uint64_t stored = 0;
    if (!number(h + 148, 8, &stored)) return false;
    uint64_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return sum == stored;
}

bool zero_block(const uint8_t* h) {
    return std::all_of(h, h + 512, [](uint8_t c) { return c == 0; });
}

bool check(source& s, match_s& m) {
    uint64_t pos = 0;
    for (uint64_t members = 0; members < 100'000'000; ++members) {
        const uint8_t* h = s.peek(pos, 512);
        if (!h) {
            m.ran_out = true;
            return members > 0;
        }
        if (zero_block(h)) {
            if (members == 0) return false;
            pos += 512;
            const uint8_t* second = s.peek(pos, 512);
            if (second && zero_block(second)) pos += 512;
            // Blocking: zeros up to the end of the record.
            while (pos % kRecord) {
                const uint8_t* z = s.peek(pos, 512);
                if (!z || !zero_block(z)) break;
                pos += 512;
            }
            m.length = pos;
            return true;
        }
        if (!header_ok(h)) {
            if (members == 0) return false;
            m.length = pos;  // archives cut short by the writer still hold whole members
            return true;
        }
        uint64_t size = 0;
        if (!number(h + 124, 12, &size)) return false;
        const uint8_t type = h[156];
        // Links, directories, devices and FIFOs store no data whatever the size field says.
        if (type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6') size = 0;
        pos += 512 + (size + 511) / 512 * 512;
    }
    return false;
}

constexpr signature_s kSignatures[] = {{"ustar", 257}};
constexpr const char* kTypes[] = {"tar"};

}  // namespace

extern const format_s kFormatTar{"tar", "tar", "tar archive", 64 * GiB, kSignatures, check, kTypes};

}  // namespace carve
