/*
 * Checks enumerate_volumes, which turns the catalog's volume walk into volume_list, the entries
 * shown after an empty header, and volume_info_list, the working records. Listed entries are
 * sorted, with unmounted volumes shown by device node ahead of mounted ones. Fixed volumes appear
 * only when may_read allows, and CD-ROM, remote, RAM-disk, unlocated and badly named volumes are
 * left out. A failed walk empties both lists and returns -1, and a repeated call rebuilds the
 * lists rather than appending to them.
 */
#include <gtest/gtest.h>

#include "devices/volume_list.h"
#include "fake_catalog.h"

namespace {

using platform::drive_type;
using fixtures::make_volume;

QStringList listed_paths() {
    QStringList out;
    for (const auto& v : volume_list) out << v.path;
    return out;
}

TEST(VolumeList, SortedByMountPathWithHeaderFirst) {
    fixtures::fake_catalog fake;
    // The walk hands the volumes over out of path order, so the expected list shows the sorting.
    fake.volume_walk = std::vector{
        make_volume(QStringLiteral("/dev/sdc1"), QStringLiteral("/media/usb"), drive_type::removable, 2, 1),
        make_volume(QStringLiteral("/dev/sda2"), QStringLiteral("/home"), drive_type::fixed, 0, 2),
        make_volume(QStringLiteral("/dev/sda1"), QStringLiteral("/"), drive_type::fixed, 0, 1),
    };
    ASSERT_EQ(enumerate_volumes(), 0);
    EXPECT_EQ(listed_paths(), (QStringList{QString(), QStringLiteral("/"), QStringLiteral("/home"),
                                           QStringLiteral("/media/usb")}));
    EXPECT_TRUE(volume_list[0].device_name.isEmpty());
}

TEST(VolumeList, FixedVolumesOnlyWhenTheProcessMayReadThem) {
    fixtures::fake_catalog fake;
    // may_read now answers false, so the fixed root volume drops out while the removable one
    // stays.
    fake.admin = false;
    fake.volume_walk = std::vector{
        make_volume(QStringLiteral("/dev/sda1"), QStringLiteral("/"), drive_type::fixed, 0, 1),
        make_volume(QStringLiteral("/dev/sdc1"), QStringLiteral("/media/usb"), drive_type::removable, 2, 1),
    };
    enumerate_volumes();
    EXPECT_EQ(listed_paths(), (QStringList{QString(), QStringLiteral("/media/usb")}));
}

TEST(VolumeList, SkipsWhatCannotBeScanned) {
    fixtures::fake_catalog fake;
    // A disk number of -1 leaves this volume with no drive to place it on.
    auto unlocated = make_volume(QStringLiteral("/dev/sdb1"), QStringLiteral("/b"), drive_type::fixed, -1, 1);
    auto bad_name = make_volume(QStringLiteral("/dev/sdd1"), QStringLiteral("/d"), drive_type::fixed, 3, 1);
    bad_name.volume_name = QStringLiteral("/dev/sdd1");  // no trailing separator
    fake.volume_walk = std::vector{
        make_volume(QStringLiteral("/dev/sr0"), QStringLiteral("/cdrom"), drive_type::cdrom, 1, 0),
        make_volume(QStringLiteral("server:/share"), QStringLiteral("/net"), drive_type::remote, 4, 0),
        make_volume(QStringLiteral("/dev/ram0"), QStringLiteral("/ram"), drive_type::ramdisk, 5, 0),
        unlocated,
        bad_name,
        make_volume(QStringLiteral("/dev/sda1"), QStringLiteral("/"), drive_type::fixed, 0, 1),
    };
    enumerate_volumes();
    EXPECT_EQ(listed_paths(), (QStringList{QString(), QStringLiteral("/")}));
    // The kept working records still include the unlocated volume.
    EXPECT_EQ(volume_info_list.size(), 3u);
}

TEST(VolumeList, UnmountedVolumesAreListedByDeviceNodeAndSortFirst) {
    fixtures::fake_catalog fake;
    auto blank = make_volume(QStringLiteral("/dev/sdb2"), QString(), drive_type::removable, 1, 2, QString());
    fake.volume_walk = std::vector{
        make_volume(QStringLiteral("/dev/sda1"), QStringLiteral("/"), drive_type::fixed, 0, 1),
        blank,
        make_volume(QStringLiteral("/dev/sdb1"), QString(), drive_type::removable, 1, 1),
    };
    enumerate_volumes();
    // As plain strings "/" would sort before "/dev/sdb1", so this order shows the device-node
    // entries are put first; the blank file system on sdb2 does not keep it out.
    EXPECT_EQ(listed_paths(), (QStringList{QString(), QStringLiteral("/dev/sdb1"),
                                           QStringLiteral("/dev/sdb2"), QStringLiteral("/")}));
    EXPECT_TRUE(volume_list[2].file_system.isEmpty());
}

TEST(VolumeList, WalkFailureLeavesBothListsEmpty) {
    fixtures::fake_catalog fake;
    fake.volume_walk = std::vector{make_volume(QStringLiteral("/dev/sda1"), QStringLiteral("/"), drive_type::fixed, 0, 1)};
    enumerate_volumes();
    // Resetting the optional makes volumes() report a failed walk right after the earlier call
    // filled both lists.
    fake.volume_walk.reset();
    EXPECT_EQ(enumerate_volumes(), -1);
    EXPECT_TRUE(volume_list.empty());
    EXPECT_TRUE(volume_info_list.empty());
}

TEST(VolumeList, RefreshNeverDuplicates) {
    fixtures::fake_catalog fake;
    fake.volume_walk = std::vector{make_volume(QStringLiteral("/dev/sda1"), QStringLiteral("/"), drive_type::fixed, 0, 1)};
    enumerate_volumes();
    enumerate_volumes();
    EXPECT_EQ(listed_paths(), (QStringList{QString(), QStringLiteral("/")}));
}

TEST(VolumeList, StartSectorComesFromTheCatalog) {
    fixtures::fake_catalog fake;
    fake.volume_walk = std::vector{make_volume(QStringLiteral("/dev/sda1"), QStringLiteral("/"), drive_type::fixed, 0, 1)};
    enumerate_volumes();
    // make_volume sets a start offset of 2048 * 512 = 1048576 bytes, which is sector 2048 in
    // 512-byte sectors.
    EXPECT_EQ(volume_start_sector(volume_list[1]), 2048u);
}

}  // namespace
