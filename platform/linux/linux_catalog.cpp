// The catalog on Linux: attached disk images first, then the machine's disks from
// sysfs; file systems from libblkid (or udev's record when the device is not readable),
// mount points from /proc/self/mountinfo, sizes from statvfs.

#include <blkid/blkid.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/catalog.h"
#include "platform/mounts.h"
#include "platform/probe.h"

namespace platform {
namespace {

// Returns empty when the file cannot be opened.
QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

// A missing or non-numeric file reads as 0, because toULongLong returns 0 on failure.
uint64_t read_number(const QString& path) { return read_text(path).toULongLong(); }

// One whole disk from /sys/block. size is in bytes; sector_size is the logical block size.
struct sys_disk {
    QString name;  // "sda"
    QString node;  // "/dev/sda"
    uint64_t size = 0;
    uint32_t sector_size = 512;
    bool removable = false;
};

// Whole disks worth listing: real hardware and loop devices with a backing file that
// this process may read; not RAM disks, CD-ROMs, or disks without a medium.
std::vector<sys_disk> system_disks() {
    std::vector<sys_disk> disks;
    QDir block(QStringLiteral("/sys/block"));
    QStringList names = block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    QCollator collator;
    collator.setNumericMode(true);
    // Numeric collation puts "loop2" before "loop10" and "sdb" before "sdaa", so the order of
    // entries, and with it drive numbers, follows number order rather than plain text order.
    std::sort(names.begin(), names.end(), collator);
    for (const QString& name : names) {
        const QString dir = block.filePath(name);
        if (name.startsWith(QLatin1String("ram")) || name.startsWith(QLatin1String("zram")) ||
            name.startsWith(QLatin1String("sr")) || name.startsWith(QLatin1String("fd")))
            continue;
        const bool loop = name.startsWith(QLatin1String("loop"));
        // A loop device without a backing file is not in use.
        if (loop && read_text(dir + QStringLiteral("/loop/backing_file")).isEmpty()) continue;
        // Entries without a device link (other than loop devices) are skipped.
        if (!loop && !QFileInfo::exists(dir + QStringLiteral("/device"))) continue;
        if (read_text(dir + QStringLiteral("/device/type")) == QLatin1String("5")) continue;  // CD-ROM
        sys_disk d;
        d.name = name;
        d.node = QStringLiteral("/dev/") + name;
        // sysfs counts size in 512-byte units whatever the logical block size. Example:
        // 1,953,525,168 units make 1,000,204,886,016 bytes. A size of 0 means there is no medium.
        d.size = read_number(dir + QStringLiteral("/size")) * 512;
        if (d.size == 0) continue;
        // A disk this process may not read can be neither scanned nor searched.
        if (::access(d.node.toLocal8Bit().constData(), R_OK) != 0) continue;
        const uint64_t ss = read_number(dir + QStringLiteral("/queue/logical_block_size"));
        // Only logical block sizes from 512 to 65536 are accepted; anything else keeps 512.
        if (ss >= 512 && ss <= 65536) d.sector_size = static_cast<uint32_t>(ss);
        d.removable = read_text(dir + QStringLiteral("/removable")) == QLatin1String("1");
        disks.push_back(d);
    }
    return disks;
}

// fs_type comes from the first mountinfo line for the device.
struct mounts_of {
    QStringList points;  // in mountinfo order
    QString fs_type;  // as the kernel names it ("vfat", "ext4", ...)
};

// "major:minor" -> where it is mounted.
std::map<QString, mounts_of> mount_table() {
    std::map<QString, mounts_of> table;
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return table;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) continue;
        auto& entry = table[QString::fromLatin1(fields[2])];
        entry.points.append(unescape_mount_field(fields[4]));
        const int dash = static_cast<int>(fields.indexOf("-"));
        // fs_type is set once, so later mounts of the same device with a different type do not
        // change it.
        if (dash > 0 && dash + 1 < fields.size() && entry.fs_type.isEmpty())
            entry.fs_type = QString::fromLatin1(fields[dash + 1]);
    }
    return table;
}

// Reads the device's udev record ("b" plus "major:minor") and returns the value of the first
// "E:KEY=" line, untrimmed. A missing record, a missing key and an empty value all return empty.
QString udev_property(const QString& dev, const QString& key) {
    QFile f(QStringLiteral("/run/udev/data/b") + dev);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray prefix = (QStringLiteral("E:") + key + u'=').toUtf8();
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix)) return QString::fromUtf8(line.mid(prefix.size()));
    return {};
}

// Searches by-partuuid, then by-uuid, then by-id, and returns the first link that resolves to
// node, otherwise node itself. Every call lists these folders again.
QString stable_name(const QString& node) {
    for (const char* dir : {"/dev/disk/by-partuuid", "/dev/disk/by-uuid", "/dev/disk/by-id"}) {
        QDir d(QString::fromLatin1(dir));
        for (const QFileInfo& link : d.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (link.isSymLink() && link.canonicalFilePath() == node) return link.filePath();
        }
    }
    return node;
}

// Drive and disk numbers count attached images first, then system disks. They are worked out again
// on each call, so a number can refer to another drive once images are attached or disks come and
// go.
class LinuxCatalog final : public Catalog {
public:
    std::optional<drive_info_s> drive(int n) override {
        if (n < 0 || n >= kMaxDrives) return std::nullopt;
        const QStringList images = attached_images();
        if (n < images.size()) {
            io_error error;
            // An image that cannot be opened gives nullopt for this n. The numbers of the drives
            // after it stay the same.
            auto dev = open_device(images[n], open_mode::read_only, &error);
            if (!dev) return std::nullopt;
            return drive_info_s{images[n], dev->size(), dev->geometry(), true};
        }
        const auto disks = system_disks();
        // Example: with 2 attached images, n = 3 is disks[1].
        const size_t index = static_cast<size_t>(n - images.size());
        if (index >= disks.size()) return std::nullopt;
        const sys_disk& d = disks[index];
        // Default geometry stays in place if opening the disk fails.
        drive_info_s info{d.node, d.size, default_geometry(d.size, d.sector_size), false};
        io_error error;
        if (auto dev = open_device(d.node, open_mode::read_only, &error)) info.geometry = dev->geometry();
        // The removable flag from sysfs replaces the kMediaFixed that FileDevice::geometry sets.
        info.geometry.media_type = d.removable ? kMediaRemovable : kMediaFixed;
        return info;
    }

    std::optional<std::vector<volume_info_s>> volumes() override {
        std::vector<volume_info_s> out = attached_image_volumes();
        int disk_number = static_cast<int>(attached_images().size());
        const auto mounts = mount_table();
        for (const sys_disk& d : system_disks()) {
            // Disks past kMaxDrives are still listed, with disk number -1.
            const int number = disk_number < kMaxDrives ? disk_number : -1;
            ++disk_number;
            const QString dir = QStringLiteral("/sys/block/") + d.name;
            std::vector<std::pair<QString, int>> parts;  // sysfs name, partition number
            for (const QString& sub : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                // A subfolder counts as a partition only if it has a "partition" file, whose
                // content is the partition number.
                if (QFileInfo::exists(dir + u'/' + sub + QStringLiteral("/partition")))
                    parts.emplace_back(sub, static_cast<int>(read_number(dir + u'/' + sub + QStringLiteral("/partition"))));
            }
            if (parts.empty()) {
                // A disk with no partitions is listed as one volume: partition 0, starting at 0,
                // the disk's full size.
                out.push_back(describe(d.node, dir, 0, 0, d.size, d, number, mounts));
                continue;
            }
            for (const auto& [sub, partno] : parts) {
                const QString pdir = dir + u'/' + sub;
                const uint64_t length = read_number(pdir + QStringLiteral("/size")) * 512;
                // The limit is in bytes, so any partition of two 512-byte units or fewer is
                // skipped.
                if (length <= 1024) continue;  // an extended-partition container
                // The start is counted in 512-byte units as well.
                const uint64_t start = read_number(pdir + QStringLiteral("/start")) * 512;
                out.push_back(describe(QStringLiteral("/dev/") + sub, pdir, partno, start, length, d,
                                       number, mounts));
            }
        }
        return out;
    }

    bool may_read(const volume_info_s& v) override {
        // A non-/dev name such as "/home/u/disk.img@2" is cut at its last '@', giving
        // "/home/u/disk.img".
        const QString node = v.device_name.contains(u'@') && !v.device_name.startsWith(QLatin1String("/dev/"))
                                 ? v.device_name.section(u'@', 0, -2)
                                 : v.device_name;
        // Checked in order: effective root, the node's group against the effective and
        // supplementary groups, then access(R_OK). The group match does not look at permission
        // bits.
        if (::geteuid() == 0) return true;
        struct stat st{};
        if (::stat(node.toLocal8Bit().constData(), &st) == 0) {
            if (st.st_gid == ::getegid()) return true;
            // getgroups(0, nullptr) only counts the groups. If the second call returns a different
            // count, it is treated as no match.
            const int n = ::getgroups(0, nullptr);
            std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
            if (n > 0 && ::getgroups(n, groups.data()) == n &&
                std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
                return true;
        }
        return ::access(node.toLocal8Bit().constData(), R_OK) == 0;
    }

private:
    // Probes the file system through the node, then falls back to udev's record, then to the mount
    // table. mount data adds paths and sizes.
    static volume_info_s describe(const QString& node, const QString& sysdir, int partno,
                                  uint64_t start, uint64_t length, const sys_disk& disk,
                                  int disk_number, const std::map<QString, mounts_of>& mounts) {
        volume_info_s v;
        const int fd = ::open(node.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // The offset is 0 because node is the partition itself, not the whole disk; start is
            // only recorded.
            v = probe_file_system(fd, 0, length);
            ::close(fd);
        }
        // "major:minor" is the key into both the udev records and the mount table.
        const QString dev = read_text(sysdir + QStringLiteral("/dev"));
        if (v.file_system.isEmpty()) {
            v.file_system = file_system_display_name(udev_property(dev, QStringLiteral("ID_FS_TYPE")),
                                                     udev_property(dev, QStringLiteral("ID_FS_VERSION")));
            v.label = udev_property(dev, QStringLiteral("ID_FS_LABEL"));
        }
        v.device_name = node;
        v.volume_name = stable_name(node) + u'/';
        v.partition_number = partno;
        v.disk_number = disk_number;
        v.start_offset = start;
        v.length = length;
        // total_bytes falls back to the partition length when the probe left it at 0. statvfs
        // replaces it for a mounted volume.
        if (v.total_bytes == 0) v.total_bytes = length;
        v.type = disk.removable ? drive_type::removable : drive_type::fixed;
        v.readable = fd >= 0;
        if (auto it = mounts.find(dev); it != mounts.end()) {
            v.mount_paths = it->second.points;
            if (v.file_system.isEmpty()) v.file_system = file_system_display_name(it->second.fs_type, QString());
            struct statvfs s{};
            // statvfs is asked about the first mount point only. f_bfree also counts blocks
            // reserved for root.
            if (::statvfs(v.mount_paths.first().toLocal8Bit().constData(), &s) == 0) {
                v.total_bytes = uint64_t{s.f_blocks} * s.f_frsize;
                v.free_bytes = uint64_t{s.f_bfree} * s.f_frsize;
            }
        }
        // An unmounted volume's path is its device node.
        v.path = v.mount_paths.isEmpty() ? node : v.mount_paths.first();
        return v;
    }
};

}  // namespace

std::unique_ptr<Catalog> make_system_catalog() { return std::make_unique<LinuxCatalog>(); }

}  // namespace platform
