#pragma once
// Which device a scan read, by identity rather than by position: drive numbers change
// when an image is attached and a path may name another file tomorrow. The identity is
// the size, a digest of the first sectors and, where the system gives one, the drive's
// serial number.

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "platform/device.h"

namespace platform {

// Bytes from the start of the device that the fingerprint covers (fewer on a smaller
// device): boot sector, partition table and the structures right after them.
inline constexpr uint64_t kFingerprintBytes = 64 * 1024;
inline constexpr size_t kFingerprintDigestBytes = 32;  // SHA-256

struct device_identity_s {
    uint64_t size = 0;
    uint64_t printed_bytes = 0;  // min(size, kFingerprintBytes)
    QByteArray fingerprint;      // SHA-256 of those bytes; empty = unknown
    QString serial;              // empty when the system gives none (images, loop devices)

    bool known() const { return !fingerprint.isEmpty(); }
};

// Reads the identity of an open device; `path` names it for the serial lookup.
io_error identify_device(Device& device, const QString& path, device_identity_s* out);
// Opens `path` read-only through the catalog (plain paths and "IMAGE@N") and reads its
// identity.
io_error identify_path(const QString& path, device_identity_s* out);

// Empty when `now` is the device `then` describes; otherwise what differs, in words
// ("its size is 32 MB, not 16 MB", "its first sectors differ", "its serial number
// differs").
QString identity_difference(const device_identity_s& then, const device_identity_s& now);

// The serial number of the drive holding a block device (its whole disk for a
// partition), where the system records one; empty otherwise.
QString drive_serial(const QString& path);

}  // namespace platform
