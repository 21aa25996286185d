#pragma once
// NTFS on disk: the boot sector, the MFT file record header, the attribute headers
// (common, resident and non-resident), and the values the scanner reads
// ($STANDARD_INFORMATION, $FILE_NAME, $ATTRIBUTE_LIST entries). Offsets are from the
// start of the structure; every integer is little-endian. Times are 100 ns units since
// 1601-01-01 (FILETIME).

#include <cstdint>
#include <optional>
#include <string_view>

#include "ondisk/bytes.h"

namespace ondisk {

// Boot sector: the first sector of an NTFS volume; a copy lies just past total_sectors.
namespace ntfs_boot {
inline constexpr byte_run jump{0x00, 3};
inline constexpr byte_run oem_id{0x03, 8};                 // "NTFS    "
inline constexpr le<uint16_t> bytes_per_sector{0x0B};      // 256..4096, power of two
inline constexpr le<uint8_t> sectors_per_cluster{0x0D};    // 1..0x80; above: cluster is 2^(256-n) sectors
inline constexpr le<uint16_t> reserved_sectors{0x0E};      // 0
inline constexpr le<uint8_t> media{0x15};                  // 0xF8
inline constexpr le<uint16_t> sectors_per_track{0x18};     // informational
inline constexpr le<uint16_t> heads{0x1A};                 // informational
inline constexpr le<uint32_t> hidden_sectors{0x1C};        // sectors before the volume, as formatted
inline constexpr le<uint64_t> total_sectors{0x28};         // volume sectors, the backup boot sector not counted
inline constexpr le<uint64_t> mft_lcn{0x30};               // first cluster of $MFT
inline constexpr le<uint64_t> mft_mirror_lcn{0x38};        // first cluster of $MFTMirr
inline constexpr le<uint8_t> clusters_per_record{0x40};    // signed: > 0 clusters, < 0 record is 2^-n bytes
inline constexpr le<uint8_t> clusters_per_index{0x44};     // same coding, for index records
inline constexpr le<uint64_t> serial_number{0x48};
inline constexpr le<uint32_t> checksum{0x50};              // unused, 0
// Then 55 AA at 0x1FE (ondisk::boot_signature).
inline constexpr std::string_view kOemId = "NTFS    ";
inline constexpr size_t min_bytes = 512;
}  // namespace ntfs_boot

// MFT file record header ("FILE" record). Every 512-byte stride of a record ends in the
// update-sequence check value; the real last two bytes are kept in the update-sequence
// array, one word per stride after the check value.
namespace mft_record {
inline constexpr byte_run magic{0x00, 4};                  // "FILE"; "BAAD" after a failed write
inline constexpr le<uint16_t> usa_offset{0x04};            // update-sequence array, from the record start
inline constexpr le<uint16_t> usa_count{0x06};             // check value + one word per 512-byte stride
inline constexpr le<uint64_t> lsn{0x08};                   // $LogFile sequence number
inline constexpr le<uint16_t> sequence{0x10};              // reuse count of this record number
inline constexpr le<uint16_t> link_count{0x12};            // hard links ($FILE_NAME in directories)
inline constexpr le<uint16_t> first_attribute{0x14};       // offset of the first attribute header
inline constexpr le<uint16_t> flags{0x16};                 // kRecordInUse, kRecordDirectory
inline constexpr le<uint32_t> bytes_in_use{0x18};          // used part of the record, end marker included
inline constexpr le<uint32_t> bytes_allocated{0x1C};       // record size
inline constexpr le<uint64_t> base_reference{0x20};        // 0 for a base record; else the base's file reference
inline constexpr le<uint16_t> next_attribute_id{0x28};
inline constexpr le<uint32_t> record_number{0x2C};         // NTFS 3.1 on; older records have the array here
inline constexpr size_t header_bytes = 0x28;               // the fields every version has
inline constexpr std::string_view kMagic = "FILE";
}  // namespace mft_record

// mft_record::flags bits.
inline constexpr uint16_t kRecordInUse = 0x0001;
inline constexpr uint16_t kRecordDirectory = 0x0002;
// Update sequences protect every 512 bytes of a record, whatever the sector size.
inline constexpr uint32_t kFixupStride = 512;

// A file reference: record number in the low 48 bits, the record's sequence above.
inline constexpr uint64_t kRefRecordMask = 0x0000FFFFFFFFFFFFull;

// Attribute header, common part; the resident or non-resident part follows at 0x10.
namespace attr_header {
inline constexpr le<uint32_t> type{0x00};                  // kAttr* type, kAttrEnd ends the list
inline constexpr le<uint32_t> length{0x04};                // whole attribute, header and value or pairs
inline constexpr le<uint8_t> non_resident{0x08};           // 0 resident, 1 non-resident
inline constexpr le<uint8_t> name_length{0x09};            // UTF-16 units; 0 for the unnamed stream
inline constexpr le<uint16_t> name_offset{0x0A};           // from the attribute start
inline constexpr le<uint16_t> flags{0x0C};                 // kAttrFlag* bits
inline constexpr le<uint16_t> instance{0x0E};              // attribute id, unique in the record
inline constexpr size_t bytes = 0x10;
}  // namespace attr_header

// attr_header::flags bits.
inline constexpr uint16_t kAttrFlagCompressed = 0x0001;
inline constexpr uint16_t kAttrFlagEncrypted = 0x4000;
inline constexpr uint16_t kAttrFlagSparse = 0x8000;

// Resident part: the value lies inside the record.
namespace resident_attr {
inline constexpr le<uint32_t> value_length{0x10};
inline constexpr le<uint16_t> value_offset{0x14};          // from the attribute start
inline constexpr le<uint8_t> resident_flags{0x16};         // 1: indexed
inline constexpr size_t bytes = 0x18;
}  // namespace resident_attr

// Non-resident part: the value lies in clusters described by mapping pairs.
namespace nonresident_attr {
inline constexpr le<uint64_t> lowest_vcn{0x10};            // first cluster of the stream this extent maps
inline constexpr le<uint64_t> highest_vcn{0x18};           // last one
inline constexpr le<uint16_t> mapping_pairs_offset{0x20};  // from the attribute start
inline constexpr le<uint8_t> compression_unit{0x22};       // log2 of clusters per unit; 0 uncompressed
inline constexpr le<uint64_t> allocated_size{0x28};        // bytes of clusters allocated (first extent only)
inline constexpr le<uint64_t> data_size{0x30};             // bytes of the stream (first extent only)
inline constexpr le<uint64_t> initialized_size{0x38};      // bytes written; beyond reads as zero
inline constexpr le<uint64_t> compressed_size{0x40};       // compressed or sparse streams only
inline constexpr size_t bytes = 0x40;
}  // namespace nonresident_attr

// Attribute types.
inline constexpr uint32_t kAttrStandardInformation = 0x10;
inline constexpr uint32_t kAttrAttributeList = 0x20;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrIndexRoot = 0x90;
inline constexpr uint32_t kAttrIndexAllocation = 0xA0;
inline constexpr uint32_t kAttrBitmap = 0xB0;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// $STANDARD_INFORMATION value.
namespace standard_information {
inline constexpr le<uint64_t> created{0x00};
inline constexpr le<uint64_t> modified{0x08};
inline constexpr le<uint64_t> mft_changed{0x10};
inline constexpr le<uint64_t> accessed{0x18};
inline constexpr le<uint32_t> file_attributes{0x20};       // kFileAttr* bits
inline constexpr size_t min_bytes = 0x24;                  // the part every version has
}  // namespace standard_information

// $FILE_NAME value.
namespace file_name {
inline constexpr le<uint64_t> parent_reference{0x00};      // file reference of the folder
inline constexpr le<uint64_t> created{0x08};
inline constexpr le<uint64_t> modified{0x10};
inline constexpr le<uint64_t> mft_changed{0x18};
inline constexpr le<uint64_t> accessed{0x20};
inline constexpr le<uint64_t> allocated_size{0x28};
inline constexpr le<uint64_t> real_size{0x30};             // as of the last update of the name
inline constexpr le<uint32_t> file_attributes{0x38};
inline constexpr le<uint32_t> reparse_tag{0x3C};
inline constexpr le<uint8_t> name_length{0x40};            // UTF-16 units
inline constexpr le<uint8_t> name_space{0x41};             // kNamespace* below
inline constexpr size_t name = 0x42;                       // UTF-16LE name, name_length units
inline constexpr size_t min_bytes = 0x42;
}  // namespace file_name

// file_name::name_space values.
inline constexpr uint8_t kNamespacePosix = 0;
inline constexpr uint8_t kNamespaceWin32 = 1;
inline constexpr uint8_t kNamespaceDos = 2;  // the 8.3 alias of a long name
inline constexpr uint8_t kNamespaceWin32AndDos = 3;

// File attribute bits ($STANDARD_INFORMATION, $FILE_NAME).
inline constexpr uint32_t kFileAttrCompressed = 0x0800;
inline constexpr uint32_t kFileAttrEncrypted = 0x4000;

// One entry of an $ATTRIBUTE_LIST value.
namespace attr_list_entry {
inline constexpr le<uint32_t> type{0x00};
inline constexpr le<uint16_t> length{0x04};                // whole entry, 8-byte aligned
inline constexpr le<uint8_t> name_length{0x06};            // UTF-16 units
inline constexpr le<uint8_t> name_offset{0x07};            // from the entry start
inline constexpr le<uint64_t> lowest_vcn{0x08};
inline constexpr le<uint64_t> reference{0x10};             // record holding the attribute
inline constexpr le<uint16_t> instance{0x18};              // its attribute id there
inline constexpr size_t min_bytes = 0x1A;
}  // namespace attr_list_entry

// The root folder is always MFT record 5.
inline constexpr int64_t kNtfsRootId = 5;

// The fields of an NTFS boot sector, decoded as they lie.
struct ntfs_boot_sector_s {
    bool oem_ntfs = false;  // "NTFS    " at 3
    bool signature = false; // 55 AA at 0x1FE
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;  // raw byte, see ntfs_cluster_bytes
    uint32_t hidden_sectors = 0;
    uint64_t total_sectors = 0;
    uint64_t mft_lcn = 0;
    uint64_t mft_mirror_lcn = 0;
    int8_t clusters_per_record = 0;
    int8_t clusters_per_index = 0;
};

// Decodes the boot-sector fields; null only for a buffer shorter than a sector.
std::optional<ntfs_boot_sector_s> parse_ntfs_boot_sector(bytes_view sector);

// Cluster size in bytes from the sector size and the raw sectors-per-cluster byte; 0
// when they give none (sector size outside 256..4096, a zero or too large cluster).
uint64_t ntfs_cluster_bytes(uint32_t bytes_per_sector, uint8_t sectors_per_cluster);
// Bytes of an MFT or index record from its signed clusters-per-record byte; 0 when the
// coding is out of range.
uint64_t ntfs_record_bytes(int8_t clusters_per_record, uint64_t cluster_bytes);

struct ntfs_geometry_s {
    uint32_t bytes_per_sector = 0;
    uint32_t cluster_bytes = 0;
    uint64_t sectors_per_cluster = 0;
    uint64_t total_sectors = 0;
    uint64_t total_clusters = 0;
    uint64_t mft_lcn = 0;
    uint64_t mft_mirror_lcn = 0;
    uint32_t record_bytes = 0;  // 512..64 KiB
};

enum class ntfs_geometry_error {
    none,
    not_ntfs,              // no "NTFS    " at 3
    bad_bytes_per_sector,
    bad_cluster_size,      // zero, not a power of two, or above 2 MiB
    no_clusters,
    mft_outside,           // $MFT does not start inside the volume
    bad_record_size,       // not a power of two from 512 bytes to 64 KiB
};
std::string_view describe(ntfs_geometry_error error);

struct ntfs_geometry_result_s {
    ntfs_geometry_error error = ntfs_geometry_error::none;
    ntfs_geometry_s geometry;  // valid when error is none
    bool ok() const { return error == ntfs_geometry_error::none; }
};
// The volume the fields describe, or the first reason they describe none.
ntfs_geometry_result_s ntfs_geometry(const ntfs_boot_sector_s& boot);

}  // namespace ondisk
