#pragma once
// exFAT's boot region: 12 sectors (boot sector, 8 extended boot sectors, OEM parameters,
// a reserved sector, and a checksum sector repeating one 32-bit checksum), followed at
// once by a copy of all 12. Offsets are from the start of the boot sector; integers are
// little-endian; sector counts are in the volume's own sectors (1 << bytes_per_sector_shift
// bytes).

#include <cstdint>
#include <span>
#include <string_view>

#include "ondisk/bytes.h"

namespace ondisk {

namespace exfat_boot {
inline constexpr byte_run jump{0x00, 3};                   // EB 76 90
inline constexpr byte_run file_system_name{0x03, 8};       // kName
inline constexpr byte_run must_be_zero{0x0B, 53};          // where a FAT parameter block would lie
inline constexpr le<uint64_t> partition_offset{0x40};      // sectors before the volume; 0 when unknown
inline constexpr le<uint64_t> volume_length{0x48};         // sectors
inline constexpr le<uint32_t> fat_offset{0x50};            // first allocation table, sectors from the volume start
inline constexpr le<uint32_t> fat_length{0x54};            // sectors per table
inline constexpr le<uint32_t> cluster_heap_offset{0x58};   // first data sector
inline constexpr le<uint32_t> cluster_count{0x5C};
inline constexpr le<uint32_t> root_cluster{0x60};          // first cluster of the root directory
inline constexpr le<uint32_t> serial_number{0x64};
inline constexpr le<uint16_t> revision{0x68};              // 1.00 as 0x0100
inline constexpr le<uint16_t> volume_flags{0x6A};          // active table, dirty, media failure; not checksummed
inline constexpr le<uint8_t> bytes_per_sector_shift{0x6C}; // 9..12
inline constexpr le<uint8_t> sectors_per_cluster_shift{0x6D};  // cluster = sector << this
inline constexpr le<uint8_t> fat_count{0x6E};              // 1, or 2 with TexFAT
inline constexpr le<uint8_t> drive_select{0x6F};
inline constexpr le<uint8_t> percent_in_use{0x70};         // 0..100, or 0xFF; not checksummed
// Then boot code, and 55 AA at 0x1FE (ondisk::boot_signature).
inline constexpr std::string_view kName{"EXFAT   ", 8};
inline constexpr uint64_t kRegionSectors = 12;            // the boot region; its copy follows it
inline constexpr uint64_t kChecksumSector = 11;           // the last sector of the region
// The allocation table's first two entries as formatting writes them: the media
// descriptor F8 and an end-of-chain mark.
inline constexpr uint8_t kFatHead[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr size_t min_bytes = 512;
}  // namespace exfat_boot

// The boot-region checksum over `region` (the first 11 sectors of the region): a rotate
// right by one and add per byte, skipping volume_flags and percent_in_use in the boot
// sector. Every 32-bit word of the checksum sector repeats it.
uint32_t exfat_boot_checksum(std::span<const uint8_t> region);

}  // namespace ondisk
