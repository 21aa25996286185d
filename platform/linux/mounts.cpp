/*
 * Finds where a disk or disk image has its volumes mounted. add_block maps the "major:minor" of a
 * /sys/block entry and of each of its partitions to a /dev node. mounted_volumes_of fills that map
 * from a /dev path directly, or from an image file through the loop devices it backs. It then
 * keeps the mountinfo lines whose device field is in the map. unescape_mount_field decodes the
 * octal escapes that mountinfo uses inside its paths.
 */
#include "platform/mounts.h"

#include <map>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {
namespace {

QString text_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}


// "major:minor" of a block device and of each of its partitions, with their nodes.
void add_block(const QString& name, std::map<QString, QString>* devs) {
    const QString dir = QStringLiteral("/sys/block/") + name;
    const QString dev = text_of(dir + QStringLiteral("/dev"));
    if (dev.isEmpty()) return;
    (*devs)[dev] = QStringLiteral("/dev/") + name;
    const QDir d(dir);
    for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!QFileInfo::exists(d.filePath(sub) + QStringLiteral("/partition"))) continue;
        const QString pdev = text_of(d.filePath(sub) + QStringLiteral("/dev"));
        if (!pdev.isEmpty()) (*devs)[pdev] = QStringLiteral("/dev/") + sub;
    }
}

}  // namespace

QStringList mounted_volumes_of(const QString& drive_path) {
    std::map<QString, QString> devs;
    const QFileInfo info(drive_path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath resolves /dev/disk/by-* links to the kernel node. A partition node has no
    // /sys/block entry, so add_block finds no "dev" file and adds nothing.
    if (canonical.startsWith(QLatin1String("/dev/"))) {
        add_block(QFileInfo(canonical).fileName(), &devs);
    } else if (!canonical.isEmpty()) {
        // An image file: the loop devices it backs.
        const QDir block(QStringLiteral("/sys/block"));
        // Only loop devices whose backing file resolves to the same canonical path are added.
        for (const QString& name : block.entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::System)) {
            const QString backing = text_of(block.filePath(name) + QStringLiteral("/loop/backing_file"));
            if (!backing.isEmpty() && QFileInfo(backing).canonicalFilePath() == canonical) add_block(name, &devs);
        }
    }
    QStringList out;
    if (devs.empty()) return out;
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    std::set<QString> seen;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) continue;
        const auto it = devs.find(QString::fromLatin1(fields[2]));
        if (it == devs.end()) continue;
        const QString entry = QStringLiteral("%1 on %2").arg(it->second, unescape_mount_field(fields[4]));
        // seen drops repeats of the same node at the same point.
        if (seen.insert(entry).second) out << entry;
    }
    return out;
}

// A backslash and three octal digits become that one byte; other bytes are copied. Example:
// "/mnt/my\040disk" becomes "/mnt/my disk". The result is decoded as UTF-8.
QString unescape_mount_field(const QByteArray& field) {
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(c));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

}  // namespace platform
