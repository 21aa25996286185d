/*
 * Tests finding and writing back a lost MBR table on images built with sfdisk, mkfs.fat and
 * mkntfs. lost_table_disk makes a disk with a real table, a FAT32 and an NTFS, then wipes the
 * table. The tests drive partition_repair_c directly (search, then repair) or run the `partitions`
 * command through run_cli. Results are checked with sfdisk -J, volume probing and the raw bytes of
 * sector 0. A last test checks that a blank disk is refused and left untouched.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "cli/cli_runner.h"
#include "fixtures/images.h"
#include "image_support.h"
#include "partition/partition_repair.h"
#include "platform/catalog.h"

namespace {

using namespace pimage;

// Type 7 is the code the sfdisk script below gives the NTFS partition, and 12 (0x0c) matches the
// FAT32's "c".
partition_item_s ntfs(uint64_t start, uint64_t end) {
    return {QStringLiteral("NTFS"), 7, start, end};
}
partition_item_s fat32(uint64_t start, uint64_t end) {
    return {QStringLiteral("FAT32"), 12, start, end};
}

// A 200 MiB MBR disk: FAT32 of 64 MiB at sector 2048 with the OEM name Windows writes (in
// the boot sector and its copy at sector 6), NTFS of 100 MiB right after it.
struct lost_table_disk {
    fixtures::image_dir dir;
    QString disk;
    // Holds sector 0 after the wipe, with boot code and disk signature intact. A backup must
    // contain exactly these bytes, and a refused repair must leave them in place.
    QByteArray old_sector0;

    // The FAT32 covers sectors 2048 to 133119 and the NTFS 133120 to 337919, back to back.
    static constexpr uint64_t kFatStart = 2048, kFatSectors = 131072;
    static constexpr uint64_t kNtfsStart = 133120, kNtfsSectors = 204800;

    lost_table_disk() {
        disk = dir.sparse(QStringLiteral("disk.img"), 200 << 20);
        // The script uses sfdisk's start,size,type lines, with * marking the FAT32 entry bootable.
        EXPECT_TRUE(dir.partition(
            disk, QStringLiteral("dos"),
            QStringLiteral("label-id: 0x12345678\n2048,131072,c,*\n133120,204800,7\n")));
        const QString fat =
            dir.fat(QStringLiteral("fat.img"), kFatSectors * 512, 32, 0, QStringLiteral("LOSTFAT"));
        // Byte 3 of a FAT boot sector holds its OEM name. FAT32 keeps a copy of the boot sector at
        // sector 6, so both are patched alike.
        for (uint64_t copy : {0u, 6u})
            EXPECT_TRUE(write_at(fat, copy * 512 + 3, QByteArray("MSWIN4.1")));
        EXPECT_TRUE(dir.place(disk, fat, kFatStart * 512));
        const QString ntfs_image = dir.sparse(QStringLiteral("ntfs.img"), kNtfsSectors * 512);
        // -p, -H and -S write the start sector and a 255-head, 63-sector geometry into the NTFS
        // boot sector.
        EXPECT_TRUE(fixtures::run(
            tool(QStringLiteral("mkntfs")),
            {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-p"),
             QString::number(kNtfsStart), QStringLiteral("-H"), QStringLiteral("255"),
             QStringLiteral("-S"), QStringLiteral("63"), ntfs_image}));
        EXPECT_TRUE(dir.place(disk, ntfs_image, kNtfsStart * 512));
        // The table is lost; the boot code and disk signature stay.
        EXPECT_TRUE(write_at(disk, 446, QByteArray(66, '\0')));
        old_sector0 = read_at(disk, 0, 512);
    }
    // The drive record covers the 200 MiB image, using the default geometry for 512-byte sectors.
    drive_item_s drive() const {
        return {disk, 200 << 20,
                std::make_shared<const platform::disk_geometry_s>(
                    platform::default_geometry(200 << 20, 512))};
    }
    std::vector<partition_item_s> expected() const {
        return {fat32(kFatStart, kFatStart + kFatSectors - 1),
                ntfs(kNtfsStart, kNtfsStart + kNtfsSectors - 1)};
    }
};

TEST(PartitionImage, WipedTableIsFoundAndWrittenBack) {
    if (!have_tools()) GTEST_SKIP() << "sfdisk, mkfs.fat or mkntfs is not installed";
    lost_table_disk d;
    // Confirms the wipe before searching: sfdisk sees no partitions.
    ASSERT_TRUE(sfdisk_table(d.disk)[QStringLiteral("partitions")].toArray().isEmpty());

    partition_repair_c engine;
    ASSERT_EQ(engine.search(d.drive()), 0);
    EXPECT_EQ(engine.partitions(), d.expected());
    EXPECT_EQ(engine.last_end(), partition_repair_c::search_end::completed);

    const QString backup = d.dir.path(QStringLiteral("mbr.bak"));
    QString message;
    // The old sector 0 must be saved to `backup` before the table is rewritten.
    ASSERT_EQ(engine.repair(backup, &message), 0) << message.toStdString();
    QFile saved(backup);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().left(512), d.old_sector0);

    const QJsonObject table = sfdisk_table(d.disk);
    EXPECT_EQ(table[QStringLiteral("label")].toString(), QStringLiteral("dos"));
    // The disk signature 0x12345678 survived the wipe and must be kept in the rewritten sector.
    EXPECT_EQ(table[QStringLiteral("id")].toString(), QStringLiteral("0x12345678"));
    const QJsonArray parts = table[QStringLiteral("partitions")].toArray();
    ASSERT_EQ(parts.size(), 2);
    const struct {
        qint64 start, size;
        const char* type;
        bool bootable;
    } expected[] = {{2048, 131072, "c", true}, {133120, 204800, "7", false}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject p = parts[i].toObject();
        EXPECT_EQ(p[QStringLiteral("start")].toInteger(), expected[i].start) << i;
        EXPECT_EQ(p[QStringLiteral("size")].toInteger(), expected[i].size) << i;
        EXPECT_EQ(p[QStringLiteral("type")].toString(), QLatin1String(expected[i].type)) << i;
        EXPECT_EQ(p[QStringLiteral("bootable")].toBool(), expected[i].bootable) << i;
    }

    // blkid sees the file systems in the partitions again.
    platform::io_error error;
    const auto volumes = platform::probe_image_volumes(d.disk, &error);
    ASSERT_TRUE(volumes.has_value()) << error.message.toStdString();
    ASSERT_EQ(volumes->size(), 2u);
    EXPECT_EQ((*volumes)[0].file_system, QStringLiteral("FAT32"));
    EXPECT_EQ((*volumes)[0].label, QStringLiteral("LOSTFAT"));
    // These offsets are in bytes: 2048 × 512 = 1048576.
    EXPECT_EQ((*volumes)[0].start_offset, 2048u * 512);
    EXPECT_EQ((*volumes)[1].file_system, QStringLiteral("NTFS"));
    EXPECT_EQ((*volumes)[1].start_offset, 133120u * 512);
}

TEST(PartitionImage, PrimaryBootSectorsLost) {
    if (!have_tools()) GTEST_SKIP() << "sfdisk, mkfs.fat or mkntfs is not installed";
    lost_table_disk d;
    // Zeroes the first sector of each volume. The FAT32's copy at sector 6 and the NTFS's copy at
    // the volume's last sector remain.
    ASSERT_TRUE(write_at(d.disk, d.kFatStart * 512, QByteArray(512, '\0')));
    ASSERT_TRUE(write_at(d.disk, d.kNtfsStart * 512, QByteArray(512, '\0')));
    partition_repair_c engine;
    ASSERT_EQ(engine.search(d.drive()), 0);
    EXPECT_EQ(engine.partitions(), d.expected());
}

TEST(PartitionImage, NtfsAtSector63AfterTheFirstMegabyteWasOverwritten) {
    if (!have_tools()) GTEST_SKIP() << "sfdisk, mkfs.fat or mkntfs is not installed";
    fixtures::image_dir dir;
    const QString disk = dir.sparse(QStringLiteral("disk.img"), 120 << 20);
    const QString part = dir.sparse(QStringLiteral("ntfs.img"), 100 << 20);
    // The boot sector, and the $MFT near the start of the volume, lie in the first megabyte.
    ASSERT_TRUE(fixtures::run(tool(QStringLiteral("mkntfs")),
                              {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-Q"),
                               QStringLiteral("-p"), QStringLiteral("63"), part}));
    ASSERT_TRUE(dir.place(disk, part, 63 * 512));
    // 1 MiB of 0x5A covers sectors 0 to 2047, which includes sector 0 and the NTFS volume from
    // sector 63 onward.
    ASSERT_TRUE(write_at(disk, 0, QByteArray(1 << 20, '\x5A')));
    partition_repair_c engine;
    // No geometry is given here (nullptr).
    ASSERT_EQ(engine.search(drive_item_s{disk, 120 << 20, nullptr}), 0);
    // 100 MiB is 204800 sectors, so the volume ends at sector 204862.
    EXPECT_EQ(engine.partitions(), std::vector{ntfs(63, 63 + 204800 - 1)});
}

TEST(PartitionCli, ListsAndRepairsAWipedTable) {
    if (!have_tools()) GTEST_SKIP() << "sfdisk, mkfs.fat or mkntfs is not installed";
    lost_table_disk d;
    using fixtures::run_cli;

    auto r = run_cli({QStringLiteral("partitions"), QStringLiteral("--json"), d.disk});
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    const QJsonArray list =
        QJsonDocument::fromJson(r.out).object()[QStringLiteral("partitions")].toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject(),
              (QJsonObject{{QStringLiteral("file_system"), QStringLiteral("FAT32")},
                           {QStringLiteral("type"), 12},
                           {QStringLiteral("start_sector"), 2048},
                           {QStringLiteral("end_sector"), 133119},
                           {QStringLiteral("sector_bytes"), 512}}));
    EXPECT_EQ(list[1].toObject()[QStringLiteral("start_sector")].toInteger(), 133120);
    EXPECT_EQ(list[1].toObject()[QStringLiteral("end_sector")].toInteger(), 337919);

    r = run_cli({QStringLiteral("partitions"), d.disk});
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    // The text listing shows the type in hex, so 12 appears as 0x0c.
    EXPECT_TRUE(r.out.contains("FAT32  type 0x0c  start 2048  end 133119")) << r.out.constData();

    // Repairing needs --yes; nothing is written without it.
    r = run_cli({QStringLiteral("partitions"), QStringLiteral("--repair"), d.disk});
    // Without --yes the command exits with code 2 and sector 0 is left as it was.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(read_at(d.disk, 0, 512), d.old_sector0);

    // Without --backup the old sector goes to a time-stamped file in the user's data
    // folder, not the folder the command runs in.
    QDir work(d.dir.path(QStringLiteral("work")));
    ASSERT_TRUE(work.mkpath(QStringLiteral(".")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_DATA_HOME points the user's data folder into the test folder, so the default backup
    // appears under data/kestrafind.
    env.insert(QStringLiteral("XDG_DATA_HOME"), d.dir.path(QStringLiteral("data")));
    r = run_cli(
        {QStringLiteral("partitions"), QStringLiteral("--repair"), QStringLiteral("--yes"), d.disk},
        work.path(), env);
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    EXPECT_TRUE(work.isEmpty());
    const QDir data(d.dir.path(QStringLiteral("data/kestrafind")));
    const QStringList backups = data.entryList({QStringLiteral("partition-backup-*.bin")}, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    QFile saved(data.filePath(backups.first()));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().left(512), d.old_sector0);
    // stderr must contain a dd command line.
    EXPECT_TRUE(r.err.contains("dd if=")) << r.err.constData();
    EXPECT_EQ(sfdisk_table(d.disk)[QStringLiteral("partitions")].toArray().size(), 2);

    // A backup file that exists already is never overwritten, and then nothing is written.
    const QByteArray repaired = read_at(d.disk, 0, 512);
    // Wipes the table again, so a repair would have something to write.
    ASSERT_TRUE(write_at(d.disk, 446, QByteArray(66, '\0')));
    const QByteArray wiped = read_at(d.disk, 0, 512);
    r = run_cli({QStringLiteral("partitions"), QStringLiteral("--repair"), QStringLiteral("--yes"),
                 QStringLiteral("--backup"), saved.fileName(), d.disk});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("exists already")) << r.err.constData();
    // The refused repair leaves the wiped sector 0 on disk and the existing backup with its first
    // contents.
    EXPECT_EQ(read_at(d.disk, 0, 512), wiped);
    saved.seek(0);
    EXPECT_EQ(saved.readAll().left(512), d.old_sector0);
}

// This test needs no tools: an all-zero 8 MiB sparse image holds nothing to find.
TEST(PartitionCli, RefusesToWriteAnEmptyTable) {
    fixtures::image_dir dir;
    const QString disk = dir.sparse(QStringLiteral("blank.img"), 8 << 20);
    const QString backup = dir.path(QStringLiteral("mbr.bak"));
    const auto r =
        fixtures::run_cli({QStringLiteral("partitions"), QStringLiteral("--repair"),
                           QStringLiteral("--yes"), QStringLiteral("--backup"), backup, disk});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.contains("No lost partition was found")) << r.out.constData();
    EXPECT_TRUE(r.err.contains("no partitions were found")) << r.err.constData();
    // The refusal comes before any backup is made, so no file appears and sector 0 stays zero.
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_EQ(read_at(disk, 0, 512), QByteArray(512, '\0'));
}

}  // namespace
