/*
 * Reads and compares device identities. identify_device hashes up to the first kFingerprintBytes
 * with SHA-256 and adds the size and drive_serial of the path. identify_path first opens the path
 * read-only through the catalog. identity_difference checks size, then serial, then the
 * fingerprint, and reports the first difference only.
 */
#include "platform/identity.h"

#include <vector>

#include <QCryptographicHash>

#include "platform/catalog.h"

namespace platform {
namespace {

QString size_words(uint64_t bytes) {
    // Values are truncated at 10 MiB and 10 KiB thresholds: 16 MiB gives "16 MB", 20000 bytes
    // gives "19 KB".
    if (bytes >= 10ull * 1024 * 1024) return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    if (bytes >= 10ull * 1024) return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

}  // namespace

io_error identify_device(Device& device, const QString& path, device_identity_s* out) {
    device_identity_s id;
    id.size = device.size();
    id.printed_bytes = std::min<uint64_t>(id.size, kFingerprintBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(id.printed_bytes));
    // On an empty device nothing is read. SHA-256 of no bytes is still a 32-byte digest, so
    // known() is true.
    if (!bytes.empty()) {
        if (auto e = device.read_at(0, bytes.data(), bytes.size())) return e;
    }
    id.fingerprint = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
        QCryptographicHash::Sha256);
    id.serial = drive_serial(path);
    *out = std::move(id);
    return {};
}

io_error identify_path(const QString& path, device_identity_s* out) {
    io_error error;
    auto device = catalog().open(path, open_mode::read_only, &error);
    if (!device) return error;
    return identify_device(*device, path, out);
}

QString identity_difference(const device_identity_s& then, const device_identity_s& now) {
    // A record without a fingerprint never reports a difference.
    if (!then.known()) return QString();
    if (then.size != now.size)
        return QStringLiteral("its size is %1, not %2").arg(size_words(now.size), size_words(then.size));
    // Serials are compared only when both records have one, since images and loop devices have
    // none.
    if (!then.serial.isEmpty() && !now.serial.isEmpty() && then.serial != now.serial)
        return QStringLiteral("its serial number is %1, not %2").arg(now.serial, then.serial);
    if (then.printed_bytes != now.printed_bytes || then.fingerprint != now.fingerprint)
        return QStringLiteral("its first sectors differ");
    return QString();
}

}  // namespace platform
