#pragma once
// FAT12/16/32 on disk: the boot sector (BIOS parameter block and the two extended
// blocks), the FAT32 information sector, the 32-byte directory entry and the long-name
// entry, the attribute bits, and the rule that gives a volume its FAT width.
// Offsets are from the start of the structure; every integer is little-endian.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ondisk/bytes.h"

namespace ondisk {

// Boot sector: the first sector of a FAT volume.
namespace fat_boot {
inline constexpr byte_run jump{0x00, 3};                   // x86 jump over the parameter block
inline constexpr byte_run oem_name{0x03, 8};               // formatting tool, "MSDOS5.0", "mkfs.fat"
inline constexpr le<uint16_t> bytes_per_sector{0x0B};      // 512, 1024, 2048 or 4096
inline constexpr le<uint8_t> sectors_per_cluster{0x0D};    // power of two
inline constexpr le<uint16_t> reserved_sectors{0x0E};      // sectors before the first table, boot sector included
inline constexpr le<uint8_t> fat_count{0x10};              // copies of the allocation table
inline constexpr le<uint16_t> root_entries{0x11};          // FAT12/16 root directory entries; 0 on FAT32
inline constexpr le<uint16_t> total_sectors_16{0x13};      // 0: the count is in total_sectors_32
inline constexpr le<uint8_t> media{0x15};                  // media byte, 0xF0 or 0xF8..0xFF; entry 0 repeats it
inline constexpr le<uint16_t> fat_sectors_16{0x16};        // sectors per table; 0 on FAT32
inline constexpr le<uint16_t> sectors_per_track{0x18};     // CHS geometry, informational
inline constexpr le<uint16_t> heads{0x1A};                 // CHS geometry, informational
inline constexpr le<uint32_t> hidden_sectors{0x1C};        // sectors before the volume, as the formatter saw them
inline constexpr le<uint32_t> total_sectors_32{0x20};      // sector count when above 65535
// FAT12/16 extended block.
inline constexpr le<uint8_t> drive_number_16{0x24};        // BIOS drive, 0x80 for a hard disk
inline constexpr le<uint8_t> ext_signature_16{0x26};       // 0x29: the three fields below are present
inline constexpr le<uint32_t> volume_id_16{0x27};          // serial number
inline constexpr byte_run volume_label_16{0x2B, 11};       // space padded
inline constexpr byte_run fs_type_16{0x36, 8};             // "FAT12   ", "FAT16   ", "FAT     "; informational
// FAT32 extended block.
inline constexpr le<uint32_t> fat_sectors_32{0x24};        // sectors per table
inline constexpr le<uint16_t> ext_flags{0x28};             // bit 7: only table (bits 0-3) is active
inline constexpr le<uint16_t> fs_version{0x2A};            // 0.0
inline constexpr le<uint32_t> root_cluster{0x2C};          // first cluster of the root directory
inline constexpr le<uint16_t> fsinfo_sector{0x30};         // information sector, from the volume start
inline constexpr le<uint16_t> backup_boot_sector{0x32};    // copy of the boot sectors, usually 6
inline constexpr le<uint8_t> drive_number_32{0x40};
inline constexpr le<uint8_t> ext_signature_32{0x42};       // 0x29
inline constexpr le<uint32_t> volume_id_32{0x43};
inline constexpr byte_run volume_label_32{0x47, 11};
inline constexpr byte_run fs_type_32{0x52, 8};             // "FAT32   "; informational
// Then 55 AA at 0x1FE (ondisk::boot_signature).
inline constexpr size_t min_bytes = 512;
}  // namespace fat_boot

// FAT32 information sector (fat_boot::fsinfo_sector): a hint of free space.
namespace fat_fsinfo {
inline constexpr le<uint32_t> lead_signature{0x000};       // "RRaA"
inline constexpr le<uint32_t> struct_signature{0x1E4};     // "rrAa"
inline constexpr le<uint32_t> free_count{0x1E8};           // free clusters; kUnknown when not kept
inline constexpr le<uint32_t> next_free{0x1EC};            // where to look for a free cluster; kUnknown
inline constexpr le<uint32_t> trail_signature{0x1FC};      // 00 00 55 AA
inline constexpr uint32_t kLead = 0x41615252;
inline constexpr uint32_t kStruct = 0x61417272;
inline constexpr uint32_t kTrail = 0xAA550000;
inline constexpr uint32_t kUnknown = 0xFFFFFFFF;
inline constexpr size_t min_bytes = 512;
}  // namespace fat_fsinfo

// Directory entry: 32 bytes, short (8.3) name, attributes, times, start cluster, size.
namespace fat_dir_entry {
inline constexpr byte_run name{0x00, 11};                  // 8 + 3 bytes, space padded, OEM code page
inline constexpr le<uint8_t> attributes{0x0B};             // kFatAttr* bits
inline constexpr le<uint8_t> case_flags{0x0C};             // kLowerBase, kLowerExtension
inline constexpr le<uint8_t> create_tenths{0x0D};          // 10 ms units, 0..199
inline constexpr le<uint16_t> create_time{0x0E};           // hours<<11 | minutes<<5 | seconds/2
inline constexpr le<uint16_t> create_date{0x10};           // (year-1980)<<9 | month<<5 | day
inline constexpr le<uint16_t> access_date{0x12};
inline constexpr le<uint16_t> cluster_high{0x14};          // high 16 bits of the start cluster, FAT32 only
inline constexpr le<uint16_t> write_time{0x16};
inline constexpr le<uint16_t> write_date{0x18};
inline constexpr le<uint16_t> cluster_low{0x1A};           // low 16 bits of the start cluster
inline constexpr le<uint32_t> size{0x1C};                  // bytes; 0 for a directory
inline constexpr size_t bytes = 32;
// First name byte.
inline constexpr uint8_t kEndOfDirectory = 0x00;  // this and every later entry are unused
inline constexpr uint8_t kDeleted = 0xE5;         // the entry was deleted; the first letter is lost
inline constexpr uint8_t kE5StandIn = 0x05;       // a live name whose first byte really is 0xE5
// case_flags bits (set by Windows NT for an all-lower-case part).
inline constexpr uint8_t kLowerBase = 0x08;
inline constexpr uint8_t kLowerExtension = 0x10;
}  // namespace fat_dir_entry

// Long-name entry: a directory entry with attributes kFatAttrLongName that carries 13
// UTF-16 units of the name of the short entry after it. The entries of one name are
// stored last part first.
namespace fat_long_entry {
inline constexpr le<uint8_t> order{0x00};                  // sequence 1..20 in kOrderMask, kLastPart
inline constexpr byte_run name_1{0x01, 10};                // units 1-5
inline constexpr le<uint8_t> attributes{0x0B};             // kFatAttrLongName
inline constexpr le<uint8_t> type{0x0C};                   // 0
inline constexpr le<uint8_t> checksum{0x0D};               // of the short name it belongs to
inline constexpr byte_run name_2{0x0E, 12};                // units 6-11
inline constexpr le<uint16_t> cluster_low{0x1A};           // 0
inline constexpr byte_run name_3{0x1C, 4};                 // units 12-13
inline constexpr size_t bytes = 32;
inline constexpr uint8_t kOrderMask = 0x3F;
inline constexpr uint8_t kLastPart = 0x40;  // the part with the end of the name, stored first
inline constexpr size_t kUnitsPerEntry = 13;
// Offsets of the 13 name units, in name order.
inline constexpr size_t kUnitOffsets[kUnitsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
}  // namespace fat_long_entry

}  // namespace ondisk

// Attribute bits of a directory entry (fat_dir_entry::attributes).
inline constexpr uint8_t kFatAttrReadOnly = 0x01;
inline constexpr uint8_t kFatAttrHidden = 0x02;
inline constexpr uint8_t kFatAttrSystem = 0x04;
inline constexpr uint8_t kFatAttrVolume = 0x08;  // the volume label, not a file
inline constexpr uint8_t kFatAttrDirectory = 0x10;
inline constexpr uint8_t kFatAttrArchive = 0x20;
inline constexpr uint8_t kFatAttrLongName = 0x0F;  // all four low bits: a long-name entry
// Not on disk (FAT leaves bit 6 unused): the mark the reader and the scanner set on a
// deleted entry, or one found inside a deleted folder.
inline constexpr uint8_t kFatAttrDeleted = 0x40;

namespace ondisk {

enum class fat_width { fat12, fat16, fat32 };

// The width of the allocation-table entries, from the count of data clusters alone (the
// published rule: the type text in the boot sector is informational only).
constexpr fat_width fat_width_for_clusters(uint64_t clusters) {
    return clusters < 4085 ? fat_width::fat12 : clusters < 65525 ? fat_width::fat16 : fat_width::fat32;
}
constexpr unsigned fat_entry_bits(fat_width w) {
    return w == fat_width::fat12 ? 12 : w == fat_width::fat16 ? 16 : 32;
}
// Bytes an allocation table needs for cluster numbers 0 .. limit-1 (limit = clusters + 2).
constexpr uint64_t fat_table_bytes(fat_width w, uint64_t limit) {
    return w == fat_width::fat32 ? limit * 4 : w == fat_width::fat16 ? limit * 2 : limit * 3 / 2 + (limit & 1);
}

// The fields of a FAT boot sector that describe the volume, decoded as they lie.
struct fat_boot_sector_s {
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint16_t reserved_sectors = 0;
    uint8_t fat_count = 0;
    uint16_t root_entries = 0;
    uint32_t total_sectors = 0;  // the 16-bit count, or the 32-bit one when that is 0
    uint8_t media = 0;
    uint32_t fat_sectors = 0;    // the 16-bit size, or the FAT32 one when that is 0
    uint32_t hidden_sectors = 0;
    // FAT32 block; meaningful only when fat_sectors came from it.
    uint32_t root_cluster = 0;
    uint16_t fsinfo_sector = 0;
    uint16_t backup_boot_sector = 0;
    bool fat32_block = false;    // fat_sectors_16 was 0, so the FAT32 block is in use
    bool signature = false;      // 55 AA at 0x1FE
};

// What the fields say about the volume's layout, in sectors from its first sector.
struct fat_geometry_s {
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t reserved_sectors = 0;   // first table starts here
    uint32_t fat_count = 0;
    uint32_t fat_sectors = 0;
    uint32_t root_entries = 0;
    uint64_t root_dir_sectors = 0;   // FAT12/16 root area, rounded up to whole sectors
    uint64_t first_data_sector = 0;  // cluster 2
    uint64_t total_sectors = 0;
    uint64_t cluster_count = 0;      // data clusters; valid numbers are 2 .. cluster_count+1
    fat_width width = fat_width::fat12;
};

enum class fat_geometry_error {
    none,
    too_short,              // fewer bytes than a boot sector
    bad_bytes_per_sector,   // not a power of two from 512 to 4096
    bad_sectors_per_cluster,
    no_reserved_sectors,
    no_fat,                 // table count or table size is 0
    no_total_sectors,
    system_beyond_end,      // tables and root area do not fit in the volume
    no_clusters,
};
std::string_view describe(fat_geometry_error error);

// Decodes the boot-sector fields; null only for a buffer shorter than a sector. Nothing
// is judged here: a user decides which fields it needs and how strict to be.
std::optional<fat_boot_sector_s> parse_fat_boot_sector(bytes_view sector);

struct fat_geometry_result_s {
    fat_geometry_error error = fat_geometry_error::none;
    fat_geometry_s geometry;  // valid when error is none
    bool ok() const { return error == fat_geometry_error::none; }
};
// The layout the fields describe, or the first reason they describe none. The width
// comes from fat_width_for_clusters.
fat_geometry_result_s fat_geometry(const fat_boot_sector_s& boot);

}  // namespace ondisk
