#include "ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

#include "ondisk/bytes.h"

namespace ntfs {

namespace {

// Decompresses one compressed chunk body into out[0, limit); returns bytes or -1.
int64_t decompress_chunk(const uint8_t* in, size_t in_size, uint8_t* out, size_t limit) {
    size_t ip = 0;
    size_t op = 0;
    while (ip < in_size && op < limit) {
        const uint8_t tags = in[ip++];
        for (int bit = 0; bit < 8 && ip < in_size && op < limit; ++bit) {
            if ((tags & (1u << bit)) == 0) {
                out[op++] = in[ip++];
                continue;
            }
            if (in_size - ip < 2) return -1;
            const unsigned token = ondisk::unchecked::le16(in + ip);
            ip += 2;
            if (op == 0) return -1;  // nothing to refer back to
            // The split between offset and length bits moves with the position in the
            // chunk: 4 offset bits up to 16 bytes in, one more for each doubling.
            unsigned offset_bits = 4;
            for (size_t p = op - 1; p >= 0x10; p >>= 1) ++offset_bits;
            const unsigned length_bits = 16 - offset_bits;
            const size_t back = (token >> length_bits) + 1;
            size_t length = (token & ((1u << length_bits) - 1)) + 3;
            if (back > op) return -1;
            length = std::min(length, limit - op);
            // Byte by byte: the source may overlap what this copy writes.
            for (size_t k = 0; k < length; ++k, ++op) out[op] = out[op - back];
        }
    }
    return static_cast<int64_t>(op);
}

}  // namespace

int64_t lznt1_decompress(std::span<const uint8_t> in, std::span<uint8_t> out) {
    size_t ip = 0;
    size_t op = 0;
    while (in.size() - ip >= 2 && op < out.size()) {
        const unsigned header = ondisk::le16(in, ip);
        if (header == 0) break;
        const size_t body = (header & 0x0FFF) + 1;
        ip += 2;
        if (body > in.size() - ip) return -1;
        const size_t limit = std::min(kLznt1ChunkSize, out.size() - op);
        if (header & 0x8000) {
            const int64_t n = decompress_chunk(in.data() + ip, body, out.data() + op, limit);
            if (n < 0) return -1;
            op += static_cast<size_t>(n);
            // A chunk that decompresses short is followed by zeros up to its 4096 bytes
            // only when another chunk follows; the caller zero-fills the rest of the unit.
            if (static_cast<size_t>(n) < limit && in.size() - (ip + body) >= 2 &&
                (in[ip + body] | in[ip + body + 1]) != 0) {
                std::memset(out.data() + op, 0, limit - static_cast<size_t>(n));
                op += limit - static_cast<size_t>(n);
            }
        } else {
            const size_t n = std::min(body, limit);
            std::memcpy(out.data() + op, in.data() + ip, n);
            op += n;
        }
        ip += body;
    }
    return static_cast<int64_t>(op);
}

}  // namespace ntfs
