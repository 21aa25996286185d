/*
 * Tests the command-line tool end to end. The devices command is run against a partitioned disk
 * image, and its JSON is checked against the geometry and volumes the image was built with. Bad
 * image paths must fail with exit code 1 and one line on stderr. Malformed command lines must exit
 * with 2, while --help exits with 0.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli_runner.h"
#include "fixtures/images.h"

namespace {

using fixtures::run_cli;

TEST(CliDevices, ListsTheAttachedImageFirst) {
    fixtures::image_dir dir;
    const QString disk = dir.sparse(QStringLiteral("disk.img"), 256 << 20);
    // Two MBR entries: a partition of 131072 sectors from sector 2048 that gets a FAT32 volume,
    // then one filling the rest that is never formatted.
    ASSERT_TRUE(dir.partition(disk, QStringLiteral("dos"), QStringLiteral("2048,131072,c\n,,7\n")));
    ASSERT_TRUE(dir.place(disk, dir.fat(QStringLiteral("p1.img"), 64 << 20, 32, 0, QStringLiteral("CARD")), 2048 * 512));

    const auto r = run_cli({QStringLiteral("devices"), QStringLiteral("--json"), QStringLiteral("--image"), disk});
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    const QJsonArray drives = doc[QStringLiteral("drives")].toArray();
    ASSERT_FALSE(drives.isEmpty());
    const QJsonObject drive = drives[0].toObject();
    EXPECT_EQ(drive[QStringLiteral("index")].toInt(), 0);
    EXPECT_EQ(drive[QStringLiteral("path")].toString(), disk);
    EXPECT_EQ(drive[QStringLiteral("size")].toInteger(), 256 << 20);
    EXPECT_EQ(drive[QStringLiteral("bytes_per_sector")].toInt(), 512);
    // For 256 MiB these are 255 heads and 63 sectors per track, giving 268435456 / (255*63*512),
    // about 32.6, so 32 whole cylinders.
    EXPECT_EQ(drive[QStringLiteral("tracks_per_cylinder")].toInt(), 255);
    EXPECT_EQ(drive[QStringLiteral("sectors_per_track")].toInt(), 63);
    EXPECT_EQ(drive[QStringLiteral("cylinders")].toInt(), 32);

    // Only volumes on disk 0, the attached image, are kept, so volumes from other drives listed on
    // the machine do not change the count.
    std::vector<QJsonObject> mine;
    for (const auto& v : doc[QStringLiteral("volumes")].toArray())
        if (v.toObject()[QStringLiteral("disk_number")].toInt() == 0) mine.push_back(v.toObject());
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0][QStringLiteral("file_system")].toString(), QStringLiteral("FAT32"));
    EXPECT_EQ(mine[0][QStringLiteral("label")].toString(), QStringLiteral("CARD"));
    EXPECT_EQ(mine[0][QStringLiteral("start_sector")].toInteger(), 2048);
    EXPECT_EQ(mine[1][QStringLiteral("file_system")].toString(), QString());  // never formatted
    EXPECT_EQ(mine[1][QStringLiteral("partition_number")].toInt(), 2);
    for (const char* key : {"device_name", "volume_name", "label", "file_system", "path", "total_bytes",
                            "free_bytes", "partition_number", "disk_number", "start_sector"})
        EXPECT_TRUE(mine[0].contains(QString::fromLatin1(key))) << key;
}

TEST(CliDevices, BadImagesFailWithOneClearLine) {
    fixtures::image_dir dir;
    const QString unreadable = dir.sparse(QStringLiteral("locked.img"), 1 << 20);
    // Clearing every permission bit makes the file unreadable for anyone but root.
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    const bool root = ::geteuid() == 0;  // root reads files whatever their mode
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {dir.path(QStringLiteral("missing.img")), "no such file"},
        {dir.path(QString()), "is a folder"},
        {dir.sparse(QStringLiteral("empty.img"), 0), "not a disk image"},
        {unreadable, root ? nullptr : "permission denied"},
    };
    // Cases with no reason are skipped, which drops the permission case when running as root.
    for (const auto& c : cases) {
        if (!c.reason) continue;
        const auto r = run_cli({QStringLiteral("devices"), QStringLiteral("--image"), c.path});
        EXPECT_EQ(r.exit_code, 1) << c.reason;
        // For each bad path the test requires exit code 1, a single stderr line containing the
        // reason, and empty stdout.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.reason)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(CliUsage, UsageErrorsExitWithTwo) {
    const QStringList cases[] = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("devices"), QStringLiteral("--bogus")},
        {QStringLiteral("devices"), QStringLiteral("extra")},
        {QStringLiteral("scan"), QStringLiteral("image.img")},
        {QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("zip"), QStringLiteral("image.img")},
        {QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"), QStringLiteral("--save"),
         QStringLiteral("x.sav"), QStringLiteral("image.img")},
    };
    // The test expects each argument list to be rejected. Each runs in the build directory, and
    // any exit other than 2 fails with the command line and stderr shown.
    for (const auto& args : cases) {
        const auto r = run_cli(args);
        EXPECT_EQ(r.exit_code, 2) << args.join(u' ').toStdString() << ": " << r.err.constData();
    }
    // Asking for help is not a usage error, so it must exit 0.
    EXPECT_EQ(run_cli({QStringLiteral("--help")}).exit_code, 0);
}

}  // namespace
