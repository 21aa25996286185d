#pragma once
// Result records of the FAT, NTFS and RAW scanners.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <QString>

#include "ntfs/ntfs_scan.h"
#include "ondisk/fat.h"
#include "ondisk/ntfs.h"

// One FAT directory or deleted file.
struct fat_entry_s {
    uint32_t reserved = 0;
    // The table key: the entry's first cluster, except for a deleted file that has none
    // or whose first cluster is another entry's key; those get a spare key from
    // kFatSpareKeys up, so that no deleted file is dropped from the listing.
    uint32_t start_cluster = 0;
    uint32_t first_cluster = 0;  // where the data begins on disk (0: an empty file)
    uint32_t parent_cluster = 0;  // 0 for entries of the root directory
    uint32_t size = 0;
    int64_t modified = 0;  // seconds since 1970, first date column
    int64_t created = 0;  // seconds since 1970, second date column
    uint8_t attributes = 0;  // kFatAttr* bits; kFatAttrDeleted: deleted or inside a deleted folder
    uint8_t in_deleted_directory = 0;
    // For a deleted file: how many of the clusters from its first one on, as many as its
    // size needs, are in use now (0: all free). See fat_free_map::clusters_in_use.
    uint32_t clusters_in_use = 0;
    std::array<char16_t, 260> name{};  // zero-terminated, at most 259 units
    bool has_files = false;
    std::vector<fat_entry_s*> children;
};

// Above every cluster number FAT32 can hold (28 bits).
inline constexpr uint32_t kFatSpareKeys = 0x10000000;

// The record the NTFS library fills (ntfs_scan_record), then the scanner's own fields.
struct ntfs_entry_s {
    int64_t record_id = 0;  // 0..11 are file-system metadata
    int64_t parent_id = 0;  // 5 is the root directory
    int64_t size = 0;
    int64_t date2 = 0;  // second date column (creation), seconds since 1970
    int64_t ignored1 = 0;
    int64_t date1 = 0;  // first date column (modification), seconds since 1970
    uint32_t flags = 0;  // kNtfsFlag*
    uint32_t recovery = 0;  // kNtfsRecovery*: estimate and marks of a deleted file
    std::array<char16_t, 260> name{};  // zero-terminated, at most 259 units
    bool has_files = false;
    std::vector<ntfs_entry_s*> children;
};
using ondisk::kNtfsRootId;
inline constexpr int64_t kNtfsFirstUserId = 12;

// Encodes the wire form of an NTFS record (ntfs_scan_record).
void ntfs_entry_to_bytes(const ntfs_entry_s& entry, uint8_t out[kNtfsScanRecordBytes]);
// Decodes it; the name is cut at 259 units and always terminated.
void ntfs_entry_from_bytes(const uint8_t in[kNtfsScanRecordBytes], ntfs_entry_s* entry);

// One carved file; 32 bytes little-endian in the RAW scan file.
struct raw_hit_s {
    uint64_t index = 0;  // position in the hit vector when it was added
    uint64_t offset = 0;  // byte offset of the file's first byte on the device
    uint64_t size = 0;
    char type[8] = {};  // file extension, zero-padded, not terminated when 8 long
};
inline constexpr size_t kRawHitBytes = 32;
// Its layout in the scan file (little-endian).
namespace raw_hit_record {
inline constexpr ondisk::le<uint64_t> index{0};
inline constexpr ondisk::le<uint64_t> offset{8};   // bytes from the device start
inline constexpr ondisk::le<uint64_t> size{16};    // bytes
inline constexpr ondisk::byte_run type{24, 8};     // extension, zero-padded
}  // namespace raw_hit_record
void raw_hit_to_bytes(const raw_hit_s& hit, uint8_t out[kRawHitBytes]);
void raw_hit_from_bytes(const uint8_t in[kRawHitBytes], raw_hit_s* hit);
// The type name of a hit as text (at most 8 bytes).
QString raw_hit_type(const raw_hit_s& hit);

// Name helpers shared by the FAT and NTFS records.
QString name_to_qstring(const std::array<char16_t, 260>& name);
void name_from_qstring(const QString& text, std::array<char16_t, 260>* name);
