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
#include "platform/identity.h"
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

// Section 1, the scanned device's identity: u64 device size, u64 bytes fingerprinted,
// the 32-byte SHA-256 of them, u32 serial length S, then S bytes of serial (UTF-8).
inline constexpr size_t kIdentitySize = 0;
inline constexpr size_t kIdentityPrinted = 8;
inline constexpr size_t kIdentityDigest = 16;
inline constexpr size_t kIdentitySerialLength = 48;
inline constexpr size_t kIdentitySerial = 52;
inline constexpr uint32_t kIdentityMaxSerial = 1024;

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
    // The device as the scan saw it; unknown for files written before it was stored.
    platform::device_identity_s identity;
};

QByteArray encode_identity(const platform::device_identity_s& identity);
// False when the payload is too short or its lengths do not add up.
bool decode_identity(const uint8_t* data, size_t size, platform::device_identity_s* out);

// Checks and decodes a whole scan file held in memory.
bool parse_scan_file(const uint8_t* data, size_t size, scan_file_s* out, QString* error);
bool load_scan_file(const QString& path, scan_file_s* out, QString* error);
// ".sav" appended unless the name already ends with it (in any case).
QString with_scan_file_suffix(const QString& path);

// Where a scan file may go. `refused`: a device node, a folder, or the scanned source
// itself (`source`: the scanned volume's path, "IMAGE@N" included), with the reason in
// `why`. `exists`: something else has the name; it is replaced only when asked.
enum class save_target { ok, exists, refused };
save_target check_scan_file_target(const QString& path, const QString& source, QString* why);
// The name a scan file chosen as `chosen` is written under (".sav" added) in `path`, and
// whether it may be: the name as chosen is checked too, so that naming a device or the
// scanned image is refused rather than turned into a file beside it.
save_target scan_file_target(const QString& chosen, const QString& source, QString* path, QString* why);

// Writes the file whole or not at all. `hit_flags` (empty, or one byte per hit) is stored
// when a flag is set, `identity` when it is known. Without `replace` an existing name is
// an error and the file is created new (never through a symbolic link); with it an
// existing file is replaced once the new one is complete. A device and the scanned
// source are always refused.
bool save_scan_file(const QString& path, const QString& device_path,
                    const std::vector<raw_hit_s>& hits, QString* error, const raw_splits& splits = {},
                    const std::vector<uint8_t>& hit_flags = {},
                    const platform::device_identity_s& identity = {}, bool replace = false);

// The volume a scan file's device path names: the one whose volume_name, without its one
// trailing separator, equals the path exactly ("/dev/sdb1" is not "/dev/sdb10/").
// Index into `volumes`, or -1.
int find_scanned_volume(const QString& device_path, const std::vector<volume_item_s>& volumes);

}  // namespace scan
