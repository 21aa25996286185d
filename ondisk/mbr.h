#pragma once
// The master boot record: sector 0 of a partitioned drive, with the boot program, the
// disk signature and four 16-byte partition entries. Offsets are from the start of the
// sector (mbr) or of the entry (mbr_entry); integers are little-endian. Sector numbers
// are in the drive's own sectors.
//
// An extended boot record (the first sector of each link of an extended partition's
// chain) has the same layout with only two entries in use: entry 0 the logical partition,
// its first sector counted from this link; entry 1 the next link, counted from the start
// of the extended partition, or empty at the chain's end.

#include <array>
#include <cstdint>
#include <optional>

#include "ondisk/bytes.h"

namespace ondisk {

namespace mbr {
inline constexpr byte_run boot_code{0x000, 440};           // x86 boot program
inline constexpr le<uint32_t> disk_signature{0x1B8};       // identifies the disk to the OS
inline constexpr le<uint16_t> copy_protect{0x1BC};         // 0, or 5A5A
inline constexpr size_t table_offset = 0x1BE;              // the four entries
inline constexpr size_t entry_bytes = 16;
inline constexpr size_t entry_count = 4;
// Then 55 AA at 0x1FE (ondisk::boot_signature).
inline constexpr size_t bytes = 512;
constexpr size_t entry_offset(size_t index) { return table_offset + index * entry_bytes; }
}  // namespace mbr

namespace mbr_entry {
inline constexpr le<uint8_t> status{0x00};                 // kActive, or 0
inline constexpr byte_run chs_first{0x01, 3};              // head; sector | cylinder bits 8-9 << 6; cylinder bits 0-7
inline constexpr le<uint8_t> type{0x04};                   // kPartitionType*; 0 for an unused entry
inline constexpr byte_run chs_last{0x05, 3};               // same coding, the last sector
inline constexpr le<uint32_t> first_sector{0x08};          // LBA of the first sector
inline constexpr le<uint32_t> sector_count{0x0C};
inline constexpr uint8_t kActive = 0x80;
}  // namespace mbr_entry

}  // namespace ondisk

// Partition types of an MBR entry.
inline constexpr uint8_t kPartitionTypeEmpty = 0x00;
inline constexpr uint8_t kPartitionTypeFat12 = 0x01;
inline constexpr uint8_t kPartitionTypeFat16Small = 0x04;  // FAT16 below 32 MiB
inline constexpr uint8_t kPartitionTypeExtended = 0x05;
inline constexpr uint8_t kPartitionTypeFat16 = 0x06;
inline constexpr uint8_t kPartitionTypeNtfs = 0x07;        // also exFAT
inline constexpr uint8_t kPartitionTypeFat32 = 0x0B;       // CHS addressing
inline constexpr uint8_t kPartitionTypeFat32Lba = 0x0C;
inline constexpr uint8_t kPartitionTypeFat16Lba = 0x0E;
inline constexpr uint8_t kPartitionTypeExtendedLba = 0x0F;
inline constexpr uint8_t kPartitionTypeLinux = 0x83;
inline constexpr uint8_t kPartitionTypeLinuxExtended = 0x85;
inline constexpr uint8_t kPartitionTypeGptProtective = 0xEE;

// The types whose partition holds a chain of extended boot records.
constexpr bool is_extended_partition_type(uint8_t type) {
    return type == kPartitionTypeExtended || type == kPartitionTypeExtendedLba ||
           type == kPartitionTypeLinuxExtended;
}

namespace ondisk {

struct mbr_entry_s {
    uint8_t status = 0;
    uint8_t type = 0;
    uint32_t first_sector = 0;
    uint32_t sector_count = 0;
    bool active() const { return status == mbr_entry::kActive; }
    bool used() const { return type != kPartitionTypeEmpty && sector_count != 0; }
};

struct mbr_s {
    uint32_t disk_signature = 0;
    bool signature = false;  // 55 AA at 0x1FE
    std::array<mbr_entry_s, mbr::entry_count> entries;
};

// Decodes sector 0; null only for a buffer shorter than a sector. Whether the table is
// plausible (entries inside the drive, not overlapping) is for the user to judge.
std::optional<mbr_s> parse_mbr(bytes_view sector);

}  // namespace ondisk
