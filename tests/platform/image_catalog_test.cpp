/*
 * Tests disk images as the program catalogues them: attaching an image so it joins the drive and
 * volume lists, probing an image's volumes directly, reading free space from unmounted FAT and
 * NTFS volumes, and naming file systems. fixtures::image_dir builds the images in a temporary
 * folder, partitioning, formatting and placing volumes with outside tools. Tests whose tools are
 * missing are skipped. Attached images are global state, so the fixture detaches all of them after
 * each test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>

#include "devices/drive_list.h"
#include "devices/volume_list.h"
#include "fixtures/images.h"
#include "platform/catalog.h"

namespace {

constexpr uint64_t MiB = 1 << 20;

class ImageCatalog : public ::testing::Test {
protected:
    // Without this, an image attached here would stay in the drive list of later tests.
    void TearDown() override { platform::detach_all_images(); }
    fixtures::image_dir dir;

    // Probes an image's volumes without attaching it. On failure it records the message and
    // returns an empty list, so later size checks fail rather than crash.
    std::vector<platform::volume_info_s> volumes_of(const QString& image) {
        platform::io_error error;
        auto v = platform::probe_image_volumes(image, &error);
        EXPECT_TRUE(v.has_value()) << error.message.toStdString();
        return v.value_or(std::vector<platform::volume_info_s>{});
    }
};

// The 8 GiB sparse disk gets two MBR partitions: 131072 sectors (64 MiB) at 2048, and 262144
// sectors (128 MiB) right after it at 2048 + 131072 = 133120. Each is filled by placing a
// formatted image at its byte offset. Once attached, the disk must sit at index 1 of the drive
// list, behind at least one other drive. Its two volumes must carry their file systems, labels,
// numbers and start sectors.
TEST_F(ImageCatalog, MbrDiskWithFat32AndNtfs) {
    if (!fixtures::have_tool(QStringLiteral("mkntfs"))) GTEST_SKIP() << "mkntfs missing";
    const QString disk = dir.sparse(QStringLiteral("disk.img"), 8ull << 30);
    ASSERT_TRUE(dir.partition(disk, QStringLiteral("dos"), QStringLiteral("2048,131072,c\n,262144,7\n")));
    const QString fat = dir.fat(QStringLiteral("p1.img"), 64 * MiB, 32, 0, QStringLiteral("PHOTOS"));
    const QString ntfs = dir.ntfs(QStringLiteral("p2.img"), 128 * MiB, 0, QStringLiteral("Data"));
    ASSERT_FALSE(fat.isEmpty());
    ASSERT_FALSE(ntfs.isEmpty());
    ASSERT_TRUE(dir.place(disk, fat, 2048 * 512));
    ASSERT_TRUE(dir.place(disk, ntfs, 133120 * 512));

    ASSERT_FALSE(platform::attach_image(disk));
    enumerate_physical_drives();
    ASSERT_GE(drive_list.size(), 2u);
    EXPECT_EQ(drive_list[1].path, disk);
    EXPECT_EQ(drive_list[1].size, 8ull << 30);

    enumerate_volumes();
    std::vector<volume_item_s> mine;
    for (const auto& v : volume_list)
        if (v.disk_number == 0 && !v.device_name.isEmpty()) mine.push_back(v);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].file_system, QStringLiteral("FAT32"));
    EXPECT_EQ(mine[0].label, QStringLiteral("PHOTOS"));
    EXPECT_EQ(mine[0].partition_number, 1);
    EXPECT_EQ(volume_start_sector(mine[0]), 2048u);
    EXPECT_EQ(mine[0].total_bytes, 64 * MiB);
    EXPECT_EQ(mine[1].file_system, QStringLiteral("NTFS"));
    EXPECT_EQ(mine[1].partition_number, 2);
    EXPECT_EQ(volume_start_sector(mine[1]), 133120u);
    EXPECT_TRUE(mine[1].volume_name.endsWith(u'/'));

    // The volume name without its separator opens exactly the partition.
    platform::io_error error;
    // Dropping the trailing '/' gives a path that opens just the second partition, 128 MiB long,
    // whose bytes from offset 3 hold the NTFS OEM name.
    auto part = platform::open_device(mine[1].volume_name.chopped(1), platform::open_mode::read_only, &error);
    ASSERT_NE(part, nullptr) << error.message.toStdString();
    EXPECT_EQ(part->size(), 262144u * 512);
    char oem[8];
    ASSERT_FALSE(part->read_at(3, oem, 8));
    EXPECT_EQ(QByteArray(oem, 8), QByteArray("NTFS    "));
}

// Only the first of the two 10 MiB GPT partitions is formatted, as FAT16, which is shown as "FAT";
// the second is listed at its full length with an empty file-system name.
TEST_F(ImageCatalog, GptPartitionsAndADamagedOne) {
    const QString disk = dir.sparse(QStringLiteral("gpt.img"), 64 * MiB);
    ASSERT_TRUE(dir.partition(disk, QStringLiteral("gpt"), QStringLiteral("2048,20480\n,20480\n")));
    const QString fat = dir.fat(QStringLiteral("p1.img"), 10 * MiB, 16);
    ASSERT_TRUE(dir.place(disk, fat, 2048 * 512));
    const auto vols = volumes_of(disk);
    ASSERT_EQ(vols.size(), 2u);
    EXPECT_EQ(vols[0].file_system, QStringLiteral("FAT"));
    EXPECT_EQ(vols[0].start_offset, 2048u * 512);
    // Partition 2 holds no file system: still a volume, for a deep scan.
    EXPECT_EQ(vols[1].partition_number, 2);
    EXPECT_TRUE(vols[1].file_system.isEmpty());
    EXPECT_EQ(vols[1].length, 20480u * 512);
}

// An image with no partition table, formatted or blank, is one volume numbered 0 at offset 0, and
// FAT12 and FAT16 both show as "FAT". The sizes grow with the FAT width: 4, 16 and 40 MiB.
TEST_F(ImageCatalog, BareAndBlankImagesAreOneVolume) {
    const struct {
        const char* name;
        int fat_bits;
        const char* file_system;
    } cases[] = {{"fat12.img", 12, "FAT"}, {"fat16.img", 16, "FAT"}, {"fat32.img", 32, "FAT32"}, {"blank.img", 0, ""}};
    for (const auto& c : cases) {
        const QString image = c.fat_bits ? dir.fat(QString::fromLatin1(c.name), (c.fat_bits == 32 ? 40 : c.fat_bits == 16 ? 16 : 4) * MiB, c.fat_bits)
                                         : dir.sparse(QString::fromLatin1(c.name), 4 * MiB);
        const auto vols = volumes_of(image);
        ASSERT_EQ(vols.size(), 1u) << c.name;
        EXPECT_EQ(vols[0].partition_number, 0) << c.name;
        EXPECT_EQ(vols[0].file_system, QString::fromLatin1(c.file_system)) << c.name;
        EXPECT_EQ(vols[0].start_offset, 0u);
    }
}

// Unmounted FAT volumes report the free space their allocation table records, as mtools
// counts it.
TEST_F(ImageCatalog, FatFreeSpaceMatchesMtools) {
    const struct {
        const char* name;
        int fat_bits;
        uint64_t bytes;
    } cases[] = {{"f12.img", 12, 4 * MiB}, {"f16.img", 16, 32 * MiB}, {"f32.img", 32, 40 * MiB}};
    for (const auto& c : cases) {
        const QString image = dir.fat(QString::fromLatin1(c.name), c.bytes, c.fat_bits);
        // A 300000-byte file makes free space differ from the empty volume's.
        ASSERT_TRUE(dir.fat_put(image, QStringLiteral("::/a.bin"), QByteArray(300000, 'a')));
        auto listing = fixtures::run(QStringLiteral("mdir"), {QStringLiteral("-i"), image, QStringLiteral("::")});
        ASSERT_TRUE(listing.has_value());
        // The last line of mdir's listing holds the free byte count before the word "bytes".
        // Spaces are removed so that a grouped number parses, and a result of 0 means the parse
        // failed.
        const QByteArray tail = listing->trimmed().split('\n').last();
        const uint64_t expected = QString::fromUtf8(tail.left(tail.indexOf("bytes")))
                                      .remove(u' ').toULongLong();
        ASSERT_GT(expected, 0u) << tail.constData();
        const auto vols = volumes_of(image);
        ASSERT_EQ(vols.size(), 1u);
        EXPECT_EQ(vols[0].free_bytes, expected) << c.name;
    }
}

// An unmounted NTFS volume in the volume list reports the free clusters of its $Bitmap,
// as ntfsinfo counts them.
TEST_F(ImageCatalog, NtfsFreeSpaceMatchesNtfsinfo) {
    if (!fixtures::have_tool(QStringLiteral("mkntfs")) || !fixtures::have_tool(QStringLiteral("ntfsinfo")))
        GTEST_SKIP() << "ntfs-3g tools missing";
    const QString image = dir.ntfs(QStringLiteral("n.img"), 64 * MiB);
    ASSERT_FALSE(image.isEmpty());
    auto info = fixtures::run(QStringLiteral("ntfsinfo"), {QStringLiteral("-m"), image});
    ASSERT_TRUE(info.has_value());
    // The values follow the 13- and 14-character labels, and only the first word after "Free
    // Clusters:" is the count. Their product is the free byte count the attached volume must
    // report.
    uint64_t cluster = 0, free_clusters = 0;
    for (const QByteArray& line : info->split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.startsWith("Cluster Size:")) cluster = t.mid(13).trimmed().toULongLong();
        if (t.startsWith("Free Clusters:")) free_clusters = t.mid(14).trimmed().split(' ').first().toULongLong();
    }
    ASSERT_GT(cluster * free_clusters, 0u) << info->constData();
    ASSERT_FALSE(platform::attach_image(image));
    enumerate_volumes();
    const auto it = std::find_if(volume_list.begin(), volume_list.end(),
                                 [](const volume_item_s& v) { return v.disk_number == 0 && !v.device_name.isEmpty(); });
    ASSERT_NE(it, volume_list.end());
    EXPECT_EQ(it->file_system, QStringLiteral("NTFS"));
    EXPECT_EQ(it->free_bytes, cluster * free_clusters);
}

// The partition runs 20480 sectors from sector 2048, up to 11 MiB. After the image is cut to 8
// MiB, the volume must end exactly at the image's end.
TEST_F(ImageCatalog, PartitionEntriesPastTheEndAreClipped) {
    const QString disk = dir.sparse(QStringLiteral("short.img"), 16 * MiB);
    ASSERT_TRUE(dir.partition(disk, QStringLiteral("dos"), QStringLiteral("2048,20480,c\n")));
    ASSERT_TRUE(QFile::resize(disk, 8 * MiB));  // the image was cut short
    const auto vols = volumes_of(disk);
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].start_offset + vols[0].length, 8 * MiB);
}

// A missing path gives ENOENT, dir.path with an empty name is expected to give EISDIR, and a
// zero-length image gives EINVAL. No refused image may stay in the attached list.
TEST_F(ImageCatalog, AttachRefusesWhatIsNoImage) {
    EXPECT_EQ(platform::attach_image(dir.path(QStringLiteral("missing"))).code, ENOENT);
    EXPECT_EQ(platform::attach_image(dir.path(QString())).code, EISDIR);
    const QString empty = dir.sparse(QStringLiteral("empty.img"), 0);
    EXPECT_EQ(platform::attach_image(empty).code, EINVAL);
    EXPECT_TRUE(platform::attached_images().isEmpty());
}

// The name depends on type and version together. vfat becomes FAT32 or FAT by its FAT width, the
// other types map to fixed names, and empty input gives an empty name.
TEST(FileSystemNames, WindowsNamesForTheCommonOnes) {
    const struct {
        const char* type;
        const char* version;
        const char* name;
    } cases[] = {{"vfat", "FAT32", "FAT32"}, {"vfat", "FAT16", "FAT"}, {"vfat", "FAT12", "FAT"},
                 {"ntfs", "", "NTFS"},       {"exfat", "1.0", "exFAT"}, {"ext4", "1.0", "EXT4"},
                 {"", "", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::file_system_display_name(QString::fromLatin1(c.type), QString::fromLatin1(c.version)),
                  QString::fromLatin1(c.name));
}

}  // namespace
