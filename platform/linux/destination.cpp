// Destination folders on Linux: statvfs, statfs and /proc/self/mountinfo for what is
// mounted where, sysfs for disks, partitions and loop devices' backing files.

#include "platform/destination.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/mounts.h"
#include "platform/output_file.h"

namespace platform {
namespace {

constexpr long kMsdosMagic = 0x4d44;

struct mount_s {
    QString point, type, source;
};

// The mount that holds `path` (a canonical path): the longest mount point above it.
bool mount_of(const QString& path, mount_s* out) {
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    bool found = false;
    qsizetype best = -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size()) continue;
        const QString point = unescape_mount_field(fields[4]);
        const bool above = point == QLatin1String("/") || path == point ||
                           path.startsWith(point + u'/');
        // Later lines are mounted over earlier ones at the same point.
        if (!above || point.size() < best) continue;
        best = point.size();
        *out = {point, QString::fromLocal8Bit(fields[dash + 1]), unescape_mount_field(fields[dash + 2])};
        found = true;
    }
    return found;
}

// The whole disk a block device belongs to, by device number (itself when it is one).
dev_t whole_disk(dev_t dev) {
    const QString sys = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(dev)).arg(minor(dev)))
                            .canonicalFilePath();
    if (sys.isEmpty() || !QFileInfo::exists(sys + QStringLiteral("/partition"))) return dev;
    QFile f(QFileInfo(sys).path() + QStringLiteral("/dev"));
    if (!f.open(QIODevice::ReadOnly)) return dev;
    const QList<QByteArray> mm = f.readAll().trimmed().split(':');
    if (mm.size() != 2) return dev;
    return makedev(mm[0].toUInt(), mm[1].toUInt());
}

// The backing file of a loop device (by device number), or empty.
QString loop_backing_file(dev_t dev) {
    const QString sys = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(dev)).arg(minor(dev)))
                            .canonicalFilePath();
    if (sys.isEmpty()) return QString();
    QFile f(sys + QStringLiteral("/loop/backing_file"));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QString file = QString::fromLocal8Bit(f.readAll()).trimmed();
    file.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
    return file;
}

bool stat_path(const QString& path, struct stat* st) {
    return ::stat(path.toLocal8Bit().constData(), st) == 0;
}

}  // namespace

io_error inspect_destination(const QString& folder, destination_s* out) {
    const QByteArray native = folder.toLocal8Bit();
    struct statvfs vfs{};
    if (::statvfs(native.constData(), &vfs) != 0) {
        const int code = errno;
        return {code, QStringLiteral("%1: %2").arg(folder, errno_text(code))};
    }
    destination_s d;
    d.free_bytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    struct statfs fs{};
    if (::statfs(native.constData(), &fs) == 0 && long(fs.f_type) == kMsdosMagic) d.max_file_bytes = kFatMaxFileBytes;
    mount_s m;
    if (mount_of(QFileInfo(folder).canonicalFilePath(), &m)) {
        d.file_system = m.type;
        d.mount_source = m.source;
        if (m.type == QLatin1String("vfat") || m.type == QLatin1String("msdos") ||
            m.type == QLatin1String("fuse.fusefat"))
            d.max_file_bytes = kFatMaxFileBytes;
    }
    *out = d;
    return {};
}

bool folder_on_source(const QString& folder, const QString& source, QString* how) {
    struct stat folder_st{};
    if (!stat_path(folder, &folder_st)) return false;
    // The block devices the folder's files are written to: its file system's device,
    // and what the mount names as its source (a FUSE mount has an anonymous device).
    std::vector<dev_t> written;
    written.push_back(folder_st.st_dev);
    mount_s m;
    struct stat source_dev{};
    if (mount_of(QFileInfo(folder).canonicalFilePath(), &m) && m.source.startsWith(u'/') &&
        stat_path(m.source, &source_dev) && S_ISBLK(source_dev.st_mode))
        written.push_back(source_dev.st_rdev);

    QString image = source;
    struct stat src{};
    if (!stat_path(image, &src)) {
        image.remove(QRegularExpression(QStringLiteral("@\\d{1,3}$")));
        if (!stat_path(image, &src)) return false;
    }
    for (const dev_t dev : written) {
        if (S_ISBLK(src.st_mode) && whole_disk(dev) == whole_disk(src.st_rdev)) {
            if (how) *how = m.source.startsWith(u'/') ? m.source : image;
            return true;
        }
        if (S_ISREG(src.st_mode)) {
            const QString backing = loop_backing_file(dev);
            struct stat b{};
            if (!backing.isEmpty() && stat_path(backing, &b) && b.st_dev == src.st_dev && b.st_ino == src.st_ino) {
                if (how)
                    *how = QStringLiteral("%1 (a loop device of %2)")
                               .arg(m.source.startsWith(u'/') ? m.source : QStringLiteral("a loop device"), image);
                return true;
            }
        }
    }
    return false;
}

}  // namespace platform
