#pragma once
// The lowest layer of the FAT reader: up to ten physical drives opened once, read in
// their logical sectors (512, 1024, 2048 or 4096 bytes) at absolute sector numbers
// through one mutex and one bounce buffer of 128 sectors, watched by a media-poll
// thread; and the map from FAT logical drive to the physical drive and start of the
// volume being read.

#include <cstdint>
#include <cstdio>

#include <QString>

#include "platform/diagnostics.h"

// Read result codes.
inline constexpr int kDiskReadOk = 0;
inline constexpr int kDiskReadError = 1;  // seek or read failed, or a short read
inline constexpr int kDiskNotReady = 3;  // no such drive, not ready, or mutex busy for 3 s
inline constexpr int kDiskTooLarge = 4;  // request exceeds the bounce buffer

inline constexpr uint8_t kDiskStatusNotReady = 0x01;
inline constexpr uint8_t kDiskStatusProtected = 0x04;

// Logical sector sizes the table serves; a drive with any other is not ready.
inline constexpr uint32_t kDiskMinSectorBytes = 512;
inline constexpr uint32_t kDiskMaxSectorBytes = 4096;
bool disk_sector_size_supported(uint32_t bytes);
// One read moves at most this many sectors: 64 KiB on 512-byte sectors, 512 KiB on 4096.
inline constexpr uint32_t kDiskMaxSectorsPerRead = 128;
inline constexpr size_t kBounceBufferBytes = size_t{kDiskMaxSectorsPerRead} * kDiskMaxSectorBytes;

struct volume_map_entry_s {
    uint8_t drive = 0;  // physical drive number
    uint8_t partition = 0;  // 0 = the volume is not a partition
    // Bytes from the start of the drive: the sector number depends on the sector size,
    // which for an image file is known only once its boot sector has been read.
    uint64_t start_offset = 0;
};
inline constexpr int kVolumeMapEntries = 10;
extern volume_map_entry_s volume_map[kVolumeMapEntries];

int disk_table_init();
int disk_table_rescan();
// Closes every drive and stops the poll thread; for tests and orderly exit.
void disk_table_shutdown();
int disk_probe(int drive);
uint8_t disk_prepare(int drive);
// The drive's status byte as it stands, without probing (kDiskStatusNotReady for a drive
// number outside the table).
uint8_t disk_status(int drive);
int disk_read_sectors(int drive, void* destination, uint64_t first_sector, uint8_t count);
// Number of sectors of a drive as the table computed it (0 if unknown).
uint64_t disk_sector_count(int drive);
// The drive's logical sector size in bytes as the device reports it (also when the table
// cannot serve it), or as adopted by disk_use_sector_size; 0 for no such drive.
uint32_t disk_sector_size(int drive);
// Whether the device itself fixes its sector size (a disk, a partition, a loop device)
// rather than leaving it to the file system inside (an image file).
bool disk_sector_size_fixed(int drive);
// Reads the drive in sectors of `bytes` from now until its next probe. Only for a drive
// whose sector size is not fixed, or to confirm the one it has; false otherwise.
bool disk_use_sector_size(int drive, uint32_t bytes);
int disk_drive_count();
// The path drive N was opened by (empty for a drive number outside the table): tells
// whether a number still means the same drive after the table was rebuilt.
QString disk_path(int drive);

// `start_offset` is in bytes.
int locate_volume_start(const QString& volume_path, int32_t* partition_number,
                        int32_t* drive_number, uint64_t* start_offset);
int map_volume(const QString& volume_path);

// Where the table's lines go ("Disk# 0 <== ... (16MB, 512 bytes * 32768 sectors)"); none
// by default. Set it before the table is opened.
void disk_table_set_diagnostics(platform::diagnostics_fn sink);
