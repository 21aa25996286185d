// RAR 4 and RAR 5: header blocks, each with its CRC and the size of the data after it,
// up to the end-of-archive block.
#include <cstring>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// RAR 5 variable-length integer: 7 bits per byte, low first.
bool vint(const uint8_t* p, size_t n, size_t* at, uint64_t* value) {
    // The value stops at the first byte without its high bit. Having no such byte within n bytes,
    // or within ten 7-bit groups, fails; `at` is left past the bytes read.
    uint64_t v = 0;
    for (unsigned shift = 0; shift < 64 && *at < n; shift += 7) {
        const uint8_t b = p[(*at)++];
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

bool check5(source& s, match_s& m) {
    // RAR 5 blocks follow the 8-byte signature. Each block is a 4-byte CRC, a header size stored
    // as a variable-length integer in at most 3 of the 7 peeked bytes, and then the header itself.
    uint64_t pos = 8;
    for (int blocks = 0; blocks < 10'000'000; ++blocks) {
        const uint8_t* p = s.peek(pos, 7);
        if (!p) break;
        size_t at = 4;
        uint64_t header_size = 0;
        if (!vint(p, 7, &at, &header_size) || header_size == 0 || header_size > 2 * MiB) return false;
        // The CRC covers the size field and the header. For example, a one-byte size of 13 makes
        // `at` 5, crc_span 14, and the block header 18 bytes.
        const size_t crc_span = at - 4 + size_t(header_size);
        const uint8_t* h = s.peek(pos, 4 + crc_span);
        if (!h) break;
        if (crc32(0, h + 4, crc_span) != le32(h)) return false;
        const size_t end = 4 + crc_span;
        uint64_t type = 0, flags = 0, extra = 0, data = 0;
        // Parsing resumes after the size field: type, flags, then an extra-area size if flag 1 is
        // set and a data size if flag 2 is set. Only types 1..5 are accepted, and type 5 closes
        // the archive at the end of its data.
        if (!vint(h, end, &at, &type) || !vint(h, end, &at, &flags)) return false;
        if ((flags & 1) && !vint(h, end, &at, &extra)) return false;
        if ((flags & 2) && !vint(h, end, &at, &data)) return false;
        if (type == 0 || type > 5) return false;
        pos += end + data;
        if (type == 5) {
            m.length = pos;
            return true;
        }
    }
    // The loop stops on an unreadable block or at the block cap. That counts as a cut match once
    // at least one block has passed.
    m.ran_out = true;
    return pos > 8;
}

bool check4(source& s, match_s& m) {
    // RAR 4 blocks follow the 7-byte signature. Each has a 2-byte CRC, a type, 2-byte flags and a
    // 2-byte header size; a bad type or CRC after the first block ends the archive before that
    // block.
    uint64_t pos = 7;
    for (int blocks = 0; blocks < 10'000'000; ++blocks) {
        const uint8_t* b = s.peek(pos, 7);
        if (!b) break;
        const uint8_t type = b[2];
        const uint16_t flags = le16(b + 3), size = le16(b + 5);
        if (type < 0x72 || type > 0x7B || size < 7) {
            if (blocks == 0) return false;
            m.length = pos;  // archives from old versions end without an end block
            return true;
        }
        const uint8_t* h = s.peek(pos, size);
        if (!h) break;
        // The stored CRC is the low 16 bits of the CRC-32 over the header after the CRC field.
        if (uint16_t(crc32(0, h + 2, size - 2)) != le16(h)) {
            if (blocks == 0) return false;
            m.length = pos;
            return true;
        }
        uint64_t data = 0;
        // The data size sits at +7 when flag 0x8000 is set or the type is 0x74 or 0x7A. Flag 0x100
        // with a header of at least 36 bytes adds the high 32 bits from +32.
        if ((flags & 0x8000) || type == 0x74 || type == 0x7A) {
            if (size < 11) return false;
            data = le32(h + 7);
            if ((flags & 0x100) && size >= 36) data |= uint64_t(le32(h + 32)) << 32;
        }
        pos += size + data;
        if (type == 0x7B) {
            m.length = pos;
            return true;
        }
    }
    m.ran_out = true;
    return pos > 7;
}

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 8);
    if (!h) return false;
    // The bytes after "Rar!\x1A\x07" select the version: 1 then 0 means RAR 5, and 0 means RAR 4.
    if (h[6] == 1 && h[7] == 0) return check5(s, m);
    if (h[6] == 0) return check4(s, m);
    return false;
}

constexpr signature_s kSignatures[] = {{"Rar!\x1A\x07"}};
constexpr const char* kTypes[] = {"rar"};

}  // namespace

extern const format_s kFormatRar{"rar", "rar", "RAR archive", 16 * GiB, kSignatures, check, kTypes};

}  // namespace carve
