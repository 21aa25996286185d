#include "partition/boot_sector.h"

#include <array>
#include <limits>

#include "ondisk/fat.h"
#include "ondisk/ntfs.h"

namespace partition {
namespace {

namespace fat_boot = ondisk::fat_boot;
namespace ntfs_boot = ondisk::ntfs_boot;
namespace mft_record = ondisk::mft_record;
using ondisk::get;

bool has_boot_signature(std::span<const uint8_t> sector) {
    return sector.size() >= kSectorBytes && ondisk::has_boot_signature(sector);
}

bool valid_bytes_per_sector(uint32_t bps) {
    return ondisk::power_of_two(bps) && bps >= 512 && bps <= 4096;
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
    const std::span<const uint8_t> rec(r, kSectorBytes);
    if (!ondisk::starts_with(rec, mft_record::magic, mft_record::kMagic)) return false;
    const uint16_t usa_offset = get(rec, mft_record::usa_offset);
    if (usa_offset < mft_record::header_bytes || usa_offset >= kSectorBytes || usa_offset % 2 != 0) return false;
    // Records from NTFS 3.1 on carry their own number; older ones have the update
    // sequence array where the number would be.
    if (usa_offset >= mft_record::record_number.offset + 4 && get(rec, mft_record::record_number) != 0)
        return false;
    return true;
}

bool ntfs_structures_at(std::span<const uint8_t> s, uint64_t start, const sector_reader& read) {
    const auto boot = ondisk::parse_ntfs_boot_sector(s);
    if (!boot || !valid_bytes_per_sector(boot->bytes_per_sector)) return false;
    const uint64_t cluster = ondisk::ntfs_cluster_bytes(boot->bytes_per_sector, boot->sectors_per_cluster);
    if (cluster == 0) return false;
    std::array<uint8_t, kSectorBytes> record{};
    for (const uint64_t lcn : {boot->mft_lcn, boot->mft_mirror_lcn}) {
        if (lcn == 0 || lcn > std::numeric_limits<uint64_t>::max() / cluster) continue;
        uint64_t sector = 0;
        if (!sector_at(start, lcn * cluster, &sector)) continue;
        if (read(sector, record.data()) && is_mft_record_zero(record.data())) return true;
    }
    return false;
}

bool fat32_structures_at(std::span<const uint8_t> s, uint64_t start, const sector_reader& read) {
    const auto boot = ondisk::parse_fat_boot_sector(s);
    if (!boot || !valid_bytes_per_sector(boot->bytes_per_sector) || boot->reserved_sectors == 0) return false;
    const uint8_t media = boot->media;
    if (media != 0xF0 && media < 0xF8) return false;
    uint64_t sector = 0;
    if (!sector_at(start, uint64_t{boot->reserved_sectors} * boot->bytes_per_sector, &sector)) return false;
    std::array<uint8_t, kSectorBytes> fat{};
    if (!read(sector, fat.data())) return false;
    // Entry 0 of the first allocation table: the media byte, then all ones in its
    // 28 significant bits.
    return fat[0] == media && fat[1] == 0xFF && fat[2] == 0xFF && (fat[3] & 0x0F) == 0x0F;
}

}  // namespace

bool is_ntfs_boot_sector(std::span<const uint8_t> sector) {
    return has_boot_signature(sector) && ondisk::starts_with(sector, ntfs_boot::oem_id, ntfs_boot::kOemId);
}

bool is_fat32_boot_sector(std::span<const uint8_t> sectors) {
    if (sectors.size() < 2 * kSectorBytes) return false;
    if (!has_boot_signature(sectors) || !has_boot_signature(sectors.subspan(kSectorBytes)))
        return false;
    return ondisk::starts_with(sectors, fat_boot::oem_name, "MSWIN") ||
           ondisk::starts_with(sectors, fat_boot::oem_name, "MSDOS");
}

// 512-byte units per file-system sector: the lengths and offsets a boot sector gives are
// in its own sectors, which may be larger (4096 on disks with 4 KiB sectors).
uint64_t units_per_sector(std::span<const uint8_t> sector) {
    const uint32_t bps = get(sector, fat_boot::bytes_per_sector);
    return valid_bytes_per_sector(bps) ? bps / kSectorBytes : 1;
}

uint64_t claimed_length(fs_kind kind, std::span<const uint8_t> sector) {
    const uint64_t unit = units_per_sector(sector);
    if (kind == fs_kind::ntfs) {
        const uint64_t total = get(sector, ntfs_boot::total_sectors);
        // All ones would wrap to 0, and 0 is no volume.
        if (total == 0 || total >= std::numeric_limits<uint64_t>::max() / unit) return 0;
        return (total + 1) * unit;
    }
    // Small volumes (and 4 KiB-sector ones) keep their count in the 16-bit field.
    const uint64_t total16 = get(sector, fat_boot::total_sectors_16);
    return (total16 != 0 ? total16 : get(sector, fat_boot::total_sectors_32)) * unit;
}

uint64_t backup_copy_offset(fs_kind kind, std::span<const uint8_t> sector) {
    const uint64_t unit = units_per_sector(sector);
    if (kind == fs_kind::ntfs)
        return claimed_length(kind, sector) == 0 ? 0 : get(sector, ntfs_boot::total_sectors) * unit;
    const uint16_t copy = get(sector, fat_boot::backup_boot_sector);
    const uint16_t reserved = get(sector, fat_boot::reserved_sectors);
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
    static_assert(fat_boot::hidden_sectors.offset == ntfs_boot::hidden_sectors.offset);
    return get(sector, fat_boot::hidden_sectors);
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
