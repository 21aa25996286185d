#pragma once
// Recognising NTFS and FAT32 partition boot sectors, and telling a primary boot sector
// from the backup copy each file system keeps (NTFS in the partition's last sector,
// FAT32 normally in its sector 6).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace partition {

inline constexpr size_t kSectorBytes = 512;

// Byte tests only: "NTFS    " at 3 and 55 AA at 510. False for a buffer under 512 bytes.
bool is_ntfs_boot_sector(std::span<const uint8_t> sector);
// `sectors` holds the candidate and the sector after it (the FAT32 information sector):
// 55 AA at 510 of both, and an OEM name starting MSWIN or MSDOS. False under 1024 bytes.
bool is_fat32_boot_sector(std::span<const uint8_t> sectors);

enum class fs_kind { ntfs, fat32 };

// The partition length in 512-byte units that a recognised boot sector claims (its own
// sector size applied): NTFS counts its
// volume plus the backup boot sector after it, FAT32 its total-sectors field. 0 means
// the sector claims no usable length (and must not be taken as a partition).
uint64_t claimed_length(fs_kind kind, std::span<const uint8_t> sector);

// Where, relative to the partition's first sector, this boot sector would lie if it were
// the file system's backup copy: NTFS the volume's sector count, FAT32 the backup
// boot-sector field. 0 when the sector names no valid backup position.
uint64_t backup_copy_offset(fs_kind kind, std::span<const uint8_t> sector);

// Reads one 512-byte sector of the drive; false when it cannot (past the end, I/O error).
using sector_reader = std::function<bool(uint64_t sector, uint8_t* out)>;

// Whether the file system this boot sector describes really starts at `start`: for NTFS
// the $MFT or $MFTMirr cluster holds MFT record 0 there, for FAT32 the first allocation
// table begins there with the media byte.
bool structures_found_at(fs_kind kind, std::span<const uint8_t> sector, uint64_t start,
                         const sector_reader& read);

// The hidden-sectors field (offset 28): usually the partition's own start sector, but
// relative to the extended boot record for a logical partition, and 0 when the tool that
// formatted the volume did not know its position.
uint32_t hidden_sectors(std::span<const uint8_t> sector);

// Where a partition whose recognised boot sector lies at `sector_number` starts, and how
// long it is. `floor` is the first sector a partition may start at (the sector after the
// previous find): a copy never implies a start below it.
struct placement_s {
    bool valid = false;        // false: the sector gives no partition
    bool from_backup = false;  // the sector is the backup copy; start lies before it
    uint64_t start = 0;
    uint64_t length = 0;
};
placement_s place_partition(fs_kind kind, std::span<const uint8_t> sector, uint64_t sector_number,
                            uint64_t floor, const sector_reader& read);

}  // namespace partition
