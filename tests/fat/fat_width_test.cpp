// The FAT width at the cluster-count boundaries, as every reader of a boot sector sees
// it: the probe (file system and free space, which it counts in the allocation table at
// that width) and the reader (mount type, and the allocation-table entries it decodes).
// Then a whole FAT16 volume of exactly 4085 clusters through the command-line tool.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "fat/disk_table.h"
#include "fat/fat_volume.h"
#include "fat_testkit.h"
#include "ondisk/fat.h"
#include "platform/catalog.h"

using fattest::dir_entry;
using fattest::fat_image;
using fattest::scoped_disk;

namespace {

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
    return b;
}

}  // namespace

TEST(FatWidth, EveryUserAgreesAtTheBoundaries) {
    struct row {
        uint32_t clusters;
        int bits;
    };
    const row rows[] = {{4084, 12}, {4085, 16}, {4086, 16}, {65524, 16}, {65525, 32}};
    QTemporaryDir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.clusters);
        fat_image image(r.bits, r.clusters);
        // A chain of three: the reader must decode each link at the volume's width.
        const uint32_t first = image.allocate(3);
        const uint32_t used = 3 + (r.bits == 32 ? 1 : 0);  // FAT32's root takes cluster 2

        const QString path = dir.filePath(QStringLiteral("w%1.img").arg(r.clusters));
        ASSERT_TRUE(write_file(path, image.bytes()));
        platform::io_error error;
        const auto volumes = platform::probe_image_volumes(path, &error);
        ASSERT_TRUE(volumes && volumes->size() == 1) << error.message.toStdString();
        EXPECT_EQ((*volumes)[0].file_system,
                  r.bits == 32 ? QStringLiteral("FAT32") : QStringLiteral("FAT"));
        EXPECT_EQ((*volumes)[0].free_bytes, uint64_t{r.clusters - used} * 512);

        scoped_disk disk(image.bytes());
        static fat_volume_s volume;
        fat_register_volume(0, nullptr);
        volume = fat_volume_s{};
        ASSERT_EQ(map_volume(disk.volume().volume_name), 0);
        fat_register_volume(0, &volume);
        std::u16string_view root = u"/";
        fat_volume_s* mounted = nullptr;
        ASSERT_EQ(fat_mount_for_path(&root, &mounted), kFatOk);
        EXPECT_EQ(volume.type, r.bits == 12 ? kFatType12 : r.bits == 16 ? kFatType16 : kFatType32);
        EXPECT_EQ(volume.cluster_limit, r.clusters + 2);
        EXPECT_EQ(fat_get_entry(&volume, first), first + 1);
        EXPECT_EQ(fat_get_entry(&volume, first + 1), first + 2);
        EXPECT_EQ(fat_get_entry(&volume, first + 2), image.end_of_chain());
        fat_register_volume(0, nullptr);
    }
}

// A FAT16 volume of exactly 4085 clusters (the smallest FAT16) with a deleted file of
// several clusters in a folder: `devices` calls it FAT, `scan` lists the file under its
// folder and recovers it byte for byte.
TEST(FatWidth, SmallestFat16ThroughTheCli) {
    fat_image image(16, 4085, 2);
    const uint32_t folder = image.allocate(1);
    image.put_entry(0, 0, dir_entry{"PHOTOS     ", kFatAttrDirectory, folder});
    image.put_entry(folder, 0, dir_entry{".          ", kFatAttrDirectory, folder});
    image.put_entry(folder, 1, dir_entry{"..         ", kFatAttrDirectory, 0});
    const QByteArray data = pattern(5000);  // five 1024-byte clusters
    const uint32_t file = image.allocate(5);
    image.write_data(file, data);
    dir_entry gone{"HOLIDAY JPG", 0x20, file, static_cast<uint32_t>(data.size())};
    gone.deleted = true;
    image.put_entry(folder, 2, gone);
    image.free_chain(file);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fat16.img"));
    ASSERT_TRUE(write_file(path, image.bytes()));
    auto run = [](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(QStringLiteral(KF_BINARY_DIR));
        p.start(QStringLiteral(KF_BINARY_DIR "/kestrafind-cli"), args);
        const bool done = p.waitForFinished(120000);
        return std::make_pair(done ? p.exitCode() : -1,
                              p.readAllStandardOutput() + p.readAllStandardError());
    };

    const auto [devices_code, devices_out] =
        run({QStringLiteral("devices"), QStringLiteral("--json"), QStringLiteral("--image"), path});
    ASSERT_EQ(devices_code, 0) << devices_out.toStdString();
    bool listed = false;
    for (const auto& v :
         QJsonDocument::fromJson(devices_out).object().value(QStringLiteral("volumes")).toArray())
        if (v.toObject().value(QStringLiteral("device_name")).toString().startsWith(path)) {
            listed = true;
            EXPECT_EQ(v.toObject().value(QStringLiteral("file_system")).toString(),
                      QStringLiteral("FAT"));
        }
    EXPECT_TRUE(listed) << devices_out.toStdString();

    const QString out = dir.filePath(QStringLiteral("out"));
    const auto [scan_code, scan_out] =
        run({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"),
             QStringLiteral("--json"), QStringLiteral("--recover"), out, path});
    ASSERT_EQ(scan_code, 0) << scan_out.toStdString();
    const qsizetype end = scan_out.lastIndexOf("\n}\n");
    ASSERT_GT(end, 0) << scan_out.toStdString();
    int found = 0;
    for (const auto& v : QJsonDocument::fromJson(scan_out.left(end + 2))
                             .object()
                             .value(QStringLiteral("items"))
                             .toArray()) {
        const QJsonObject item = v.toObject();
        if (item.value(QStringLiteral("directory")).toBool()) continue;
        ++found;
        EXPECT_TRUE(
            item.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/PHOTOS/")));
        EXPECT_TRUE(item.value(QStringLiteral("deleted")).toBool());
        EXPECT_EQ(item.value(QStringLiteral("size")).toInteger(), data.size());
    }
    EXPECT_EQ(found, 1) << scan_out.toStdString();
    // Recovered into the folder path it had.
    const QDir photos(out + QStringLiteral("/PHOTOS"));
    const QStringList files = photos.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << scan_out.toStdString();
    QFile recovered(photos.filePath(files[0]));
    ASSERT_TRUE(recovered.open(QIODevice::ReadOnly));
    EXPECT_EQ(recovered.readAll(), data);
}
