#pragma once
// The NTFS library's C-style interface, used by the NTFS scanner:
//   ntfs_scan_startup  opens the partition named "/dev/hd<disk letter><partition number>"
//   ntfs_scan_next     hands back the next file record (576-byte layout, see below)
//   ntfs_scan_cleanup  releases what start-up opened
//   ntfs_scan_recover  copies a record's unnamed data stream to a file
// The caller owns an 8248-byte context block, zeroed before the first start-up. The
// library keeps its state behind it; the caller reads only these fields:
//   offset 0     uint32  non-zero while the partition is open
//   offset 8     int64   total for progress (the number of MFT records)
//   offset 8224  int32   counter A (always 0 here)
//   offset 8228  int32   counter B (always 0 here)
//   offset 8232  int32   counter C (MFT records visited so far)
// so that (C + (A + B) * 8) / total runs from 0 to 1.
// A record ntfs_scan_next hands back is laid out as ntfs_scan_record below.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ondisk/bytes.h"
#include <QString>

namespace platform {
class Device;
}

inline constexpr size_t kNtfsContextBytes = 8248;
inline constexpr size_t kNtfsContextOpen = 0;
inline constexpr size_t kNtfsContextTotal = 8;
inline constexpr size_t kNtfsContextCounterA = 8224;
inline constexpr size_t kNtfsContextCounterB = 8228;
inline constexpr size_t kNtfsContextCounterC = 8232;
inline constexpr size_t kNtfsScanRecordBytes = 576;

// One record as ntfs_scan_next writes it (little-endian).
namespace ntfs_scan_record {
inline constexpr ondisk::le<uint64_t> record_id{0};
inline constexpr ondisk::le<uint64_t> parent_id{8};
inline constexpr ondisk::le<uint64_t> size{16};      // bytes
inline constexpr ondisk::le<uint64_t> created{24};   // int64, seconds since 1970
inline constexpr ondisk::le<uint64_t> unused_1{32};
inline constexpr ondisk::le<uint64_t> modified{40};  // int64, seconds since 1970
inline constexpr ondisk::le<uint32_t> flags{48};     // kNtfsFlag*
inline constexpr ondisk::le<uint32_t> unused_2{52};
inline constexpr size_t name = 56;                   // UTF-16LE, zero-terminated
inline constexpr size_t name_units = 259;            // at most, before the terminator
}  // namespace ntfs_scan_record
inline constexpr uint32_t kNtfsFlagDirectory = 0x1;
inline constexpr uint32_t kNtfsFlagFile = 0x2;
inline constexpr uint32_t kNtfsFlagDeleted = 0x80;

extern "C" {
// Negative on failure (see the kErr codes in ntfs/volume.h); 0 when the partition is
// open and the context holds the total for progress.
int ntfs_scan_startup(const char* device_name, void* context);
// 1 with one record written into `record` (576 bytes), 0 when there are no more.
int ntfs_scan_next(void* context, uint8_t* record);
int ntfs_scan_cleanup(void* context);
// 0 when the record's data was written to `path` (local 8-bit encoding); a negative
// code otherwise, also stored in *detail when detail is not null. After a read failure
// the file is kept with zeros where the device gave nothing.
int ntfs_scan_recover(void* context, int64_t record_id, const char* path, int* detail);
}

namespace ntfs {

// Start-up on a device that is already open (the name resolution ends here; tests and
// fuzzers come in directly).
int scan_startup_on_device(std::unique_ptr<platform::Device> device, void* context);

// Why the last ntfs_scan_recover on this context could not write its file (the path and
// the system's reason); empty when it could.
QString recover_output_error(const void* context);

// The disk and partition numbers in "/dev/hd<letter><number>" ('a' = disk 0).
bool parse_device_name(const char* name, int* disk, int* partition);

}  // namespace ntfs
