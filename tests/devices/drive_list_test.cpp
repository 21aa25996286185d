/*
 * Checks enumerate_physical_drives, which rebuilds the global drive_list from the catalog that
 * each test's fake_catalog installs for that test's scope. The list starts with a header entry
 * that has an empty path, zero size and no geometry. Drives follow in number order from 0 up to
 * the first missing number, at most ten. Each call replaces the whole list, and an entry copied
 * out of it keeps a readable geometry after a rebuild.
 */
#include <gtest/gtest.h>

#include "devices/drive_list.h"
#include "fake_catalog.h"

namespace {

// A zero-filled memory device of the given size; only its size and geometry matter to these tests.
std::shared_ptr<platform::Device> disk(uint64_t bytes) {
    return std::make_shared<platform::MemoryDevice>(QByteArray(static_cast<qsizetype>(bytes), '\0'));
}

// The header's empty path is collected too, so expected lists begin with an empty QString.
QStringList paths() {
    QStringList out;
    for (const auto& d : drive_list) out << d.path;
    return out;
}

TEST(DriveList, HeaderThenDrivesInOrder) {
    fixtures::fake_catalog fake;
    fake.add_drive(0, disk(1 << 20));
    fake.add_drive(1, disk(2 << 20));
    EXPECT_EQ(enumerate_physical_drives(), 0);
    ASSERT_EQ(drive_list.size(), 3u);
    EXPECT_TRUE(drive_list[0].path.isEmpty());
    EXPECT_EQ(drive_list[0].size, 0u);
    EXPECT_EQ(drive_list[0].geometry, nullptr);
    EXPECT_EQ(drive_list[1].path, QStringLiteral("/dev/fake0"));
    EXPECT_EQ(drive_list[2].size, 2u << 20);
    ASSERT_NE(drive_list[2].geometry, nullptr);
    EXPECT_EQ(drive_list[2].geometry->bytes_per_sector, 512u);
}

// Drive 1 is missing, so drives 2 and 3 behind the gap are never reached.
TEST(DriveList, AGapEndsTheList) {
    fixtures::fake_catalog fake;
    fake.add_drive(0, disk(4096));
    fake.add_drive(2, disk(4096));
    fake.add_drive(3, disk(4096));
    enumerate_physical_drives();
    EXPECT_EQ(paths(), (QStringList{QString(), QStringLiteral("/dev/fake0")}));
}

TEST(DriveList, NoDriveGivesOnlyTheHeader) {
    fixtures::fake_catalog fake;
    enumerate_physical_drives();
    EXPECT_EQ(drive_list.size(), 1u);
}

// Twelve drives answer, but only 0 through 9 follow the header, eleven entries in all.
TEST(DriveList, AtMostTenDrives) {
    fixtures::fake_catalog fake;
    for (int n = 0; n < 12; ++n) fake.add_drive(n, disk(4096));
    enumerate_physical_drives();
    EXPECT_EQ(drive_list.size(), 11u);
    EXPECT_EQ(drive_list.back().path, QStringLiteral("/dev/fake9"));
}

TEST(DriveList, RefreshReplacesTheList) {
    fixtures::fake_catalog fake;
    fake.add_drive(0, disk(4096));
    fake.add_drive(1, disk(8192));
    enumerate_physical_drives();
    const QStringList first = paths();
    enumerate_physical_drives();
    EXPECT_EQ(paths(), first);
    fake.drives.erase(1);
    enumerate_physical_drives();
    EXPECT_EQ(paths(), (QStringList{QString(), QStringLiteral("/dev/fake0")}));
}

TEST(DriveList, CopiesKeepTheirGeometryAfterARebuild) {
    fixtures::fake_catalog fake;
    fake.add_drive(0, disk(4096));
    enumerate_physical_drives();
    const drive_item_s copy = drive_list[1];
    fake.drives.clear();
    enumerate_physical_drives();
    ASSERT_NE(copy.geometry, nullptr);
    EXPECT_EQ(copy.geometry->tracks_per_cylinder, 255u);
}

TEST(DefaultGeometry, WholeCylindersOfTheUsualTranslation) {
    // 512-byte sectors, 63 sectors per track, 255 heads, 1000 cylinders.
    const uint64_t bytes = uint64_t{512} * 63 * 255 * 1000;
    // 8225280000 bytes fill exactly 1000 cylinders of 8225280 bytes; the extra 4096 bytes are less
    // than a cylinder, so they are dropped rather than rounded up to 1001.
    const auto g = platform::default_geometry(bytes + 4096, 512);
    EXPECT_EQ(g.cylinders, 1000);
    EXPECT_EQ(uint64_t{g.bytes_per_sector} * g.sectors_per_track * g.tracks_per_cylinder * g.cylinders,
              8225280000u);
}

}  // namespace
