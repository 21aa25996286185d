#pragma once
// Directory cursors of the FAT reader. Unlike an ordinary directory walk they return
// deleted entries (with kFatAttrDeleted set), report start clusters and creation times,
// and can be placed on any directory by its start cluster, live or deleted. Short names
// are decoded with code page 936.
//
// A deleted entry gets its long name back from the deleted long-name entries standing
// right before it: the deletion mark only overwrote their sequence bytes, so they are
// taken in reverse order of position and must carry the checksum of the short name with
// its lost first byte put back. That checksum also decides the first byte; where no long
// name decides it, the short name shows "_" in its place.

#include <array>
#include <cstdint>
#include <string_view>

#include "fat/fat_volume.h"
#include "ondisk/bytes.h"
#include "ondisk/fat.h"  // the kFatAttr* bits

inline constexpr size_t kFatLongNameUnits = 256;  // 255 units and the terminator
inline constexpr uint16_t kFatNoLongName = 0xFFFF;

// A directory cursor: plain data owned by its caller, valid while the volume keeps the
// mount id it was made with.
struct fat_dir_s {
    fat_volume_s* volume = nullptr;
    uint16_t mount_id = 0;
    uint16_t index = 0;            // entry index within the directory
    uint32_t start_cluster = 0;    // 0 = the FAT12/16 root area (the root cluster on FAT32)
    uint32_t current_cluster = 0;  // 0 while in the FAT12/16 root area
    uint64_t current_sector = 0;   // absolute sector of the entry; 0 = end reached
    uint16_t long_name_start = kFatNoLongName;
    uint16_t deleted = 0;  // 1 when the current entry's first byte is 0xE5
    // For a deleted entry: its short name's first byte as the long name's checksum
    // decides it, or 0 when nothing does.
    uint8_t restored_first = 0;
    // A chain failure met right after the last entry delivered; the next read reports it.
    int pending_error = kFatOk;
    std::array<char16_t, kFatLongNameUnits> long_name{};  // assembled long name
};

// One directory entry as f_readdir reports it.
struct fat_file_info_s {
    uint32_t size = 0;
    uint32_t start_cluster = 0;
    uint16_t write_date = 0;
    uint16_t write_time = 0;
    uint16_t create_date = 0;
    uint16_t create_time = 0;
    uint8_t attributes = 0;           // with kFatAttrDeleted for a deleted entry
    char16_t short_name[13] = {};     // zero-terminated; empty at the end of the directory
    char16_t* long_name = nullptr;    // caller's buffer, or null
    uint32_t long_name_capacity = 0;  // in units, terminator included
    // Whether the entry's bytes could be a real entry: valid attributes, legal short-name
    // bytes, a start cluster inside the volume, a size within the data area and valid
    // dates. Random data read as a directory fails it almost always.
    bool plausible = false;
};

// Places the cursor on the directory a path names ("/" or "\" is the root).
int f_opendir(fat_dir_s* dir, std::u16string_view path);
// Returns the next entry; at the end 0 with an empty short name. With no info, rewinds.
int f_readdir(fat_dir_s* dir, fat_file_info_s* info);

int dir_rewind(fat_dir_s* dir);
int dir_advance(fat_dir_s* dir);
int dir_read_entry(fat_dir_s* dir);
void dir_fill_info(const fat_dir_s* dir, fat_file_info_s* info);

// The checksum of an 11-byte short name that its long-name entries carry.
uint8_t fat_short_name_checksum(const uint8_t name[11]);

// The first byte that gives a short name (its other ten bytes as stored) the checksum
// `sum`, when that byte may begin a short name; 0 otherwise. The checksum is a bijection
// of the first byte, so at most one byte fits.
uint8_t fat_first_byte_for_checksum(const uint8_t name[11], uint8_t sum);

// Whether the first sector of `cluster` still begins with the "." entry of a folder at
// that cluster and its ".." entry pointing at `parent` (0 for the root). A deleted folder
// whose cluster now holds other data fails. Disk errors count as a failure.
bool fat_folder_head_matches(fat_volume_s* volume, uint32_t cluster, uint32_t parent);

// The cluster the ".." entry names when `cluster` begins with the "." and ".." entries of
// a folder at that cluster (0 or, on FAT32, the root cluster for the root); false when it
// does not or cannot be read.
bool fat_folder_head_parent(fat_volume_s* volume, uint32_t cluster, uint32_t* parent);

// What the first sector of a cluster the allocation table no longer holds looks like.
enum class fat_dir_sector : uint8_t {
    other,        // data of some kind, or an empty directory sector: nothing to list
    folder_head,  // "." naming the cluster itself, then ".."
    entries,      // a later cluster of some folder: every slot up to the end is a
                  // plausible short entry or a long-name part, and one short entry at least
};
struct fat_dir_sector_s {
    fat_dir_sector kind = fat_dir_sector::other;
    uint32_t parent = 0;  // folder_head: the cluster ".." names
};
// Judges one sector (`sector` holds the whole of it) read from the start of `cluster`.
// Random data passes as `entries` with negligible odds: each of its slots would have to
// carry valid attributes, legal name bytes, an in-volume cluster and valid dates.
fat_dir_sector_s fat_classify_dir_sector(const fat_volume_s* volume, ondisk::bytes_view sector,
                                         uint32_t cluster);

// The start cluster a short entry names (the high half only on FAT32).
uint32_t fat_entry_cluster(const fat_volume_s* volume, ondisk::bytes_view entry);
