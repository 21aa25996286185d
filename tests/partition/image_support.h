/*
 * Helpers for the partition tests: they find the disk tools, read, write and hash raw bytes of
 * image files, read sfdisk's JSON view of a table, and build test disks. make_disk formats each
 * volume_s as its own sparse file with the real mkfs tool, copies it into a sparse disk at its
 * start sector, then deletes it. No table is written, so tests either add one themselves or leave
 * the volumes for the program to find.
 */
#pragma once
// Helpers for the partition tests that build disk images with the real tools.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "fixtures/images.h"

namespace pimage {

// Looks on PATH first, then in /usr/sbin and /sbin. If neither has the tool, the bare name is
// returned and the process start resolves it as usual.
inline QString tool(const QString& name) {
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found.isEmpty() ? name : found;
}

inline bool have_tools() {
    for (const char* t : {"sfdisk", "mkfs.fat", "mkntfs"})
        if (!fixtures::have_tool(QString::fromLatin1(t))) return false;
    return true;
}

// Returns an empty array when the file cannot be opened or seeked, and fewer than `length` bytes
// near the end of the file.
inline QByteArray read_at(const QString& image, uint64_t offset, qint64 length) {
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(static_cast<qint64>(offset))) return {};
    return f.read(length);
}

// Opening with ReadWrite keeps the existing contents. The result is true only when every byte was
// written.
inline bool write_at(const QString& image, uint64_t offset, const QByteArray& bytes) {
    QFile f(image);
    return f.open(QIODevice::ReadWrite) && f.seek(static_cast<qint64>(offset)) &&
           f.write(bytes) == bytes.size();
}

// Returns the "partitiontable" object of `sfdisk -J`, or an empty object when sfdisk fails; its
// "partitions" is then an empty array.
inline QJsonObject sfdisk_table(const QString& disk) {
    const auto out = fixtures::run(tool(QStringLiteral("sfdisk")), {QStringLiteral("-J"), disk});
    if (!out) return {};
    return QJsonDocument::fromJson(*out).object()[QStringLiteral("partitiontable")].toObject();
}


}  // namespace pimage

namespace pimage {

// One volume of a test disk: made by the real tool, then copied to `start`.
enum class fs { ntfs, fat32, fat16, fat12, exfat, ext2, ext3, ext4 };
// start and sectors are counted in the sector size passed to make_disk, which is not always 512
// bytes.
struct volume_s {
    fs kind;
    uint64_t start;    // sector
    uint64_t sectors;  // length
    const char* label = "KF";
};

// The ext names double as mke2fs's -t argument. The empty string is reached only for a value
// outside the enum.
inline const char* fs_name(fs k) {
    switch (k) {
    case fs::ntfs: return "NTFS";
    case fs::fat32: return "FAT32";
    case fs::fat16: return "FAT16";
    case fs::fat12: return "FAT12";
    case fs::exfat: return "exFAT";
    case fs::ext2: return "ext2";
    case fs::ext3: return "ext3";
    case fs::ext4: return "ext4";
    }
    return "";
}

// Makes the volume as a file of its own with `sector_bytes`-byte sectors; empty on failure.
inline QString make_volume(fixtures::image_dir& dir, const volume_s& v, const QString& name,
                           uint32_t sector_bytes = 512) {
    // For example, 131072 sectors of 512 bytes make a 64 MiB file.
    const uint64_t bytes = v.sectors * sector_bytes;
    const QString path = dir.sparse(name, bytes);
    const QString label = QString::fromLatin1(v.label);
    std::optional<QByteArray> ok;
    switch (v.kind) {
    case fs::ntfs:
        // -p writes the partition's start sector into the NTFS boot sector, and -s writes its
        // sector size.
        ok = fixtures::run(tool(QStringLiteral("mkntfs")),
                           {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-Q"),
                            QStringLiteral("-s"), QString::number(sector_bytes),
                            QStringLiteral("-p"), QString::number(v.start), QStringLiteral("-L"), label, path});
        break;
    case fs::fat32:
    case fs::fat16:
    case fs::fat12: {
        const int bits = v.kind == fs::fat32 ? 32 : v.kind == fs::fat16 ? 16 : 12;
        ok = fixtures::run(tool(QStringLiteral("mkfs.fat")),
                           {QStringLiteral("-F"), QString::number(bits), QStringLiteral("-S"),
                            QString::number(sector_bytes), QStringLiteral("-h"),
                            QString::number(v.start > 0xFFFFFFFFu ? 0 : v.start), QStringLiteral("-n"), label, path});
        break;
    }
    case fs::exfat:
        // mkfs.exfat takes the sector size from the device: 512 for a file.
        ok = fixtures::run(tool(QStringLiteral("mkfs.exfat")), {QStringLiteral("-L"), label, path});
        break;
    case fs::ext2:
    case fs::ext3:
    case fs::ext4: {
        QStringList a{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"),
                      QString::fromLatin1(fs_name(v.kind)), QStringLiteral("-L"), label};
        // mke2fs's block must be at least as large as the sector. For sectors above 1024 bytes,
        // such as 4096, the block is set equal to the sector size.
        if (sector_bytes > 1024) a << QStringLiteral("-b") << QString::number(sector_bytes);
        ok = fixtures::run(tool(QStringLiteral("mke2fs")), a << path);
        break;
    }
    }
    // The path is returned only when fixtures::run gave a result; otherwise the result is an empty
    // string.
    return ok ? path : QString();
}

// A sparse disk of `bytes` with the volumes copied in (no table written).
inline QString make_disk(fixtures::image_dir& dir, const QString& name, uint64_t bytes,
                         const std::vector<volume_s>& volumes, uint32_t sector_bytes = 512) {
    const QString disk = dir.sparse(name, bytes);
    int n = 0;
    for (const volume_s& v : volumes) {
        const QString part = make_volume(dir, v, QStringLiteral("%1.vol%2").arg(name).arg(n++), sector_bytes);
        // Each volume is copied to byte start × sector_bytes, e.g. 2048 × 512 = 1 MiB. The first
        // failure abandons the disk and returns an empty name.
        if (part.isEmpty() || !dir.place(disk, part, v.start * sector_bytes)) return {};
        // The volume file is removed once copied, so only the disk remains in the folder.
        QFile::remove(part);
    }
    return disk;
}

inline QByteArray file_hash(const QString& path);

}  // namespace pimage

#include <QCryptographicHash>
// Returns the SHA-1 of the whole file, or an empty array when the file cannot be opened or read.
inline QByteArray pimage::file_hash(const QString& path) {
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha1);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) return {};
    return h.result();
}
