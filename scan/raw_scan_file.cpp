#include "scan/raw_scan_file.h"

#include <cstring>

#include <QFile>
#include <QSaveFile>

#include "scan/raw_recovery.h"

namespace scan {

bool parse_scan_file(const uint8_t* data, size_t size, scan_file_s* out, QString* error) {
    if (size < kScanFileHeaderBytes + kRawHitBytes) {
        *error = QStringLiteral("not a scan file: too short to hold a hit (%1 bytes)").arg(size);
        return false;
    }
    if ((size - kScanFileHeaderBytes) % kRawHitBytes != 0) {
        *error = QStringLiteral("not a scan file: %1 bytes is not a whole number of hits").arg(size);
        return false;
    }
    const uint64_t count = (size - kScanFileHeaderBytes) / kRawHitBytes;
    if (count > kScanFileMaxHits) {
        *error = QStringLiteral("not a scan file: %1 hits is more than a scan finds").arg(count);
        return false;
    }
    const void* zero = std::memchr(data, 0, kScanFileHeaderBytes);
    const size_t path_length = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : kScanFileHeaderBytes;
    if (!zero || path_length == 0) {
        *error = zero ? QStringLiteral("the scan file names no device")
                      : QStringLiteral("the scan file's device path is not terminated");
        return false;
    }
    for (size_t i = 0; i < path_length; ++i) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            *error = QStringLiteral("the scan file's device path holds control characters");
            return false;
        }
    }
    scan_file_s result;
    // Written in the local 8-bit encoding, so read back the same way: an image path with
    // non-ASCII letters must name the same file again.
    result.device_path = QString::fromLocal8Bit(reinterpret_cast<const char*>(data), qsizetype(path_length));
    result.hits.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        raw_hit_from_bytes(data + kScanFileHeaderBytes + i * kRawHitBytes, &result.hits[i]);
    *out = std::move(result);
    return true;
}

bool load_scan_file(const QString& path, scan_file_s* out, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const qint64 size = file.size();
    if (size < 0 || uint64_t(size) > kScanFileHeaderBytes + kScanFileMaxHits * kRawHitBytes) {
        *error = QStringLiteral("%1: not a scan file (%2 bytes is more than a scan writes)").arg(path).arg(size);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (!parse_scan_file(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), out,
                         error)) {
        *error = QStringLiteral("%1: %2").arg(path, *error);
        return false;
    }
    return true;
}

bool save_scan_file(const QString& path, const QString& device_path,
                    const std::vector<raw_hit_s>& hits, QString* error) {
    if (hits.empty()) {
        *error = QStringLiteral("there are no hits to save");
        return false;
    }
    const QByteArray encoded = device_path.toLocal8Bit();
    if (encoded.isEmpty() || size_t(encoded.size()) >= kScanFileHeaderBytes) {
        *error = encoded.isEmpty()
                     ? QStringLiteral("the scan has no device path to save")
                     : QStringLiteral("the device path is %1 bytes long; a scan file holds at most %2")
                           .arg(encoded.size())
                           .arg(kScanFileHeaderBytes - 1);
        return false;
    }
    QByteArray bytes(qsizetype(kScanFileHeaderBytes + hits.size() * kRawHitBytes), '\0');
    std::memcpy(bytes.data(), encoded.constData(), size_t(encoded.size()));
    auto* records = reinterpret_cast<uint8_t*>(bytes.data()) + kScanFileHeaderBytes;
    for (size_t i = 0; i < hits.size(); ++i) raw_hit_to_bytes(hits[i], records + i * kRawHitBytes);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

int find_scanned_volume(const QString& device_path, const std::vector<volume_item_s>& volumes) {
    if (device_path.isEmpty()) return -1;
    for (size_t i = 0; i < volumes.size(); ++i) {
        QString name = volumes[i].volume_name;
        if (name.endsWith(u'\\') || name.endsWith(u'/')) name.chop(1);
        if (name == device_path) return int(i);
    }
    return -1;
}

}  // namespace scan

int raw_recovery_c::write_scan_file(const char* path, QString* error) {
    QString why;
    if (!path || !scan::save_scan_file(QString::fromLocal8Bit(path), device_path_, hits_, &why)) {
        if (error) *error = path ? why : QStringLiteral("no file name");
        return -1;
    }
    return 0;
}

QString raw_recovery_c::read_scan_file(const char* path, QString* error) {
    scan::scan_file_s file;
    QString why;
    if (!path || !scan::load_scan_file(QString::fromLocal8Bit(path), &file, &why)) {
        if (error) *error = path ? why : QStringLiteral("no file name");
        return QString();
    }
    hits_ = std::move(file.hits);
    groups_.clear();
    for (const raw_hit_s& hit : hits_) {
        const auto* end = std::find(hit.type, hit.type + 8, '\0');
        groups_[std::string(hit.type, end)].push_back(hit.index);
    }
    hit_count_ = int64_t(hits_.size());
    // The hits belong to whichever volume the caller finds under this path.
    device_path_.clear();
    return file.device_path;
}
