// gzip: the deflate stream is inflated (output discarded) to find where it ends; then
// the 8-byte trailer, whose CRC and length must match. Members that follow directly are
// part of the same file.
#include <zlib.h>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// Length of the member at `pos`, 0 when it is not a valid member; sets ran_out when the
// data ends first.
uint64_t member(source& s, uint64_t pos, bool* ran_out) {
    const uint8_t* h = s.peek(pos, 10);
    if (!h || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0)) return 0;
    uint64_t at = pos + 10;
    const uint8_t flags = h[3];
    if (flags & 4) {  // FEXTRA
        const uint8_t* x = s.peek(at, 2);
        if (!x) return 0;
        at += 2 + le16(x);
    }
    for (uint8_t bit : {uint8_t(8), uint8_t(16)}) {  // FNAME, FCOMMENT: zero-terminated
        if (!(flags & bit)) continue;
        const uint64_t z = s.find(at, at + 65536, std::string_view("\0", 1));
        if (z == source::npos) return 0;
        at = z + 1;
    }
    if (flags & 2) at += 2;  // FHCRC
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    static thread_local std::vector<uint8_t> sink(64 * KiB);
    uint32_t crc = ::crc32(0, nullptr, 0);
    uint64_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        size_t got = 0;
        const uint8_t* in = s.peek_some(at, 64 * KiB, &got);
        if (!in || got == 0) {
            *ran_out = true;
            break;
        }
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(got);
        do {
            z.next_out = sink.data();
            z.avail_out = static_cast<uInt>(sink.size());
            rc = inflate(&z, Z_NO_FLUSH);
            const size_t out = sink.size() - z.avail_out;
            crc = ::crc32(crc, sink.data(), static_cast<uInt>(out));
            produced += out;
        } while (rc == Z_OK && z.avail_out == 0);
        at += got - z.avail_in;
        if (rc == Z_BUF_ERROR && z.avail_in == 0) rc = Z_OK;
    }
    inflateEnd(&z);
    if (*ran_out) return at - pos;
    if (rc != Z_STREAM_END) return 0;
    const uint8_t* t = s.peek(at, 8);
    if (!t) {
        *ran_out = true;
        return at - pos;
    }
    if (le32(t) != crc || le32(t + 4) != uint32_t(produced)) return 0;
    return at + 8 - pos;
}

bool check(source& s, match_s& m) {
    uint64_t pos = 0;
    for (int members = 0; members < 100'000; ++members) {
        bool ran_out = false;
        const uint64_t n = member(s, pos, &ran_out);
        if (ran_out) {
            m.ran_out = true;
            return pos + n > 64;
        }
        if (n == 0) break;
        pos += n;
    }
    m.length = pos;
    return pos > 0;
}

constexpr signature_s kSignatures[] = {{"\x1F\x8B\x08"}};
constexpr const char* kTypes[] = {"gz"};

}  // namespace

extern const format_s kFormatGzip{"gzip", "gz", "gzip archive", 4 * GiB, kSignatures, check, kTypes};

}  // namespace carve
