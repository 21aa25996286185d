// OLE2 compound files (DOC, XLS, PPT, MSG): the file ends after the highest sector the
// allocation table uses. The stream names in the directory tell the applications apart.
#include <algorithm>
#include <string>
#include <vector>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// FAT entry values above kMaxRegular are markers rather than sector numbers.
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kMaxFatSectors = 32768;
constexpr uint32_t kMaxRegular = 0xFFFFFFFA;

// Follows the directory chain from `dir` through the FAT for at most 256 sectors, reading 128-byte
// entries whose UTF-16LE name has its byte length at 0x40. The checks run in a fixed order, "msg"
// then "doc", "xls" and "ppt", and "ole" is returned when no name matches.
const char* classify(source& s, const std::vector<uint32_t>& fat, uint32_t dir, unsigned shift) {
    const uint32_t ssize = 1u << shift;
    bool word = false, excel = false, powerpoint = false, mail = false;
    uint32_t sector = dir;
    for (int n = 0; n < 256 && sector <= kMaxRegular && sector < fat.size(); ++n) {
        // Sector n lies at (n + 1) << shift, because the header fills the first slot. For example,
        // with shift 9, sector 3 starts at byte 2048.
        const uint8_t* d = s.peek((uint64_t(sector) + 1) << shift, ssize);
        if (!d) break;
        for (uint32_t e = 0; e < ssize; e += 128) {
            const uint16_t name_bytes = le16(d + e + 0x40);
            if (name_bytes < 2 || name_bytes > 64) continue;
            std::string name;
            // Reads at most name_bytes / 2 code units, and at most 31, stopping at a zero unit.
            // Non-ASCII units become '?'.
            for (uint32_t i = 0; i + 2 < uint32_t(name_bytes) + 1 && i < 62; i += 2) {
                const uint16_t c = le16(d + e + i);
                if (c == 0) break;
                name += c < 0x80 ? char(c) : '?';
            }
            word |= name == "WordDocument";
            excel |= name == "Workbook" || name == "Book";
            powerpoint |= name == "PowerPoint Document";
            mail |= name.rfind("__substg1.0_", 0) == 0 || name == "__nameid_version1.0";
        }
        sector = fat[sector];
    }
    if (mail) return "msg";
    if (word) return "doc";
    if (excel) return "xls";
    if (powerpoint) return "ppt";
    return "ole";
}

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 512);
    if (!h) return false;
    const uint16_t major = le16(h + 0x1A);
    const unsigned shift = le16(h + 0x1E);
    // The 0xFFFE value at 0x1C must be present, and the field at 0x20 must be 6. Major version 3
    // pairs only with 512-byte sectors (shift 9), and version 4 only with 4096-byte sectors (shift
    // 12).
    if (le16(h + 0x1C) != 0xFFFE || le16(h + 0x20) != 6) return false;
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return false;
    const uint32_t ssize = 1u << shift;
    const uint32_t per_sector = ssize / 4;
    const uint32_t fat_sectors = le32(h + 0x2C);
    if (fat_sectors == 0 || fat_sectors > kMaxFatSectors) return false;
    // The FAT's own sectors: 109 in the header, the rest along the DIFAT chain.
    std::vector<uint32_t> fat_list;
    for (uint32_t i = 0; i < 109 && fat_list.size() < fat_sectors; ++i)
        fat_list.push_back(le32(h + 0x4C + 4 * i));
    uint32_t difat = le32(h + 0x44);
    for (uint32_t hops = 0; fat_list.size() < fat_sectors && hops < kMaxFatSectors; ++hops) {
        // A marker value found while FAT sectors are still missing means the chain is shorter than
        // the header's count, so the file is rejected.
        if (difat > kMaxRegular) return false;
        const uint8_t* d = s.peek((uint64_t(difat) + 1) << shift, ssize);
        if (!d) {
            m.ran_out = true;
            return false;
        }
        // Each DIFAT sector holds per_sector - 1 FAT sector numbers, and its last four bytes name
        // the next DIFAT sector.
        for (uint32_t i = 0; i + 1 < per_sector && fat_list.size() < fat_sectors; ++i)
            fat_list.push_back(le32(d + 4 * i));
        difat = le32(d + ssize - 4);
    }
    std::vector<uint32_t> fat;
    fat.reserve(size_t(fat_sectors) * per_sector);
    uint64_t highest = 0;
    bool any = false;
    for (uint32_t f : fat_list) {
        if (f > kMaxRegular) return false;
        const uint8_t* d = s.peek((uint64_t(f) + 1) << shift, ssize);
        if (!d) {
            m.ran_out = true;
            // An unreadable FAT sector gives a match with ran_out and no length.
            return true;
        }
        for (uint32_t i = 0; i < per_sector; ++i) {
            const uint32_t v = le32(d + 4 * i);
            if (v != kFree) {
                // `highest` ends as the index of the last non-free entry across all FAT sectors.
                highest = fat.size();
                any = true;
            }
            fat.push_back(v);
        }
    }
    if (!any) return false;
    // One sector is added for the header slot and one to reach the end of sector `highest`. For
    // example, with shift 9 and highest 10, the length is 12 * 512 = 6144 bytes.
    m.length = (highest + 2) << shift;
    if (m.length > s.size()) {
        m.ran_out = true;
        return true;
    }
    // The first directory sector number is read from 0x30; the type is only classified when the
    // whole file is readable.
    m.type = classify(s, fat, le32(h + 0x30), shift);
    (void)kEnd;
    return true;
}

constexpr signature_s kSignatures[] = {{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"}};
constexpr const char* kTypes[] = {"doc", "xls", "ppt", "msg", "ole"};

}  // namespace

extern const format_s kFormatOle2{"ole2", "ole", "Office 97-2003 and other compound files", 1 * GiB, kSignatures, check, kTypes};

}  // namespace carve
