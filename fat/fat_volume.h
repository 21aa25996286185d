#pragma once
// A read-only FAT12/FAT16/FAT32 volume over the disk table: boot-sector check, mount,
// allocation-table entries, cluster-to-sector mapping and file reads, by chain or (for a
// deleted file whose chain is free) by taking the free clusters after the start cluster
// in order. Sector numbers are absolute sectors of the physical drive and 64-bit.
//
// No lock of its own: a volume object, its window and a file's buffer belong to one
// thread at a time. Only the sector reads are serialised, by the disk table.

#include <cstdint>
#include <string_view>
#include <vector>

// Result codes of the reader.
inline constexpr int kFatOk = 0;
inline constexpr int kFatDiskError = 1;  // a sector read failed
inline constexpr int kFatInternal = 2;   // bad cluster number, free/reserved link, earlier failure
inline constexpr int kFatNotReady = 3;
inline constexpr int kFatNoMore = 4;
inline constexpr int kFatNoPath = 5;
inline constexpr int kFatInvalidName = 6;
inline constexpr int kFatNotOpened = 7;
inline constexpr int kFatInvalidObject = 9;  // no volume, unmounted, or mount id changed
inline constexpr int kFatInvalidDrive = 11;
inline constexpr int kFatNotEnabled = 12;  // no volume registered for the logical drive
inline constexpr int kFatNoFileSystem = 13;
inline constexpr int kFatNoMemory = 17;
// The drive's logical sector size is one the reader cannot serve (see volume->sector_bytes).
inline constexpr int kFatSectorSizeUnsupported = 18;
// The boot sector's bytes per sector (volume->boot_sector_bytes) disagree with the
// sector size the drive reports (volume->sector_bytes).
inline constexpr int kFatSectorSizeMismatch = 19;

inline constexpr uint8_t kFatTypeNone = 0;
inline constexpr uint8_t kFatType12 = 1;
inline constexpr uint8_t kFatType16 = 2;
inline constexpr uint8_t kFatType32 = 3;

// The window and file buffers hold one sector of the largest size the disk table serves.
inline constexpr uint32_t kFatMaxSectorBytes = 4096;
inline constexpr int kFatLogicalDrives = 10;
// fat_get_entry's answer after a failed read.
inline constexpr uint32_t kFatEntryReadError = 0xFFFFFFFF;

struct fat_volume_s {
    uint8_t type = kFatTypeNone;
    uint8_t drive = 0;                // physical drive number in the disk table
    uint8_t sectors_per_cluster = 0;  // power of two, 1..128
    uint8_t fat_copies = 0;           // 1 or 2
    uint16_t sector_bytes = 0;        // the drive's logical sector size: 512..4096
    uint16_t boot_sector_bytes = 0;   // bytes per sector as the boot sector states them
    uint16_t mount_id = 0;
    uint16_t root_entries = 0;   // FAT12/16 root directory entries; 0 on FAT32
    uint32_t cluster_limit = 0;  // clusters + 2: valid cluster numbers are 2..limit-1
    uint32_t fat_size = 0;       // sectors per allocation table
    uint64_t fat_start = 0;      // absolute sector of the first allocation table
    uint64_t root_start = 0;     // FAT12/16: absolute sector of the root area; FAT32: root cluster
    uint64_t data_start = 0;     // absolute sector of cluster 2
    uint64_t window_sector = 0;  // sector held in the window; 0 = none
    uint8_t window[kFatMaxSectorBytes] = {};  // sector_bytes of it are in use
};

// Mode flags of fat_file_s.
inline constexpr uint8_t kFatFileRead = 0x01;
inline constexpr uint8_t kFatFileFailed = 0x80;

// State for reading one file. Filled by the caller from a directory entry: volume, the
// volume's mount id, mode kFatFileRead, size and start cluster; the rest zero.
struct fat_file_s {
    fat_volume_s* volume = nullptr;
    uint16_t mount_id = 0;
    uint8_t mode = 0;
    uint32_t position = 0;
    uint32_t size = 0;
    uint32_t start_cluster = 0;
    uint32_t current_cluster = 0;
    uint64_t cached_sector = 0;  // sector held in `buffer`; 0 = none
    uint64_t data_sector = 0;    // sector of the current position
    uint8_t buffer[kFatMaxSectorBytes] = {};
};

// Registers `volume` (or none) as logical drive 0..9. Both the old and the new volume
// are marked unmounted. Returns kFatInvalidDrive or kFatOk.
int fat_register_volume(int logical_drive, fat_volume_s* volume);

// Mounts the volume of the logical drive a path names ("N:" prefix, else drive 0) unless
// it is mounted already. Strips the drive prefix from `path`. Sectors are the drive's
// logical sectors; an image file takes the size its boot sector states.
int fat_mount_for_path(std::u16string_view* path, fat_volume_s** volume);

// Reads `sector` straight into the window without recording it and checks for a FAT
// boot sector: 0 FAT, 1 a boot record without "FAT" (an MBR), 2 no 0x55AA, 3 unreadable.
int check_boot_sector(fat_volume_s* volume, uint64_t sector);

// Loads a sector into the window unless it is there already; sector 0 is a no-op.
int fat_load_window(fat_volume_s* volume, uint64_t sector);

// The allocation-table value of a cluster; 1 for a cluster out of range,
// kFatEntryReadError after a read failure.
uint32_t fat_get_entry(fat_volume_s* volume, uint32_t cluster);

// First absolute sector of a cluster, or 0 for a cluster outside the volume.
uint64_t cluster_to_sector(const fat_volume_s* volume, uint32_t cluster);

// How fat_read_file finds the cluster that follows the current one.
enum class fat_read_order : uint8_t {
    chain,          // the allocation table's link: a live file
    contiguous,     // the next cluster by number; the allocation table is not read
    free_clusters,  // the next cluster the allocation table shows free: a deleted file,
                    // whose chain was freed and whose clusters were not taken by a live file
};

// Reads up to `count` bytes at the file's position; the start cluster is always read.
int fat_read_file(fat_file_s* file, void* destination, uint32_t count, uint32_t* bytes_read,
                  fat_read_order order);

// One contiguous piece of a file on its drive: `bytes` bytes from absolute sector `sector`.
struct fat_extent_s {
    uint64_t sector = 0;
    uint64_t bytes = 0;
};

// The pieces fat_read_file reads for a file of `size` bytes from `start_cluster` in
// `order`, in file order, neighbours merged. kFatOk, or the code fat_read_file would
// fail with (the pieces found until then stay in `out`).
int fat_file_extents(fat_volume_s* volume, uint32_t start_cluster, uint32_t size,
                     fat_read_order order, std::vector<fat_extent_s>* out);

// Which clusters the allocation table shows free, read once for a volume, and what that
// means for a deleted file read in fat_read_order::free_clusters.
class fat_free_map {
public:
    // Reads the whole allocation table; kFatOk or the reader's error.
    int build(fat_volume_s* volume);
    bool is_free(uint32_t cluster) const;
    // How many of the clusters a deleted file of `size` bytes would fill from `start` on,
    // in one piece, are in use now (those past the end of the volume count too). 0: all
    // free, the file should come back whole. Otherwise it was either written around live
    // data (reading over the free clusters still gets it) or partly overwritten.
    uint32_t clusters_in_use(uint32_t start, uint32_t size) const;

private:
    uint32_t free_before(uint32_t cluster) const;  // free clusters in [2, cluster)

    uint32_t limit_ = 0;
    uint32_t cluster_bytes_ = 0;
    std::vector<uint64_t> bits_;      // one bit per cluster number, set when free
    std::vector<uint32_t> prefix_;    // free clusters below each 64-cluster word
};

// The volume registered for a logical drive, or null.
fat_volume_s* fat_registered_volume(int logical_drive);
