// Drive serial numbers on Linux: udev's record of the whole disk, else sysfs.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/identity.h"

namespace platform {
namespace {

// Reads at most 256 bytes as UTF-8 and trims them. A file that cannot be opened gives an empty
// string, which callers treat as "no value".
QString read_trimmed(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.read(256)).trimmed();
}

}  // namespace

// Only block devices have a serial: a regular file, a folder or a missing path returns empty.
QString drive_serial(const QString& path) {
    struct stat st{};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return QString();
    // A partition's serial is its disk's: step up from the partition's sysfs folder.
    QString sys = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)))
                      .canonicalFilePath();
    if (sys.isEmpty()) return QString();
    if (QFileInfo::exists(sys + QStringLiteral("/partition"))) sys = QFileInfo(sys).path();
    const QString dev = read_trimmed(sys + QStringLiteral("/dev"));
    // The udev record is named "b" plus the whole disk's "major:minor". Its first ID_SERIAL line
    // wins.
    if (!dev.isEmpty()) {
        QFile udev(QStringLiteral("/run/udev/data/b") + dev);
        if (udev.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : udev.readAll().split('\n')) {
                if (line.startsWith("E:ID_SERIAL="))
                    return QString::fromUtf8(line.mid(int(sizeof "E:ID_SERIAL=") - 1)).trimmed();
            }
        }
    }
    // Fallback order: the device's serial, then its wwid, then a serial on the disk's own folder.
    // The first non-empty value is returned.
    for (const char* name : {"/device/serial", "/device/wwid", "/serial"}) {
        const QString s = read_trimmed(sys + QLatin1String(name));
        if (!s.isEmpty()) return s;
    }
    return QString();
}

}  // namespace platform
