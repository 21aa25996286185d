// The search on disks made with the real tools: every kind it knows, with the table lost
// and with the main boot sector or superblock lost too.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "cli/cli_runner.h"
#include "fixtures/images.h"
#include "image_support.h"
#include "partition/partition_repair.h"

static void PrintTo(const partition_item_s& p, std::ostream* os) {
    *os << p.file_system.toStdString() << " type " << p.type << " " << p.start_sector << "-" << p.end_sector
        << " (" << p.sector_bytes << ")";
}

namespace {

using namespace pimage;

bool have_all() {
    for (const char* t : {"mkfs.fat", "mkfs.exfat", "mke2fs", "mkntfs"})
        if (!fixtures::have_tool(QString::fromLatin1(t))) return false;
    return true;
}

struct kind_case {
    volume_s volume;
    int type;
    uint64_t main_at;  // where the main boot sector or superblock lies, from the start
};

// One volume of each kind, with gaps between them. ext2 and ext3 get 1 KiB blocks (small
// volumes), so that their backup superblocks lie at block 8193 of each later group.
const std::vector<kind_case> kKinds = {
    {{fs::fat12, 2048, 16384}, 0x01, 0},     {{fs::fat16, 20480, 65536}, 0x0E, 0},
    {{fs::fat32, 88064, 131072}, 0x0C, 0},   {{fs::exfat, 221184, 65536}, 0x07, 0},
    {{fs::ext2, 288768, 32768}, 0x83, 2},    {{fs::ext3, 323584, 65536}, 0x83, 2},
    {{fs::ext4, 391168, 131072}, 0x83, 2},   {{fs::ntfs, 524288, 65536}, 0x07, 0},
};
constexpr uint64_t kDiskBytes = 300 << 20;

std::vector<partition_item_s> expected(bool with_backup_only) {
    std::vector<partition_item_s> out;
    for (const kind_case& k : kKinds) {
        // FAT12/16 keep no copy of their boot sector.
        if (with_backup_only && (k.volume.kind == fs::fat12 || k.volume.kind == fs::fat16)) continue;
        out.push_back({QString::fromLatin1(fs_name(k.volume.kind)), k.type, k.volume.start,
                       k.volume.start + k.volume.sectors - 1});
    }
    return out;
}

std::vector<partition_item_s> search(const QString& disk, uint64_t bytes) {
    partition_repair_c engine;
    EXPECT_EQ(engine.search(drive_item_s{disk, bytes, nullptr}), 0);
    EXPECT_EQ(engine.last_end(), partition_repair_c::search_end::completed);
    return engine.partitions();
}

std::vector<volume_s> volumes() {
    std::vector<volume_s> v;
    for (const kind_case& k : kKinds) v.push_back(k.volume);
    return v;
}

TEST(PartitionKinds, EveryKindIsFoundAtItsExactPlace) {
    if (!have_all()) GTEST_SKIP() << "a file-system tool is missing";
    fixtures::image_dir dir;
    const QString disk = make_disk(dir, QStringLiteral("kinds.img"), kDiskBytes, volumes());
    ASSERT_FALSE(disk.isEmpty());
    EXPECT_EQ(search(disk, kDiskBytes), expected(false));

    // Without their main boot sector or superblock, those with a copy are still found
    // where they begin; FAT12/16 have none.
    for (const kind_case& k : kKinds)
        ASSERT_TRUE(write_at(disk, (k.volume.start + k.main_at) * 512, QByteArray(512, '\0')));
    EXPECT_EQ(search(disk, kDiskBytes), expected(true));
}

TEST(PartitionKinds, VolumesInsideAFoundOneAreNotPartitions) {
    if (!have_all()) GTEST_SKIP() << "a file-system tool is missing";
    fixtures::image_dir dir;
    // A FAT32 holding a disk image with an NTFS and an ext4 in it, as a file.
    const QString inner = make_disk(dir, QStringLiteral("inner.img"), 40 << 20,
                                    {{fs::ntfs, 2048, 32768}, {fs::ext4, 36864, 32768}});
    ASSERT_FALSE(inner.isEmpty());
    const QString disk = make_disk(dir, QStringLiteral("outer.img"), 200 << 20, {{fs::fat32, 2048, 262144}});
    const QString fat = dir.path(QStringLiteral("fat.vol"));
    ASSERT_FALSE(make_volume(dir, {fs::fat32, 2048, 262144}, QStringLiteral("fat.vol")).isEmpty());
    QFile image(inner);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    ASSERT_TRUE(dir.fat_put(fat, QStringLiteral("::/DISK.IMG"), image.readAll()));
    ASSERT_TRUE(dir.place(disk, fat, 2048 * 512));
    EXPECT_EQ(search(disk, 200 << 20),
              (std::vector<partition_item_s>{{QStringLiteral("FAT32"), 0x0C, 2048, 2048 + 262144 - 1}}));
}

}  // namespace
