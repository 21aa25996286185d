#include "partition/boot_sector.h"

#include <array>
#include <cstring>
#include <limits>

namespace partition {
namespace {

// Little-endian reads; a read past the buffer gives 0, which no check below accepts.
uint16_t le16(std::span<const uint8_t> b, size_t at) {
    if (b.size() < 2 || at > b.size() - 2) return 0;
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
    if (b.size() < 4 || at > b.size() - 4) return 0;
    return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}
uint64_t le64(std::span<const uint8_t> b, size_t at) {
    if (b.size() < 8 || at > b.size() - 8) return 0;
    return static_cast<uint64_t>(le32(b, at)) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

bool has_boot_signature(std::span<const uint8_t> sector) {
    return sector.size() >= kSectorBytes && sector[510] == 0x55 && sector[511] == 0xAA;
}

bool power_of_two(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Boot-sector field offsets shared by both layouts.
constexpr size_t kOemName = 3;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kMediaByte = 21;
constexpr size_t kHiddenSectors = 28;
// NTFS.
constexpr size_t kNtfsTotalSectors = 40;
constexpr size_t kNtfsMftCluster = 48;
constexpr size_t kNtfsMftMirrCluster = 56;
// FAT32.
constexpr size_t kFatTotalSectors32 = 32;
constexpr size_t kFatBackupBootSector = 50;

constexpr uint64_t kMaxClusterBytes = 2u << 20;

bool valid_bytes_per_sector(uint32_t bps) {
    return power_of_two(bps) && bps >= 512 && bps <= 4096;
}

// The drive sector `byte_offset` bytes into a partition starting at `start`, or false
// when it is not sector-aligned or overflows.
bool sector_at(uint64_t start, uint64_t byte_offset, uint64_t* out) {
    if (byte_offset % kSectorBytes != 0) return false;
    const uint64_t rel = byte_offset / kSectorBytes;
    if (rel > std::numeric_limits<uint64_t>::max() - start) return false;
    *out = start + rel;
    return true;
}

// An MFT record that is record 0 ($MFT itself, or its mirror's first record).
bool is_mft_record_zero(const uint8_t* r) {
    if (std::memcmp(r, "FILE", 4) != 0) return false;
    const std::span<const uint8_t> rec(r, kSectorBytes);
    const uint16_t usa_offset = le16(rec, 4);
    if (usa_offset < 0x28 || usa_offset >= kSectorBytes || usa_offset % 2 != 0) return false;
    // Records from NTFS 3.1 on carry their own number; older ones have the update
    // sequence array where the number would be.
    if (usa_offset >= 0x30 && le32(rec, 44) != 0) return false;
    return true;
}

bool ntfs_structures_at(std::span<const uint8_t> s, uint64_t start, const sector_reader& read) {
    const uint32_t bps = le16(s, kBytesPerSector);
    if (!valid_bytes_per_sector(bps)) return false;
    const uint8_t raw = s[kSectorsPerCluster];
    uint64_t spc = 0;
    if (raw == 0) return false;
    if (raw <= 0x80) {
        spc = raw;
    } else {
        const unsigned shift = 256u - raw;  // stored as a negative power of two
        if (shift > 20) return false;
        spc = uint64_t{1} << shift;
    }
    if (!power_of_two(spc)) return false;
    const uint64_t cluster = spc * bps;
    if (cluster > kMaxClusterBytes) return false;
    std::array<uint8_t, kSectorBytes> record{};
    for (size_t field : {kNtfsMftCluster, kNtfsMftMirrCluster}) {
        const uint64_t lcn = le64(s, field);
        if (lcn == 0 || lcn > std::numeric_limits<uint64_t>::max() / cluster) continue;
        uint64_t sector = 0;
        if (!sector_at(start, lcn * cluster, &sector)) continue;
        if (read(sector, record.data()) && is_mft_record_zero(record.data())) return true;
    }
    return false;
}

bool fat32_structures_at(std::span<const uint8_t> s, uint64_t start, const sector_reader& read) {
    const uint32_t bps = le16(s, kBytesPerSector);
    const uint32_t reserved = le16(s, kReservedSectors);
    const uint8_t media = s[kMediaByte];
    if (!valid_bytes_per_sector(bps) || reserved == 0) return false;
    if (media != 0xF0 && media < 0xF8) return false;
    uint64_t sector = 0;
    if (!sector_at(start, uint64_t{reserved} * bps, &sector)) return false;
    std::array<uint8_t, kSectorBytes> fat{};
    if (!read(sector, fat.data())) return false;
    // Entry 0 of the first allocation table: the media byte, then all ones in its
    // 28 significant bits.
    return fat[0] == media && fat[1] == 0xFF && fat[2] == 0xFF && (fat[3] & 0x0F) == 0x0F;
}

}  // namespace

bool is_ntfs_boot_sector(std::span<const uint8_t> sector) {
    static constexpr uint8_t kOem[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    return has_boot_signature(sector) &&
           std::memcmp(sector.data() + kOemName, kOem, sizeof kOem) == 0;
}

bool is_fat32_boot_sector(std::span<const uint8_t> sectors) {
    if (sectors.size() < 2 * kSectorBytes) return false;
    if (!has_boot_signature(sectors) || !has_boot_signature(sectors.subspan(kSectorBytes)))
        return false;
    const uint8_t* oem = sectors.data() + kOemName;
    return std::memcmp(oem, "MSWIN", 5) == 0 || std::memcmp(oem, "MSDOS", 5) == 0;
}

// 512-byte units per file-system sector: the lengths and offsets a boot sector gives are
// in its own sectors, which may be larger (4096 on disks with 4 KiB sectors).
uint64_t units_per_sector(std::span<const uint8_t> sector) {
    const uint32_t bps = le16(sector, kBytesPerSector);
    return valid_bytes_per_sector(bps) ? bps / kSectorBytes : 1;
}

uint64_t claimed_length(fs_kind kind, std::span<const uint8_t> sector) {
    const uint64_t unit = units_per_sector(sector);
    if (kind == fs_kind::ntfs) {
        const uint64_t total = le64(sector, kNtfsTotalSectors);
        // All ones would wrap to 0, and 0 is no volume.
        if (total == 0 || total >= std::numeric_limits<uint64_t>::max() / unit) return 0;
        return (total + 1) * unit;
    }
    // Small volumes (and 4 KiB-sector ones) keep their count in the 16-bit field.
    const uint64_t total16 = le16(sector, 19);
    return (total16 != 0 ? total16 : le32(sector, kFatTotalSectors32)) * unit;
}

uint64_t backup_copy_offset(fs_kind kind, std::span<const uint8_t> sector) {
    const uint64_t unit = units_per_sector(sector);
    if (kind == fs_kind::ntfs)
        return claimed_length(kind, sector) == 0 ? 0 : le64(sector, kNtfsTotalSectors) * unit;
    const uint16_t copy = le16(sector, kFatBackupBootSector);
    const uint16_t reserved = le16(sector, kReservedSectors);
    // The copy lives in the reserved area, after the boot sector itself.
    if (copy == 0 || copy >= reserved || copy * unit >= claimed_length(kind, sector)) return 0;
    return copy * unit;
}

bool structures_found_at(fs_kind kind, std::span<const uint8_t> sector, uint64_t start,
                         const sector_reader& read) {
    if (sector.size() < kSectorBytes) return false;
    return kind == fs_kind::ntfs ? ntfs_structures_at(sector, start, read)
                                 : fat32_structures_at(sector, start, read);
}

uint32_t hidden_sectors(std::span<const uint8_t> sector) {
    return le32(sector, kHiddenSectors);
}

placement_s place_partition(fs_kind kind, std::span<const uint8_t> sector, uint64_t sector_number,
                            uint64_t floor, const sector_reader& read) {
    placement_s p;
    const uint64_t length = claimed_length(kind, sector);
    if (length == 0) return p;

    const uint64_t copy = backup_copy_offset(kind, sector);
    const bool copy_possible = copy != 0 && copy <= sector_number && sector_number - copy >= floor;
    const uint64_t copy_start = copy_possible ? sector_number - copy : 0;

    bool backup = false;
    if (structures_found_at(kind, sector, sector_number, read)) {
        backup = false;
    } else if (copy_possible && structures_found_at(kind, sector, copy_start, read)) {
        backup = true;
    } else {
        // Neither position shows the file system's own structures (they may be damaged
        // too): fall back on the hidden-sectors field, which formatting tools set to the
        // partition's start.
        const uint32_t hidden = hidden_sectors(sector);
        backup = copy_possible && hidden != sector_number && hidden == copy_start;
    }

    const uint64_t start = backup ? copy_start : sector_number;
    if (length > std::numeric_limits<uint64_t>::max() - start) return p;
    p.valid = true;
    p.from_backup = backup;
    p.start = start;
    p.length = length;
    return p;
}

}  // namespace partition
