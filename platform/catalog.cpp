/*
 * Keeps a process-wide list of attached disk image files, guarded by a mutex, and answers volume
 * lookups from it and from the system catalog. attach_image adds a file's absolute path only after
 * it opens and its first sector reads. Each image's position in the list becomes its drive number,
 * which lets find_volume answer image drives without walking the real disks. catalog returns the
 * test fake when one is set, otherwise a system catalog built on first use.
 */
#include "platform/catalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <QFileInfo>

namespace platform {

std::unique_ptr<Catalog> make_system_catalog();  // one per OS backend

namespace {

// Function-local statics are built on first call, so the mutex and the list exist before any
// caller locks or reads them.
std::mutex& images_mutex() {
    static std::mutex m;
    return m;
}
QStringList& images() {
    static QStringList list;
    return list;
}
Catalog* fake_catalog = nullptr;

QString strip_separator(QString path) {
    // Only one trailing separator is removed, and a lone "/" is kept: "C:\" becomes "C:", and
    // "a//" becomes "a/".
    if (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\'))) path.chop(1);
    return path;
}

}  // namespace

io_error attach_image(const QString& path) {
    QFileInfo info(path);
    if (!info.exists())
        return {ENOENT, QStringLiteral("%1: no such file").arg(path)};
    if (info.isDir())
        return {EISDIR, QStringLiteral("%1: is a folder, not a disk image").arg(path)};
    io_error error;
    auto device = open_device(info.absoluteFilePath(), open_mode::read_only, &error);
    if (!device) return error;
    if (device->size() < 512)
        return {EINVAL, QStringLiteral("%1: not a disk image (smaller than one sector)").arg(path)};
    uint8_t probe[512];
    if (auto e = device->read_at(0, probe, sizeof probe)) return e;
    std::lock_guard lock(images_mutex());
    const QString absolute = info.absoluteFilePath();
    // Attaching a path already listed adds nothing and succeeds; the kMaxDrives limit applies only
    // to new paths.
    if (!images().contains(absolute)) {
        if (images().size() >= kMaxDrives)
            return {ENOSPC, QStringLiteral("%1: at most %2 drives can be attached").arg(path).arg(kMaxDrives)};
        images().append(absolute);
    }
    return {};
}

void detach_all_images() {
    std::lock_guard lock(images_mutex());
    images().clear();
}

QStringList attached_images() {
    std::lock_guard lock(images_mutex());
    return images();
}

std::vector<volume_info_s> attached_image_volumes() {
    std::vector<volume_info_s> out;
    const QStringList images = attached_images();
    for (int n = 0; n < images.size(); ++n) {
        auto found = probe_image_volumes(images[n], nullptr);
        if (!found) continue;
        for (auto& v : *found) {
            // The drive number is the image's list index, e.g. the third image is drive 2; an
            // index at or above kMaxDrives gets -1.
            v.disk_number = n < kMaxDrives ? n : -1;
            v.readable = ::access(images[n].toLocal8Bit().constData(), R_OK) == 0;
            out.push_back(std::move(v));
        }
    }
    return out;
}

Catalog& catalog() {
    if (fake_catalog) return *fake_catalog;
    static std::unique_ptr<Catalog> system = make_system_catalog();
    return *system;
}

void set_catalog_for_testing(Catalog* fake) { fake_catalog = fake; }

std::optional<volume_location_s> Catalog::locate(const QString& volume_path) {
    const QString wanted = strip_separator(volume_path);
    // canonicalFilePath is empty for a path that does not exist, which skips the canonical
    // comparisons below.
    const QString canonical = QFileInfo(wanted).canonicalFilePath();
    auto all = volumes();
    if (!all) return std::nullopt;
    for (const auto& v : *all) {
        const QString name = strip_separator(v.volume_name);
        if (wanted == name || wanted == v.device_name ||
            (!canonical.isEmpty() && (canonical == v.device_name ||
                                      canonical == QFileInfo(name).canonicalFilePath()))) {
            // The first match decides: without a disk or partition number it yields nothing rather
            // than searching on.
            if (v.disk_number < 0 || v.partition_number < 0) return std::nullopt;
            // The byte offset becomes 512-byte sectors: 1048576 gives 2048.
            return volume_location_s{v.partition_number, v.disk_number, v.start_offset / 512};
        }
    }
    return std::nullopt;
}

std::optional<volume_info_s> Catalog::find_volume(int32_t disk_number, int32_t partition_number) {
    // Images come first in the drive numbering: one of theirs needs no walk of the disks.
    if (disk_number >= 0 && disk_number < static_cast<int32_t>(attached_images().size())) {
        // Within the image range, a partition not found among the images gives nothing, with no
        // fallback to system volumes.
        for (auto& v : attached_image_volumes())
            if (v.disk_number == disk_number && v.partition_number == partition_number) return v;
        return std::nullopt;
    }
    auto all = volumes();
    if (!all) return std::nullopt;
    for (const auto& v : *all)
        if (v.disk_number == disk_number && v.partition_number == partition_number) return v;
    return std::nullopt;
}

std::unique_ptr<Device> Catalog::open(const QString& path, open_mode mode, io_error* error) {
    return open_device(strip_separator(path), mode, error);
}

}  // namespace platform
