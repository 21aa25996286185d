// ELF: the end of whatever lies furthest: the program and section header tables, and
// every section and segment stored in the file.
#include <algorithm>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 64);
    if (!h) return false;
    // e_ident bytes: h[4] is the class (1 for 32-bit, 2 for 64-bit), h[5] the data encoding (1
    // little-endian, 2 big-endian) and h[6] the version, which must be 1; bytes 9 to 15 are
    // padding and must be zero.
    const bool wide = h[4] == 2, big = h[5] == 2;
    if ((h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2) || h[6] != 1) return false;
    for (int i = 9; i < 16; ++i)
        if (h[i] != 0) return false;
    auto u16 = [big](const uint8_t* p) { return big ? be16(p) : le16(p); };
    auto u32 = [big](const uint8_t* p) { return big ? be32(p) : le32(p); };
    auto u64 = [big](const uint8_t* p) { return big ? be64(p) : le64(p); };
    // Addresses and offsets take 8 bytes in 64-bit files and 4 in 32-bit ones, so header and table
    // fields are read through this helper.
    auto word = [&](const uint8_t* p) { return wide ? u64(p) : uint64_t(u32(p)); };
    const uint16_t type = u16(h + 16);
    // e_type must be 1 to 4 (relocatable, executable, shared object, core) and e_version must be
    // 1.
    if (type < 1 || type > 4 || u32(h + 20) != 1) return false;
    const uint64_t phoff = word(h + (wide ? 32 : 28)), shoff = word(h + (wide ? 40 : 32));
    // Offset of e_ehsize, after which the four table-size fields follow in the same order for both
    // classes.
    const size_t tail = wide ? 52 : 40;
    const uint16_t ehsize = u16(h + tail), phentsize = u16(h + tail + 2), phnum = u16(h + tail + 4);
    const uint16_t shentsize = u16(h + tail + 6), shnum = u16(h + tail + 8);
    if (ehsize != (wide ? 64 : 52)) return false;
    if (phnum && phentsize != (wide ? 56 : 32)) return false;
    if (shnum && shentsize != (wide ? 64 : 40)) return false;
    // The tables alone give a first end. For example, a 64-bit file with shoff 0x1000 and 30
    // section headers of 64 bytes ends at least at 0x1780.
    uint64_t end = ehsize;
    if (phnum) end = std::max(end, phoff + uint64_t(phnum) * phentsize);
    if (shnum) end = std::max(end, shoff + uint64_t(shnum) * shentsize);
    // The entries cannot be read when the tables reach past the data, so the match is reported as
    // cut off before any entry is examined.
    if (end > s.size()) {
        m.ran_out = true;
        return true;
    }
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint8_t* p = s.peek(phoff + uint64_t(i) * phentsize, phentsize);
        if (!p) return false;
        const uint64_t off = wide ? u64(p + 8) : u32(p + 4), filesz = wide ? u64(p + 32) : u32(p + 16);
        // Each value is capped at the source size, so off plus filesz cannot overflow.
        if (off > s.size() || filesz > s.size()) return false;
        end = std::max(end, off + filesz);
    }
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint8_t* p = s.peek(shoff + uint64_t(i) * shentsize, shentsize);
        if (!p) return false;
        if (u32(p + 4) == 8) continue;  // SHT_NOBITS takes no room in the file
        const uint64_t off = word(p + (wide ? 24 : 16)), size = word(p + (wide ? 32 : 20));
        if (off > s.size() || size > s.size()) return false;
        end = std::max(end, off + size);
    }
    m.length = end;
    return true;
}

constexpr signature_s kSignatures[] = {{"\x7F" "ELF"}};
constexpr const char* kTypes[] = {"elf"};

}  // namespace

extern const format_s kFormatElf{"elf", "elf", "ELF executable and library", 1 * GiB, kSignatures, check, kTypes};

}  // namespace carve
