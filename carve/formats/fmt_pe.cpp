// PE executables and DLLs: the end of the last section's raw data, or of the headers,
// the COFF symbol and string tables, or the signature (which lies outside all sections).
#include <algorithm>
#include <cstring>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    const uint8_t* mz = s.peek(0, 64);
    if (!mz) return false;
    // The PE header offset read at 0x3C must lie between 0x40 and 64 KiB and be a multiple of 4.
    const uint32_t pe = le32(mz + 0x3C);
    if (pe < 0x40 || pe > 64 * KiB || (pe & 3)) return false;
    const uint8_t* h = s.peek(pe, 24);
    if (!h || std::memcmp(h, "PE\0\0", 4) != 0) return false;
    const uint16_t sections = le16(h + 6);
    const uint32_t symbols_at = le32(h + 12), symbols = le32(h + 16);
    const uint16_t optional_size = le16(h + 20), characteristics = le16(h + 22);
    // The COFF header gives the section count at +6, the symbol table offset and count at +12 and
    // +16, the optional header size at +20 and flags at +22. Flag 0x0002 (executable image) is
    // required.
    if (sections == 0 || sections > 96 || optional_size < 96 || !(characteristics & 0x0002)) return false;
    const uint8_t* o = s.peek(pe + 24, optional_size);
    if (!o) return false;
    const uint16_t magic = le16(o);
    // The magic 0x10B (PE32) and 0x20B (PE32+) differ in where the data directory count lies: at
    // 92 or at 108.
    if (magic != 0x10B && magic != 0x20B) return false;
    const uint32_t file_alignment = le32(o + 36);
    if (file_alignment < 512 || file_alignment > 64 * KiB || (file_alignment & (file_alignment - 1))) return false;
    // The end starts at SizeOfHeaders; every later candidate can only raise it, through max.
    uint64_t end = le32(o + 60);  // SizeOfHeaders
    const size_t dirs_at = magic == 0x10B ? 92 : 108;
    if (optional_size >= dirs_at + 4) {
        const uint32_t dirs = le32(o + dirs_at);
        // Data directory 4, the certificate table, holds a file offset, not an address.
        if (dirs > 4 && optional_size >= dirs_at + 4 + 5 * 8) {
            // Each directory is 8 bytes after the count, so entry 4 starts 32 bytes in.
            const uint32_t cert_at = le32(o + dirs_at + 4 + 32), cert_size = le32(o + dirs_at + 4 + 36);
            if (cert_at && cert_size) end = std::max<uint64_t>(end, uint64_t(cert_at) + cert_size);
        }
    }
    const uint8_t* t = s.peek(pe + 24 + optional_size, size_t(sections) * 40);
    if (!t) return false;
    for (uint16_t i = 0; i < sections; ++i) {
        const uint8_t* sec = t + 40 * size_t(i);
        // Section table entries are 40 bytes each, with the raw size at +16 and the raw offset at
        // +20; entries with a zero size or offset are skipped.
        const uint32_t raw_size = le32(sec + 16), raw_at = le32(sec + 20);
        if (raw_size && raw_at) end = std::max<uint64_t>(end, uint64_t(raw_at) + raw_size);
    }
    if (symbols_at && symbols) {
        // The string table follows the 18-byte symbols. Its first four bytes give its size
        // including themselves, so values below 4 are ignored. For example, symbols at 0x1000 with
        // a count of 10 put the strings at 0x10B4.
        const uint64_t strings = uint64_t(symbols_at) + uint64_t(symbols) * 18;
        const uint8_t* n = s.peek(strings, 4);
        if (n && le32(n) >= 4) end = std::max<uint64_t>(end, strings + le32(n));
    }
    // Flag 0x2000 marks a DLL; otherwise the format's default type applies.
    if (characteristics & 0x2000) m.type = "dll";
    m.length = end;
    return true;
}

constexpr signature_s kSignatures[] = {{"MZ"}};
constexpr const char* kTypes[] = {"exe", "dll"};

}  // namespace

extern const format_s kFormatPe{"pe", "exe", "Windows executable and DLL", 1 * GiB, kSignatures, check, kTypes};

}  // namespace carve
