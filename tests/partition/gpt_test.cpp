// GPT disks: a lost primary header restored from the backup, both copies lost and the table
// written anew, a disk above 2 TiB, and a disk with 4096-byte sectors.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "cli/cli_runner.h"
#include "fixtures/images.h"
#include "image_support.h"
#include "platform/catalog.h"

namespace {

using namespace pimage;
using fixtures::run_cli;

// These are every tool the GPT tests use to build and check disks; a test is skipped when any one
// is missing.
bool have_all() {
    for (const char* t : {"sgdisk", "mkfs.fat", "mke2fs", "mkntfs", "mkfs.exfat"})
        if (!fixtures::have_tool(QString::fromLatin1(t))) return false;
    return true;
}

// Runs sgdisk through tool(), so /usr/sbin and /sbin are searched as well. On failure it returns
// "sgdisk failed", which contains neither "No problems found" nor a partition row, so checks fail
// with a readable message.
QByteArray sgdisk(const QStringList& args) {
    const auto out = fixtures::run(tool(QStringLiteral("sgdisk")), args);
    return out ? *out : QByteArray("sgdisk failed");
}

// first and last are sector numbers as sgdisk prints them, both inclusive.
struct gpt_part {
    qint64 first, last;
    QString type;  // sgdisk's short code: 0700 basic data, 8300 Linux
};
// The partitions sgdisk lists.
std::vector<gpt_part> sgdisk_parts(const QString& disk) {
    std::vector<gpt_part> out;
    // Partition rows of `sgdisk -p` begin with a positive number, while header and summary lines
    // fail toInt and are skipped. In a row such as "1 2048 133119 64.0 MiB 0700 Microsoft basic
    // data", fields 1 and 2 are the first and last sector. Field 5 is the type code, because the
    // size takes two fields.
    for (const QByteArray& line : sgdisk({QStringLiteral("-p"), disk}).split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        bool ok = false;
        if (f.size() < 6 || f[0].toInt(&ok) <= 0 || !ok) continue;
        out.push_back({f[1].toLongLong(), f[2].toLongLong(), QString::fromLatin1(f[5])});
    }
    return out;
}

// Builds the command line for the `partitions` command: the flags in order, with the disk path
// last.
QStringList args(std::initializer_list<const char*> flags, const QString& disk) {
    QStringList a{QStringLiteral("partitions")};
    for (const char* f : flags) a << QString::fromLatin1(f);
    return a << disk;
}

// A 256 MiB GPT disk made by sgdisk: NTFS, exFAT, ext4.
struct gpt_disk {
    fixtures::image_dir dir;
    QString disk;
    // 256 MiB is 524288 sectors of 512 bytes, which leaves room past the last partition (ending at
    // 395263) for the backup table at the disk's end.
    static constexpr uint64_t kBytes = 256 << 20;
    // Each entry matches a volume in the constructor: 2048 + 131072 − 1 = 133119, and so on. The
    // type is 0700 for the NTFS and exFAT volumes and 8300 for the ext4.
    const std::vector<gpt_part> parts{{2048, 133119, QStringLiteral("0700")},
                                      {133120, 264191, QStringLiteral("0700")},
                                      {264192, 395263, QStringLiteral("8300")}};
    // make_disk writes the volumes without any table, so sgdisk then adds a GPT with the same
    // bounds. The EXPECTs record a failure without stopping the test.
    gpt_disk() {
        disk = make_disk(dir, QStringLiteral("gpt.img"), kBytes,
                         {{fs::ntfs, 2048, 131072}, {fs::exfat, 133120, 131072}, {fs::ext4, 264192, 131072}});
        EXPECT_FALSE(disk.isEmpty());
        // Each -n takes number:first:last and each -t takes number:type.
        sgdisk({QStringLiteral("-n"), QStringLiteral("1:2048:133119"), QStringLiteral("-t"), QStringLiteral("1:0700"),
                QStringLiteral("-n"), QStringLiteral("2:133120:264191"), QStringLiteral("-t"), QStringLiteral("2:0700"),
                QStringLiteral("-n"), QStringLiteral("3:264192:395263"), QStringLiteral("-t"), QStringLiteral("3:8300"),
                disk});
        EXPECT_EQ(sgdisk_parts(disk).size(), 3u);
    }
    // Checks that the disk is whole again: sgdisk finds no fault, the entries equal `parts`, and
    // probing sees NTFS, exFAT and EXT4 in table order.
    void expect_sound() const {
        const QByteArray verify = sgdisk({QStringLiteral("-v"), disk});
        EXPECT_TRUE(verify.contains("No problems found")) << verify.constData();
        const auto now = sgdisk_parts(disk);
        ASSERT_EQ(now.size(), parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(now[i].first, parts[i].first) << i;
            EXPECT_EQ(now[i].last, parts[i].last) << i;
            EXPECT_EQ(now[i].type, parts[i].type) << i;
        }
        // blkid sees each file system in its partition again.
        platform::io_error error;
        const auto volumes = platform::probe_image_volumes(disk, &error);
        ASSERT_TRUE(volumes.has_value()) << error.message.toStdString();
        QStringList seen;
        for (const auto& v : *volumes) seen << v.file_system;
        EXPECT_EQ(seen, (QStringList{QStringLiteral("NTFS"), QStringLiteral("exFAT"), QStringLiteral("EXT4")}));
    }
};

TEST(GptRepair, PrimaryHeaderLostIsRestoredFromTheBackup) {
    if (!have_all()) GTEST_SKIP() << "a tool is missing";
    gpt_disk d;
    // Zeroes sector 1, the primary GPT header; its entry array and the backup copy at the disk's
    // end are left intact.
    ASSERT_TRUE(write_at(d.disk, 512, QByteArray(512, '\0')));
    // Even a dry run must already describe the restore. The image folder serves as the working
    // folder, so a relative backup name like b.bin lands there.
    auto r = run_cli(args({"--dry-run"}, d.disk), d.dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("restored from the backup copy")) << r.out.constData();
    r = run_cli(args({"--repair", "--yes", "--backup", "b.bin"}, d.disk), d.dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    d.expect_sound();
}

TEST(GptRepair, BothCopiesLostAreWrittenAnewAndUndone) {
    if (!have_all()) GTEST_SKIP() << "a tool is missing";
    gpt_disk d;
    const QByteArray before = file_hash(d.disk);
    // Zeroes 33 sectors at each end of the disk. At the start, sector 1 onward holds the primary
    // header and its 32 sectors of entries. At the end, the last 33 sectors hold the backup
    // entries and backup header. Only sector 0, the protective MBR, survives.
    const QByteArray wiped(34 * 512, '\0');
    const QByteArray sector0 = read_at(d.disk, 0, 512);
    ASSERT_TRUE(write_at(d.disk, 512, wiped.left(33 * 512)));
    ASSERT_TRUE(write_at(d.disk, d.kBytes - 33 * 512, wiped.left(33 * 512)));
    // `lost` is the disk's state right after the wipe. Both the refused run and the undo below
    // must leave the disk in exactly this state.
    const QByteArray lost = file_hash(d.disk);
    // --mbr is refused: the disk was GPT (its protective entry survives).
    auto r = run_cli(args({"--repair", "--yes", "--mbr", "--backup", "m.bin"}, d.disk), d.dir.path(QString()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("partitioned with GPT")) << r.err.constData();
    EXPECT_EQ(file_hash(d.disk), lost);

    // Without --mbr, the repair must write a GPT again, which expect_sound then checks.
    r = run_cli(args({"--repair", "--yes", "--backup", "b.bin"}, d.disk), d.dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    d.expect_sound();
    EXPECT_EQ(read_at(d.disk, 0, 512), sector0) << "the protective MBR stays as it was";

    // --undo with the backup file written by the repair must bring back the wiped state hashed as
    // `lost`.
    r = run_cli(args({"--undo", "b.bin", "--yes"}, d.disk), d.dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    EXPECT_EQ(file_hash(d.disk), lost);
    (void)before;
}

TEST(GptRepair, DiskAboveTwoTebibytesGetsAGptWithAPartitionBeyondSector2To32) {
    if (!have_all()) GTEST_SKIP() << "a tool is missing";
    fixtures::image_dir dir;
    // kFar is 4294969344 (2^32 + 2048). kBytes adds the FAT32's 131072 sectors plus 2048 more for
    // the backup GPT at the end.
    constexpr uint64_t kFar = (uint64_t{1} << 32) + 2048;  // past what an MBR can address
    constexpr uint64_t kBytes = (kFar + 131072 + 2048) * 512;
    // An ext4 fills the disk up to sector 2^32 (made in place: copying 2 TiB would take
    // long); the search jumps over it.
    const QString disk = make_disk(dir, QStringLiteral("big.img"), kBytes, {{fs::fat32, kFar, 131072}});
    ASSERT_FALSE(disk.isEmpty());
    // With 4096-byte blocks starting at byte 1048576 (sector 2048), (2^32 − 2048) / 8 blocks cover
    // exactly sectors 2048 to 2^32 − 1. The ext4 therefore stops 2048 sectors short of the FAT32.
    ASSERT_TRUE(fixtures::run(tool(QStringLiteral("mke2fs")),
                              {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext4"),
                               QStringLiteral("-b"), QStringLiteral("4096"), QStringLiteral("-E"),
                               QStringLiteral("offset=1048576"), disk,
                               QString::number(((uint64_t{1} << 32) - 2048) / 8)}));
    // An MBR entry holds 32-bit sector numbers, so a partition starting at kFar cannot be written
    // into one and --mbr is refused.
    auto r = run_cli(args({"--repair", "--yes", "--mbr", "--backup", "m.bin"}, disk), dir.path(QString()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("above the 2 TiB")) << r.err.constData();

    r = run_cli(args({"--repair", "--yes", "--backup", "b.bin"}, disk), dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    const QByteArray verify = sgdisk({QStringLiteral("-v"), disk});
    EXPECT_TRUE(verify.contains("No problems found")) << verify.constData();
    // Expects the ext4 at 2048 with type 8300, and the FAT32 at kFar with type 0700, ending at
    // kFar + 131071.
    const auto parts = sgdisk_parts(disk);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first, 2048);
    EXPECT_EQ(parts[0].type, QStringLiteral("8300"));
    EXPECT_EQ(parts[1].first, static_cast<qint64>(kFar));
    EXPECT_EQ(parts[1].last, static_cast<qint64>(kFar + 131072 - 1));
    EXPECT_EQ(parts[1].type, QStringLiteral("0700"));
}

TEST(GptRepair, FourKibibyteSectorsAreSearchedAndWrittenInTheirOwnUnit) {
    if (!have_all()) GTEST_SKIP() << "a tool is missing";
    fixtures::image_dir dir;
    constexpr uint32_t ss = 4096;
    constexpr uint64_t kBytes = 256 << 20;
    // Starts and lengths here are in 4096-byte sectors: 256 is 1 MiB, and each 16384-sector volume
    // is 64 MiB of the disk's 65536 sectors.
    const std::vector<volume_s> vols = {{fs::fat32, 256, 16384}, {fs::ntfs, 16640, 16384}, {fs::ext4, 33024, 16384}};
    const QString disk = make_disk(dir, QStringLiteral("4k.img"), kBytes, vols, ss);
    ASSERT_FALSE(disk.isEmpty());
    // With --sector-size 4096, the listing reports starts, ends and sector_bytes in 4 KiB units;
    // for example, the ext4 runs from 33024 to 49407.
    auto r = run_cli(args({"--json", "--sector-size", "4096"}, disk));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    const QJsonArray list = QJsonDocument::fromJson(r.out).object()[QStringLiteral("partitions")].toArray();
    ASSERT_EQ(list.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject p = list[i].toObject();
        EXPECT_EQ(p[QStringLiteral("start_sector")].toInteger(), static_cast<qint64>(vols[i].start)) << i;
        EXPECT_EQ(p[QStringLiteral("end_sector")].toInteger(), static_cast<qint64>(vols[i].start + vols[i].sectors - 1)) << i;
        EXPECT_EQ(p[QStringLiteral("sector_bytes")].toInteger(), 4096) << i;
    }
    r = run_cli(args({"--repair", "--yes", "--gpt", "--sector-size", "4096", "--backup", "b.bin"}, disk),
                dir.path(QString()));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    // The GPT header lives in sector 1, which with 4096-byte sectors begins at byte 4096; "EFI
    // PART" is its signature.
    EXPECT_EQ(read_at(disk, 4096, 8), QByteArray("EFI PART"));
    // The GPT now tells the sector size: a search without the option works in 4 KiB.
    r = run_cli(args({"--json"}, disk));
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    const QJsonArray again = QJsonDocument::fromJson(r.out).object()[QStringLiteral("partitions")].toArray();
    ASSERT_EQ(again.size(), 3);
    EXPECT_EQ(again[1].toObject()[QStringLiteral("start_sector")].toInteger(), 16640);
    // sgdisk checks it through a loop device with 4096-byte sectors (root only).
    const auto loop = fixtures::run(tool(QStringLiteral("losetup")),
                                    {QStringLiteral("-b"), QStringLiteral("4096"), QStringLiteral("--find"),
                                     QStringLiteral("--show"), disk});
    // losetup needs root. Without a loop device only this last check is skipped; the listing
    // checks above have already run.
    if (!loop) GTEST_SKIP() << "no loop device to check the GPT with sgdisk";
    const QString node = QString::fromLatin1(loop->trimmed());
    const QByteArray verify = sgdisk({QStringLiteral("-v"), node});
    // The loop device is detached before the expectation is evaluated, so it is released even when
    // sgdisk reports problems.
    fixtures::run(tool(QStringLiteral("losetup")), {QStringLiteral("-d"), node});
    EXPECT_TRUE(verify.contains("No problems found")) << verify.constData();
}

}  // namespace
