// Repairs that must keep what is on the disk: whole-disk volumes, tables in use, dry runs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/cli_runner.h"
#include "fixtures/images.h"
#include "image_support.h"

namespace {

using namespace pimage;
using fixtures::run_cli;

// True only if every named tool is installed.
bool have(std::initializer_list<const char*> tools) {
    for (const char* t : tools)
        if (!fixtures::have_tool(QString::fromLatin1(t))) return false;
    return true;
}

// Builds partitions, then the flags, then the disk, the order the CLI is given its arguments here.
QStringList cli_args(std::initializer_list<const char*> flags, const QString& disk) {
    QStringList a{QStringLiteral("partitions")};
    for (const char* f : flags) a << QString::fromLatin1(f);
    a << disk;
    return a;
}

struct sfdisk_entry {
    qint64 start, size;
    QString type;
};
// One entry per partition sfdisk lists, start and size in sectors and type as sfdisk prints it,
// such as 7 or c.
std::vector<sfdisk_entry> sfdisk_entries(const QString& disk) {
    std::vector<sfdisk_entry> out;
    for (const auto& p : sfdisk_table(disk)[QStringLiteral("partitions")].toArray()) {
        const QJsonObject o = p.toObject();
        out.push_back({o[QStringLiteral("start")].toInteger(), o[QStringLiteral("size")].toInteger(),
                       o[QStringLiteral("type")].toString()});
    }
    return out;
}

// A volume that spans the whole disk from sector 0 must be listed, but neither the dry run nor the
// repair may change the disk or leave a backup.
TEST(RepairKeepsWhatIsThere, WholeDiskVolumesGetNoTable) {
    if (!have({"mkntfs", "mkfs.fat"})) GTEST_SKIP() << "mkntfs or mkfs.fat is not installed";
    for (fs kind : {fs::ntfs, fs::fat32}) {
        SCOPED_TRACE(fs_name(kind));
        fixtures::image_dir dir;
        const QString disk = make_disk(dir, QStringLiteral("whole.img"), 64 << 20, {{kind, 0, (64 << 20) / 512}});
        ASSERT_FALSE(disk.isEmpty());
        if (kind == fs::fat32) {  // the OEM name Windows writes, which the search always knew
            // The FAT32 boot sector at byte 3 and its copy in sector 6 both get the OEM name.
            for (uint64_t at : {3u, 6 * 512u + 3}) ASSERT_TRUE(write_at(disk, at, QByteArray("MSWIN4.1")));
        }
        const QByteArray before = file_hash(disk);

        auto r = run_cli(cli_args({"--json"}, disk));
        ASSERT_EQ(r.exit_code, 0) << r.err.constData();
        const QJsonArray list = QJsonDocument::fromJson(r.out).object()[QStringLiteral("partitions")].toArray();
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].toObject()[QStringLiteral("start_sector")].toInteger(), 0);

        // Both runs must exit with 1 and leave the hash of the disk unchanged.
        for (auto flags : {std::initializer_list<const char*>{"--dry-run"}, {"--repair", "--yes"}}) {
            r = run_cli(cli_args(flags, disk), dir.path(QString()));
            EXPECT_EQ(r.exit_code, 1) << r.err.constData();
            EXPECT_TRUE(r.err.contains("no partition table, and needs none")) << r.err.constData();
            EXPECT_EQ(file_hash(disk), before);
        }
        EXPECT_TRUE(QDir(dir.path(QString())).entryList({QStringLiteral("partition-backup-*")}).isEmpty());
    }
}

// A 400 MiB disk whose table is intact: NTFS, a FAT32 made by mkfs.fat and an ext4 in
// entries 1-3, and an NTFS volume in the free space that no entry describes.
struct intact_disk {
    // 400 MiB is 819200 sectors; the table lists the volumes ending at 206847, 337919 and 469055,
    // and the lost NTFS covers 614400-716799 in the free space after them.
    fixtures::image_dir dir;
    QString disk;
    static constexpr uint64_t kLostStart = 614400, kLostSectors = 102400;
    intact_disk() {
        disk = make_disk(dir, QStringLiteral("intact.img"), 400 << 20,
                         {{fs::ntfs, 2048, 204800}, {fs::fat32, 206848, 131072}, {fs::ext4, 337920, 131072},
                          {fs::ntfs, kLostStart, kLostSectors}});
        EXPECT_FALSE(disk.isEmpty());
        EXPECT_TRUE(dir.partition(disk, QStringLiteral("dos"),
                                  QStringLiteral("label-id: 0x0badcafe\n2048,204800,7\n206848,131072,c\n"
                                                 "337920,131072,83\n")));
    }
};

// The repair must keep the three entries as they were, add the lost NTFS as entry 4 with type 7
// and keep the disk id; a second repair must find nothing to add, and the backup must undo the
// first exactly.
TEST(RepairKeepsWhatIsThere, IntactTableKeepsEveryEntryAndGainsTheLostOne) {
    if (!have({"mkntfs", "mkfs.fat", "mke2fs", "sfdisk"})) GTEST_SKIP() << "a file-system tool is missing";
    intact_disk d;
    const auto before_entries = sfdisk_entries(d.disk);
    ASSERT_EQ(before_entries.size(), 3u);
    const QByteArray before = file_hash(d.disk);

    // The dry run shows both tables and writes nothing.
    auto r = run_cli(cli_args({"--dry-run"}, d.disk), d.dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("now (MBR)")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("after the repair (MBR)")) << r.out.constData();
    EXPECT_TRUE(r.out.contains("new: NTFS")) << r.out.constData();
    EXPECT_EQ(file_hash(d.disk), before);

    r = run_cli(cli_args({"--repair", "--yes", "--backup", "t.bak"}, d.disk), d.dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    const auto after = sfdisk_entries(d.disk);
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].start, before_entries[i].start) << i;
        EXPECT_EQ(after[i].size, before_entries[i].size) << i;
        EXPECT_EQ(after[i].type, before_entries[i].type) << i;
    }
    EXPECT_EQ(after[3].start, static_cast<qint64>(d.kLostStart));
    EXPECT_EQ(after[3].size, static_cast<qint64>(d.kLostSectors));
    EXPECT_EQ(after[3].type, QStringLiteral("7"));
    EXPECT_EQ(sfdisk_table(d.disk)[QStringLiteral("id")].toString(), QStringLiteral("0x0badcafe"));

    // Nothing left to add: a second repair writes nothing and says why.
    const QByteArray repaired = file_hash(d.disk);
    // With every found partition already listed the repair exits with 1 and the hash stays the
    // same.
    r = run_cli(cli_args({"--repair", "--yes", "--backup", "t2.bak"}, d.disk), d.dir.path(QString()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("already holds every partition found")) << r.err.constData();
    EXPECT_EQ(file_hash(d.disk), repaired);

    // The backup undoes the repair.
    r = run_cli(cli_args({"--undo", "t.bak", "--yes"}, d.disk), d.dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    EXPECT_EQ(file_hash(d.disk), before);
}

// Entry 4 covers 650000-669999, inside the lost NTFS at 614400-716799, so the repair must refuse,
// naming both, before it writes anything or saves t.bak.
TEST(RepairKeepsWhatIsThere, FoundPartitionOverlappingAnEntryIsRefusedNamingBoth) {
    if (!have({"mkntfs", "mkfs.fat", "mke2fs", "sfdisk"})) GTEST_SKIP() << "a file-system tool is missing";
    intact_disk d;
    // Entry 4 claims part of the lost NTFS volume's sectors.
    ASSERT_TRUE(d.dir.partition(d.disk, QStringLiteral("dos"),
                                QStringLiteral("label-id: 0x0badcafe\n2048,204800,7\n206848,131072,c\n"
                                               "337920,131072,83\n650000,20000,83\n")));
    const QByteArray before = file_hash(d.disk);
    auto r = run_cli(cli_args({"--repair", "--yes", "--backup", "t.bak"}, d.disk), d.dir.path(QString()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("NTFS at sectors 614400-716799 overlaps entry 4 (type 0x83, sectors 650000-669999)"))
        << r.err.constData();
    EXPECT_EQ(file_hash(d.disk), before);
    EXPECT_FALSE(QFile::exists(d.dir.path(QStringLiteral("t.bak"))));
}

// Entry 3's ext4 is mapped by a loop device at 337920 * 512 bytes for 131072 * 512 bytes and
// mounted; the repair must refuse and name the mount.
TEST(RepairKeepsWhatIsThere, MountedVolumeBlocksTheRepair) {
    if (!have({"mkntfs", "mkfs.fat", "mke2fs", "sfdisk", "losetup", "mount"}) || ::geteuid() != 0)
        GTEST_SKIP() << "needs root, losetup and mount";
    intact_disk d;
    // The ext4 of entry 3 through a loop device of its own, as a mount of the image would.
    const auto loop = fixtures::run(tool(QStringLiteral("losetup")),
                                    {QStringLiteral("--find"), QStringLiteral("--show"), QStringLiteral("--offset"),
                                     QString::number(337920 * 512), QStringLiteral("--sizelimit"),
                                     QString::number(131072 * 512), d.disk});
    if (!loop) GTEST_SKIP() << "no loop device available";
    const QString node = QString::fromLatin1(loop->trimmed());
    const QString point = d.dir.path(QStringLiteral("mnt"));
    QDir().mkpath(point);
    const bool mounted = fixtures::run(tool(QStringLiteral("mount")), {node, point}).has_value();
    // Each step is undone whether the repair passed or not: unmount, then detach the loop device.
    if (mounted) {
        const QByteArray before = read_at(d.disk, 0, 512);
        const auto r = run_cli(cli_args({"--repair", "--yes", "--backup", "t.bak"}, d.disk), d.dir.path(QString()));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.contains((node + QStringLiteral(" on ") + point).toUtf8())) << r.err.constData();
        EXPECT_EQ(read_at(d.disk, 0, 512), before);
        fixtures::run(tool(QStringLiteral("umount")), {point});
    }
    fixtures::run(tool(QStringLiteral("losetup")), {QStringLiteral("-d"), node});
    // The skip comes after the loop device is detached, so a failed mount leaves no device behind.
    if (!mounted) GTEST_SKIP() << "the loop partition could not be mounted";
}

}  // namespace
