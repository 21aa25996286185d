#pragma once
// The RAW scan file (*.sav): a 256-byte header holding the scanned device's path,
// zero-terminated and zero-padded, then one 32-byte raw_hit_s per hit. No magic and no
// count: the file's length gives the number of records.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QString>

#include "devices/volume_list.h"
#include "scan/records.h"

namespace scan {

inline constexpr size_t kScanFileHeaderBytes = 256;
// More hits than any carve produces; keeps a hostile file from claiming gigabytes.
inline constexpr uint64_t kScanFileMaxHits = uint64_t(1) << 24;

struct scan_file_s {
    QString device_path;
    std::vector<raw_hit_s> hits;
};

// Checks and decodes a whole scan file held in memory.
bool parse_scan_file(const uint8_t* data, size_t size, scan_file_s* out, QString* error);
bool load_scan_file(const QString& path, scan_file_s* out, QString* error);
// Writes the file whole or not at all (an existing file stays as it was on failure).
bool save_scan_file(const QString& path, const QString& device_path,
                    const std::vector<raw_hit_s>& hits, QString* error);

// The volume a scan file's device path names: the one whose volume_name, without its one
// trailing separator, equals the path exactly ("/dev/sdb1" is not "/dev/sdb10/").
// Index into `volumes`, or -1.
int find_scanned_volume(const QString& device_path, const std::vector<volume_item_s>& volumes);

}  // namespace scan
