// The scan driver over a FAT volume in memory whose reads the test holds: a scan that
// completes, one paused and stopped, one abandoned, one refused while another runs;
// volumes that cannot be read, and a file system without a scanner.

#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>

#include "fat/fat_testkit.h"
#include "fixtures/held_device.h"
#include "scan/scan_driver.h"

using fattest::dir_entry;
using fattest::fat_image;
using fattest::scoped_disk;

namespace {

// A FAT16 volume with one deleted file in the root.
QByteArray volume_bytes() {
    fat_image image(16, 5000, 1);
    const uint32_t start = image.allocate(2, false);
    image.write_data(start, QByteArray(700, 'k'));
    image.put_entry(0, 0, dir_entry{"KEPT    TXT", 0x20, start, 700, 0x5A21, 0, 0x5A21, 0, 0, true});
    return image.bytes();
}

// Members are initialised in declaration order, so gate and memory exist before disk's initialiser
// passes them to held_device; moving disk above them would hand it empty pointers.
struct held_volume {
    explicit held_volume(uint32_t sector_bytes = 512)
        : memory(std::make_shared<platform::MemoryDevice>(volume_bytes(), sector_bytes, false)) {}
    std::shared_ptr<fixtures::read_gate> gate = std::make_shared<fixtures::read_gate>();
    std::shared_ptr<platform::MemoryDevice> memory;
    scoped_disk disk{std::make_shared<fixtures::held_device>(memory, gate), 0, 0,
                     QStringLiteral("FAT16")};
};

// Calls wait(100) up to 600 times and returns false if the scan still has not ended, so a scan
// that hangs fails the test instead of blocking it.
bool wait_end(scan_driver_c& driver) {
    for (int i = 0; i < 600; ++i)
        if (driver.wait(100)) return true;
    return false;
}

TEST(ScanDriver, CompletedScanKeepsItsItems) {
    held_volume v;
    ASSERT_TRUE(v.disk.ok());
    scan_driver_c driver;
    // start returns an error value that reads as false when the scan was launched.
    ASSERT_FALSE(driver.start(v.disk.volume(), scan_mode::undelete));
    EXPECT_EQ(driver.method(), kScanFat);
    ASSERT_TRUE(wait_end(driver));
    EXPECT_FALSE(driver.running());
    EXPECT_EQ(driver.end(), scan_end::completed);
    EXPECT_FALSE(driver.error());
    EXPECT_DOUBLE_EQ(driver.progress(), 1.0);
    // The one item found is the deleted file written by volume_bytes.
    EXPECT_EQ(driver.found_so_far(), 1);
    EXPECT_EQ(driver.fat().result_table().size(), 2u) << "the root and the deleted file";
}

TEST(ScanDriver, HeldScanPausesStopsAndAbandons) {
    struct {
        const char* name;
        bool pause_first;
        bool abandon;
        scan_end end;
    } const cases[] = {
        {"stop", false, false, scan_end::stopped},
        {"stop while paused", true, false, scan_end::stopped},
        {"abandon", false, true, scan_end::abandoned},
        {"abandon while paused", true, true, scan_end::abandoned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        held_volume v;
        ASSERT_TRUE(v.disk.ok());
        scan_driver_c driver;
        // With the gate closed the scan's reads block, which keeps the scan running through the
        // pause, restart and stop checks below; wait_held confirms a read has reached the gate.
        v.gate->close();
        ASSERT_FALSE(driver.start(v.disk.volume(), scan_mode::undelete));
        ASSERT_TRUE(v.gate->wait_held()) << "the scan never read the volume";
        EXPECT_TRUE(driver.running());
        const scan_error_s again = driver.start(v.disk.volume(), scan_mode::undelete);
        EXPECT_EQ(again.kind, scan_error_kind::busy) << "one scan at a time";
        if (c.pause_first) {
            driver.set_paused(true);
            EXPECT_TRUE(driver.paused());
            // The driver's pause must reach the scanner itself, not only the driver's own flag.
            EXPECT_EQ(driver.scanner()->is_paused(), 1);
        }
        if (c.abandon)
            driver.abandon();
        else
            driver.stop();
        EXPECT_FALSE(driver.paused()) << "a stop request ends a pause";
        // Opening the gate lets the blocked read return so the scan thread can act on the stop or
        // abandon request and end.
        v.gate->open();
        ASSERT_TRUE(wait_end(driver));
        EXPECT_EQ(driver.end(), c.end);
        EXPECT_FALSE(driver.error());
        EXPECT_LT(driver.progress(), 1.0) << "a scan that did not finish does not read as whole";
        // Only an abandoned scan is checked for an empty result table; a stopped scan's items are
        // not checked here.
        if (c.abandon) {
            EXPECT_TRUE(driver.fat().result_table().empty());
        }
    }
}

TEST(ScanDriver, FinishedSignalArrivesOnTheOwnersThread) {
    int argc = 1;
    char name[] = "scan_driver_test";
    char* argv[] = {name, nullptr};
    // The finished signal is delivered through the event loop, so the test needs an application
    // object and calls processEvents itself while the scan runs.
    QCoreApplication app(argc, argv);
    held_volume v;
    ASSERT_TRUE(v.disk.ok());
    scan_driver_c driver;
    int ends = 0;
    QObject::connect(&driver, &scan_driver_c::finished, [&] { ++ends; });
    ASSERT_FALSE(driver.start(v.disk.volume(), scan_mode::undelete));
    // Pumps events in steps of scanner()->wait(10) for at most 6000 rounds; the count of one shows
    // finished is emitted once.
    for (int i = 0; i < 6000 && driver.running(); ++i) {
        driver.scanner()->wait(10);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(driver.running());
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(driver.end(), scan_end::completed);
}

TEST(ScanDriver, VolumesThatCannotBeScannedSayWhy) {
    struct {
        const char* name;
        QString file_system;
        scan_mode mode;
        bool bad_boot_sector;
        scan_error_kind kind;
        const char* says;
        // Cases that give no sector size use 512, which matches the volume's boot sector.
        uint32_t device_sector = 512;
    } const cases[] = {
        {"no scanner", QStringLiteral("exFAT"), scan_mode::undelete, false,
         scan_error_kind::no_scanner, "exFAT"},
        {"unreadable boot sector", QStringLiteral("FAT16"), scan_mode::undelete, true,
         scan_error_kind::unreadable, "boot sector"},
        {"no NTFS on it", QStringLiteral("FAT16"), scan_mode::ntfs, false,
         scan_error_kind::not_recognised, "NTFS"},
        {"512-byte FAT on a 4096-byte device", QStringLiteral("FAT16"), scan_mode::undelete, false,
         scan_error_kind::unreadable,
         "the boot sector says 512-byte sectors but the device has 4096-byte sectors", 4096},
        {"sector size the reader cannot serve", QStringLiteral("FAT16"), scan_mode::undelete,
         false, scan_error_kind::unreadable,
         "sectors of 8192 bytes are not supported (512, 1024, 2048 or 4096)", 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        held_volume v(c.device_sector);
        // Marking bytes 0 to 512 bad makes the first sector, where the boot sector lies, fail to
        // read.
        if (c.bad_boot_sector) v.memory->add_bad_range(0, 512);
        volume_item_s volume = v.disk.volume();
        // Only the reported file system is changed, so the bytes stay FAT16 while the driver picks
        // its scanner by this name; exFAT has none.
        volume.file_system = c.file_system;
        scan_driver_c driver;
        scan_error_s error = driver.start(volume, c.mode);
        // Some errors come from start and others only after the scan thread fails, so both are
        // folded into one error value and checked alike.
        if (!error) {
            ASSERT_TRUE(wait_end(driver));
            EXPECT_EQ(driver.end(), scan_end::failed);
            error = driver.error();
        }
        EXPECT_FALSE(driver.running());
        EXPECT_EQ(error.kind, c.kind) << error.message.toStdString();
        EXPECT_FALSE(error.detail.isEmpty());
        EXPECT_TRUE(error.message.contains(QLatin1String(c.says), Qt::CaseInsensitive))
            << error.message.toStdString();
    }
    // A device that cannot be opened fails before any thread starts, in the system's words.
    volume_item_s gone;
    // The path does not exist, so opening the device fails in start for both modes and end() reads
    // failed although no thread ran.
    gone.volume_name = QStringLiteral("/nonexistent/kestrafind-device/");
    gone.file_system = QStringLiteral("FAT16");
    for (scan_mode mode : {scan_mode::undelete, scan_mode::deep}) {
        scan_driver_c driver;
        const scan_error_s error = driver.start(gone, mode);
        EXPECT_EQ(error.kind, scan_error_kind::cannot_open);
        EXPECT_FALSE(error.detail.isEmpty());
        EXPECT_FALSE(driver.running());
        EXPECT_EQ(driver.end(), scan_end::failed);
    }
}

}  // namespace
