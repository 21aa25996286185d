#pragma once
// The RAW scan file (*.sav): a 256-byte header holding the scanned device's path,
// zero-terminated and zero-padded, then one 32-byte raw_hit_s per hit, then an optional
// trailer of tagged sections ending in the magic "KFSCANX1". scan/README.md has the
// layout; files without the trailer are read as before (length gives the hit count).

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <QString>

#include "carve/rebuild.h"
#include "devices/volume_list.h"
#include "scan/records.h"

namespace scan {

inline constexpr size_t kScanFileHeaderBytes = 256;

// The trailer after the hit records: sections (u32 tag, u32 reserved 0, u64 payload
// length, payload), then the footer (u64 length of the sections, 8 magic bytes).
inline constexpr char kScanFileMagic[9] = "KFSCANX1";
inline constexpr size_t kScanFileFooterBytes = 16;
inline constexpr size_t kScanSectionHeadBytes = 16;
inline constexpr uint32_t kSectionDeviceIdentity = 1;
inline constexpr uint32_t kSectionHitFlags = 2;
inline constexpr uint32_t kSectionPieces = 3;
// More pieces than any rebuilt file has; keeps a hostile file from claiming gigabytes.
inline constexpr uint32_t kScanFileMaxPieces = 1u << 16;

// A hit that is not one run of bytes from its offset: rebuilt from pieces, or partial
// (validation stops at a break after its pieces). Extraction writes exactly the pieces.
struct raw_split_s {
    std::vector<carve::piece_s> pieces;
    bool partial = false;
};
using raw_splits = std::map<uint64_t, raw_split_s>;  // by hit index

struct scan_file_s {
    QString device_path;
    std::vector<raw_hit_s> hits;
    raw_splits splits;
    std::vector<uint8_t> hit_flags;  // empty, or one byte per hit (kRawHitDamaged, ...)
};

// Checks and decodes a whole scan file held in memory.
bool parse_scan_file(const uint8_t* data, size_t size, scan_file_s* out, QString* error);
bool load_scan_file(const QString& path, scan_file_s* out, QString* error);
// Writes the file whole or not at all (an existing file stays as it was on failure).
// `hit_flags` (empty, or one byte per hit) is stored when a flag is set.
bool save_scan_file(const QString& path, const QString& device_path,
                    const std::vector<raw_hit_s>& hits, QString* error, const raw_splits& splits = {},
                    const std::vector<uint8_t>& hit_flags = {});

// The volume a scan file's device path names: the one whose volume_name, without its one
// trailing separator, equals the path exactly ("/dev/sdb1" is not "/dev/sdb10/").
// Index into `volumes`, or -1.
int find_scanned_volume(const QString& device_path, const std::vector<volume_item_s>& volumes);

}  // namespace scan
