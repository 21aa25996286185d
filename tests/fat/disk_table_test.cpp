/*
 * Checks the disk table. disk_table_init and disk_table_rescan open catalog drives from 0 up to
 * the first gap and return how many they opened. disk_read_sectors answers with kDiskReadOk,
 * kDiskTooLarge, kDiskReadError or kDiskNotReady, counting sectors and its 128-sector limit in
 * each drive's own sector size. For image devices that size can be adopted through
 * disk_use_sector_size until the next disk_prepare. Each test owns a fake_catalog, and TearDown
 * shuts the table down so the next test starts with nothing open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>
#include <thread>

#include "../devices/fake_catalog.h"
#include "fat/disk_table.h"

namespace {

using namespace std::chrono_literals;

// The first byte of each sector holds its sector number truncated to eight bits, so a read shows
// where it came from: sector 7 reads back 7, and sector 299 would read back 43.
std::shared_ptr<platform::MemoryDevice> numbered_disk(int sectors, uint32_t sector_size = 512) {
    QByteArray bytes(sectors * static_cast<int>(sector_size), '\0');
    for (int s = 0; s < sectors; ++s)
        bytes[s * static_cast<int>(sector_size)] = static_cast<char>(s);
    return std::make_shared<platform::MemoryDevice>(bytes, sector_size);
}

// A disk larger than 2 TiB that remembers where it was read.
class huge_disk final : public platform::Device {
public:
    huge_disk() : Device(QStringLiteral("huge")) {}
    uint64_t size() const override { return uint64_t{3} << 40; }
    uint32_t sector_size() const override { return 512; }
    uint64_t last_offset = 0;

protected:
    platform::io_error do_read(uint64_t offset, void* buffer, size_t length) override {
        last_offset = offset;
        std::memset(buffer, 0xAB, length);
        return {};
    }
};

class DiskTable : public ::testing::Test {
protected:
    // Shutting down after every test stops drives opened by one test from answering in the next.
    void TearDown() override { disk_table_shutdown(); }
    fixtures::fake_catalog fake;
};

TEST_F(DiskTable, OpensDrivesUpToTheFirstGap) {
    fake.add_drive(0, numbered_disk(8));
    fake.add_drive(2, numbered_disk(8));
    // What it opened goes to the listener, one whole line per drive, never to a stream.
    QStringList lines;
    // The listener captures a local list, so it is cleared again before that list goes out of
    // scope.
    disk_table_set_diagnostics([&lines](const QString& line) { lines << line; });
    EXPECT_EQ(disk_table_init(), 1);
    disk_table_set_diagnostics(nullptr);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Disk# 0 <== "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" bytes * 8 sectors)"))) << lines[0].toStdString();
    uint8_t sector[512];
    EXPECT_EQ(disk_read_sectors(0, sector, 3, 1), kDiskReadOk);
    EXPECT_EQ(sector[0], 3);
    EXPECT_EQ(disk_read_sectors(1, sector, 0, 1), kDiskNotReady);
    EXPECT_EQ(disk_read_sectors(2, sector, 0, 1), kDiskNotReady);
}

TEST_F(DiskTable, ReadResultCodes) {
    fake.add_drive(0, numbered_disk(300));
    ASSERT_EQ(disk_table_init(), 1);
    // Room for 129 sectors, the largest count asked for below.
    std::vector<uint8_t> buffer(129 * 512);
    struct {
        uint64_t first;
        uint8_t count;
        int expected;
    } cases[] = {
        {0, 128, kDiskReadOk},     // exactly the bounce buffer
        {0, 129, kDiskTooLarge},   // one sector more
        {299, 1, kDiskReadOk},     // the last sector
        {299, 2, kDiskReadError},  // runs off the end
        {300, 1, kDiskReadError},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disk_read_sectors(0, buffer.data(), c.first, c.count), c.expected)
            << "first " << c.first << " count " << int{c.count};
}

TEST_F(DiskTable, UnreadableSectorIsAReadError) {
    auto disk = numbered_disk(16);
    // Only sector 5 is unreadable: a request for sectors 4 and 5 fails as a whole, while 6 through
    // 9 read normally.
    disk->add_bad_range(5 * 512, 512);
    fake.add_drive(0, disk);
    ASSERT_EQ(disk_table_init(), 1);
    uint8_t buffer[4 * 512];
    EXPECT_EQ(disk_read_sectors(0, buffer, 4, 2), kDiskReadError);
    EXPECT_EQ(disk_read_sectors(0, buffer, 6, 4), kDiskReadOk);
}

TEST_F(DiskTable, ServesEveryLogicalSectorSize) {
    struct {
        uint32_t sector_size;
        bool served;
    } cases[] = {{256, false}, {512, true}, {1024, true}, {2048, true}, {4096, true}, {8192, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sector_size);
        // Adding drive 0 again replaces the previous row's device, and the rescan reopens it with
        // the new sector size.
        fake.add_drive(0, numbered_disk(300, c.sector_size));
        ASSERT_EQ(disk_table_rescan(), 1);
        EXPECT_EQ(disk_sector_size(0), c.sector_size);
        std::vector<uint8_t> buffer(129 * size_t{c.sector_size});
        if (!c.served) {
            // 256 and 8192 are not served, so the drive is listed but answers not ready both to
            // reads and to prepare.
            EXPECT_EQ(disk_read_sectors(0, buffer.data(), 0, 1), kDiskNotReady);
            EXPECT_EQ(disk_prepare(0) & kDiskStatusNotReady, kDiskStatusNotReady);
            continue;
        }
        EXPECT_EQ(disk_prepare(0), 0);
        EXPECT_EQ(disk_sector_count(0), 300u);
        // Sector numbers and the 128-sector limit are in the drive's own sectors.
        ASSERT_EQ(disk_read_sectors(0, buffer.data(), 7, 2), kDiskReadOk);
        EXPECT_EQ(buffer[0], 7);
        // buffer[sector_size] is the first byte of the second sector read, which is sector 8.
        EXPECT_EQ(buffer[c.sector_size], 8);
        EXPECT_EQ(disk_read_sectors(0, buffer.data(), 0, 128), kDiskReadOk);
        EXPECT_EQ(disk_read_sectors(0, buffer.data(), 0, 129), kDiskTooLarge);
        EXPECT_EQ(disk_read_sectors(0, buffer.data(), 299, 2), kDiskReadError);
        // A device that knows its sector size keeps it.
        EXPECT_FALSE(disk_use_sector_size(0, c.sector_size == 512 ? 4096 : 512));
        EXPECT_TRUE(disk_use_sector_size(0, c.sector_size));
    }
}

// An image file's sectors are whatever its file system says; reading goes on in the
// adopted size until the next probe.
TEST_F(DiskTable, ImageFileTakesTheSectorSizeItIsGiven) {
    // Reports 512-byte sectors but says it does not know its sector size; reads copy straight from
    // its bytes.
    class image_file final : public platform::Device {
    public:
        explicit image_file(QByteArray bytes) : Device(QStringLiteral("image")), bytes_(std::move(bytes)) {}
        uint64_t size() const override { return static_cast<uint64_t>(bytes_.size()); }
        uint32_t sector_size() const override { return 512; }
        bool sector_size_known() const override { return false; }

    protected:
        platform::io_error do_read(uint64_t offset, void* buffer, size_t length) override {
            std::memcpy(buffer, bytes_.constData() + offset, length);
            return {};
        }

    private:
        QByteArray bytes_;
    };
    // 16 sectors of 4096 bytes, 65536 bytes in all, which the table first counts as 128 sectors of
    // 512.
    auto numbered = numbered_disk(16, 4096);
    fake.add_drive(0, std::make_shared<image_file>(numbered->bytes()));
    ASSERT_EQ(disk_table_init(), 1);
    EXPECT_FALSE(disk_sector_size_fixed(0));
    EXPECT_EQ(disk_sector_count(0), 128u);
    // 3000 is refused; once 4096 is taken the count becomes 65536 / 4096 = 16, and sector 5 starts
    // at byte 20480.
    EXPECT_FALSE(disk_use_sector_size(0, 3000));
    ASSERT_TRUE(disk_use_sector_size(0, 4096));
    EXPECT_EQ(disk_sector_count(0), 16u);
    std::vector<uint8_t> buffer(4096);
    ASSERT_EQ(disk_read_sectors(0, buffer.data(), 5, 1), kDiskReadOk);
    EXPECT_EQ(buffer[0], 5);
    // Prepare drops the adopted size, so the device's own 512 applies again.
    EXPECT_EQ(disk_prepare(0), 0);
    EXPECT_EQ(disk_sector_size(0), 512u);
}

TEST_F(DiskTable, SectorNumbersBeyondTwoTerabytesDoNotWrap) {
    auto disk = std::make_shared<huge_disk>();
    fake.add_drive(0, disk);
    ASSERT_EQ(disk_table_init(), 1);
    EXPECT_EQ(disk_sector_count(0), (uint64_t{3} << 40) / 512);
    uint8_t buffer[512];
    // Sector 2^32 + 7 must reach byte offset 2199023259136; a 32-bit sector number would wrap to
    // sector 7 and offset 3584.
    const uint64_t sector = (uint64_t{1} << 32) + 7;
    ASSERT_EQ(disk_read_sectors(0, buffer, sector, 1), kDiskReadOk);
    EXPECT_EQ(disk->last_offset, sector * 512);
}

TEST_F(DiskTable, RemovedMediaIsNoticedWithoutARead) {
    fake.add_drive(0, numbered_disk(8));
    auto stick = numbered_disk(8);
    fake.add_drive(1, stick);
    ASSERT_EQ(disk_table_init(), 2);
    uint8_t buffer[512];
    ASSERT_EQ(disk_read_sectors(1, buffer, 0, 1), kDiskReadOk);
    stick->set_media_present(false);
    bool noticed = false;
    // Polls up to 50 times at 50 ms, 2.5 seconds in all, for the table to report the medium gone.
    for (int i = 0; i < 50 && !noticed; ++i) {
        std::this_thread::sleep_for(50ms);
        noticed = disk_read_sectors(1, buffer, 0, 1) == kDiskNotReady;
    }
    EXPECT_TRUE(noticed);
    // Putting the medium back is seen at the next prepare, as a mount does.
    stick->set_media_present(true);
    EXPECT_EQ(disk_prepare(1), 0);
    EXPECT_EQ(disk_read_sectors(1, buffer, 0, 1), kDiskReadOk);
}

TEST_F(DiskTable, RescanReopensTheTable) {
    fake.add_drive(0, numbered_disk(8));
    ASSERT_EQ(disk_table_init(), 1);
    // Drive 1 is added only after init, so only the rescan can find it.
    fake.add_drive(1, numbered_disk(8));
    EXPECT_EQ(disk_table_rescan(), 2);
    uint8_t buffer[512];
    EXPECT_EQ(disk_read_sectors(1, buffer, 2, 1), kDiskReadOk);
    EXPECT_EQ(buffer[0], 2);
}

TEST_F(DiskTable, MapVolumeWithOrWithoutTrailingSeparator) {
    auto v = fixtures::make_volume(QStringLiteral("/dev/sdb1"), QString(),
                                   platform::drive_type::removable, 1, 1);
    v.start_offset = uint64_t{5000000000} * 512;  // beyond 32-bit sector numbers
    fake.volume_walk = std::vector{v};
    // Both spellings must resolve to the volume whose name make_volume built with a trailing
    // separator, /dev/sdb1/.
    for (const QString& path : {QStringLiteral("/dev/sdb1/"), QStringLiteral("/dev/sdb1")}) {
        // Cleared each time so a mapping left by the first path cannot satisfy the check for the
        // second.
        volume_map[0] = {};
        ASSERT_EQ(map_volume(path), 0) << path.toStdString();
        EXPECT_EQ(volume_map[0].drive, 1);
        EXPECT_EQ(volume_map[0].partition, 1);
        EXPECT_EQ(volume_map[0].start_offset, uint64_t{5000000000} * 512);
    }
    volume_map[0] = {7, 7, 7};
    EXPECT_EQ(map_volume(QStringLiteral("/dev/nothing")), -1);
    EXPECT_EQ(volume_map[0].drive, 7);  // unchanged on failure
}

}  // namespace
