/*
 * Checks the partition search engine against simulated disks: first the boot-sector recognisers
 * and length rules, then whole searches over an in-memory sector_device, then threaded searches
 * over a real image file. Each search test builds a device and places boot sectors or whole
 * volumes with the ptest helpers. It then runs partition_repair_c over the device and compares the
 * finds, how the search ended and its progress. The search walks the drive in overlapping windows,
 * jumps past each volume it finds, and stops early on read errors or a stop request, so several
 * tests probe window edges, read counts and the finds kept after a failure.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <thread>

#include <QFile>
#include <QTemporaryDir>

#include "boot_bytes.h"
#include "partition/boot_sector.h"
#include "partition/partition_repair.h"

// Lets gtest print a partition_item_s as file system, type and sector range when a comparison of
// finds fails.
static void PrintTo(const partition_item_s& p, std::ostream* os) {
    *os << p.file_system.toStdString() << " type " << p.type << " " << p.start_sector << "-"
        << p.end_sector;
}

namespace {

using ptest::sector_device;
using ptest::sector_t;
using search_end = partition_repair_c::search_end;

// Builds an expected NTFS find. The type code is fixed, so equality with the engine's items also
// checks the type it reports.
partition_item_s ntfs(uint64_t start, uint64_t end) {
    return {QStringLiteral("NTFS"), 7, start, end};
}
partition_item_s fat32(uint64_t start, uint64_t end) {
    return {QStringLiteral("FAT32"), 12, start, end};
}

// Runs a whole search over dev, using the device's own size as the claimed size, on the given
// engine or on a fresh one, and returns the finds. search_device must return 0 even when the
// search ends on a read error, so callers check last_end for that.
std::vector<partition_item_s> search(sector_device& dev, partition_repair_c* engine = nullptr) {
    partition_repair_c local;
    partition_repair_c& e = engine ? *engine : local;
    EXPECT_EQ(e.search_device(dev, dev.size()), 0);
    return e.partitions();
}

// Each case pairs a candidate boot sector with the sector after it. The NTFS check looks at the
// boot sector alone. The FAT32 check takes the 1024-byte pair, because a FAT32 boot sector counts
// only when the next sector carries the information-sector signature, as the blank-next cases
// show.
TEST(BootSectorTests, RecognisesOnlyTheSignaturesTheSearchLooksFor) {
    const sector_t sig = ptest::fsinfo();
    const sector_t blank{};
    // Overwrites the 8 bytes at offset 3, where the OEM name sits, so one builder can give boot
    // sectors with other names.
    auto with_oem = [](sector_t s, const char* oem) {
        std::memcpy(&s[3], oem, 8);
        return s;
    };
    sector_t ntfs_unsigned = ptest::ntfs_boot(100);
    ntfs_unsigned[511] = 0;
    sector_t both = ptest::ntfs_boot(100);
    // The last case shows that the two checks do not overlap: an NTFS sector followed by an
    // information sector is NTFS and not FAT32. FAT32 accepts the MSWIN4.1 and MSDOS5.0 names but
    // turns down mkfs.fat and exFAT. An NTFS name padded with zeros instead of spaces is not NTFS.
    const struct {
        const char* name;
        sector_t boot;
        sector_t next;
        bool ntfs, fat;
    } cases[] = {
        {"NTFS", ptest::ntfs_boot(100), blank, true, false},
        {"NTFS without 55 AA", ntfs_unsigned, sig, false, false},
        {"NTFS padded with zeros", with_oem(ptest::ntfs_boot(100), "NTFS\0\0\0\0"), sig, false,
         false},
        {"FAT32 MSWIN4.1", ptest::fat32_boot(1000), sig, false, true},
        {"FAT32 MSDOS5.0", ptest::fat32_boot(1000, "MSDOS5.0"), sig, false, true},
        {"FAT32 made by mkfs.fat", ptest::fat32_boot(1000, "mkfs.fat"), sig, false, false},
        {"exFAT", with_oem(ptest::fat32_boot(1000), "EXFAT   "), sig, false, false},
        {"FAT32 without information sector", ptest::fat32_boot(1000), blank, false, false},
        {"NTFS name with MSWIN-like next sector", both, sig, true, false},
    };
    for (const auto& c : cases) {
        // Zero-initialised, so a case with a blank next sector leaves the second half all zero.
        std::array<uint8_t, 1024> pair{};
        std::copy(c.boot.begin(), c.boot.end(), pair.begin());
        std::copy(c.next.begin(), c.next.end(), pair.begin() + 512);
        EXPECT_EQ(partition_repair_c::is_ntfs_boot_sector(c.boot), c.ntfs) << c.name;
        EXPECT_EQ(partition_repair_c::is_fat32_boot_sector(pair), c.fat) << c.name;
        // Too short a buffer is never a boot sector.
        EXPECT_FALSE(
            partition_repair_c::is_ntfs_boot_sector(std::span<const uint8_t>(c.boot).first(511)));
        EXPECT_FALSE(
            partition_repair_c::is_fat32_boot_sector(std::span<const uint8_t>(pair).first(1023)));
    }
}

// For NTFS the claimed length is one more than the count given to ntfs_boot, so 204799 gives
// 204800; for FAT32 it equals the total given. A count of 0, or UINT64_MAX with no length one
// larger, yields 0, which the search treats as no volume rather than a jump of zero sectors.
TEST(BootSectorTests, LengthsThatWouldStallTheSearchCountAsNone) {
    using partition::claimed_length;
    using partition::fs_kind;
    EXPECT_EQ(claimed_length(fs_kind::ntfs, ptest::ntfs_boot(204799)), 204800u);
    EXPECT_EQ(claimed_length(fs_kind::ntfs, ptest::ntfs_boot(UINT64_MAX)), 0u);
    EXPECT_EQ(claimed_length(fs_kind::ntfs, ptest::ntfs_boot(0)), 0u);
    EXPECT_EQ(claimed_length(fs_kind::fat32, ptest::fat32_boot(1000000)), 1000000u);
    EXPECT_EQ(claimed_length(fs_kind::fat32, ptest::fat32_boot(0)), 0u);
}

// The NTFS find ends at 2048 + 204799 = 206847 and the FAT32 one at 206848 + 100000 - 1 = 306847.
// The search resumes after each end, which is why it never sees the boot sector at 100000.
TEST(PartitionSearch, FindsPartitionsAndJumpsOverThem) {
    sector_device dev(400000);
    dev.put_ntfs(2048, 204799);
    // Inside the NTFS partition: never searched, so never reported.
    dev.set(100000, ptest::ntfs_boot(500));
    dev.put_fat32(206848, 100000);
    partition_repair_c engine;
    EXPECT_EQ(search(dev, &engine), (std::vector{ntfs(2048, 206847), fat32(206848, 306847)}));
    EXPECT_EQ(engine.progress(), 1.0);
    EXPECT_EQ(engine.last_end(), search_end::completed);
}

TEST(PartitionSearch, Fat32AtSector63) {
    sector_device dev(1000063);
    dev.put_fat32(63, 1000000);
    EXPECT_EQ(search(dev), std::vector{fat32(63, 1000062)});
}

// Without its information sector, the FAT32 candidate at 63 is not a find, so its claimed million
// sectors are not jumped over. The search therefore reaches the NTFS boot sector at 65, which ends
// at 65 + 99 = 164.
TEST(PartitionSearch, Fat32WithoutInformationSectorIsPassedOver) {
    sector_device dev(4000);
    dev.set(63, ptest::fat32_boot(1000000));
    // Sector 64 lacks 55 AA; the search goes on and finds what follows.
    dev.set(65, ptest::ntfs_boot(99));
    EXPECT_EQ(search(dev), std::vector{ntfs(65, 164)});
}

// The positions sit on and beside the seams at 255, 510 and 765, so a boot sector is tested as a
// window's first, last and shared sector. The FAT32 information sector one further on sometimes
// falls in the next window. Both kinds of volume end at at + 99.
TEST(PartitionSearch, BootSectorsAtWindowEdges) {
    // Windows start at 0, 255, 510, ...: a window's last sector is the next one's first.
    for (uint64_t at : {1u, 253u, 254u, 255u, 256u, 509u, 510u, 511u, 764u, 765u}) {
        for (bool is_ntfs : {true, false}) {
            sector_device dev(2000);
            if (is_ntfs) {
                dev.set(at, ptest::ntfs_boot(99));
            } else {
                dev.set(at, ptest::fat32_boot(100));
                dev.set(at + 1, ptest::fsinfo());
            }
            EXPECT_EQ(search(dev), std::vector{is_ntfs ? ntfs(at, at + 99) : fat32(at, at + 99)})
                << (is_ntfs ? "NTFS at " : "FAT32 at ") << at;
        }
    }
}

TEST(PartitionSearch, LastShortWindowIsTested) {
    // 1000 sectors: the last window (sectors 765-999) is shorter than 256.
    sector_device dev(1000);
    dev.set(995, ptest::ntfs_boot(3));
    // ntfs_boot(3) at 995 ends at 998, still inside the drive.
    EXPECT_EQ(search(dev), std::vector{ntfs(995, 998)});

    // A FAT32 boot sector in the very last sector has no information sector after it.
    sector_device last(1000);
    last.set(999, ptest::fat32_boot(1));
    EXPECT_TRUE(search(last).empty());
}

// The sector passes both checks, so the search must report NTFS and use the NTFS length rule: 10 +
// 99 = 109.
TEST(PartitionSearch, SectorPassingBothTestsIsNtfs) {
    sector_device dev(1000);
    sector_t s = ptest::ntfs_boot(99);
    dev.set(10, s);
    dev.set(11, ptest::fsinfo());
    EXPECT_EQ(search(dev), std::vector{ntfs(10, 109)});
}

// 3000 sectors in windows that start every 255 sectors give starts 0 through 2805, twelve in all,
// and the last window holds only 195 sectors.
TEST(PartitionSearch, EmptyDrive) {
    sector_device dev(3000);
    partition_repair_c engine;
    EXPECT_TRUE(search(dev, &engine).empty());
    EXPECT_EQ(engine.progress(), 1.0);
    EXPECT_EQ(engine.last_end(), search_end::completed);
    // One read per 255 sectors, the last window included.
    EXPECT_EQ(dev.reads(), 12u);
}

// Both candidates at 100 and 300 claim a length of 0, so the search must step past each one
// instead of testing it again. A search stuck on either one would use up the device's reads before
// reaching the NTFS at 600.
TEST(PartitionSearch, ZeroLengthBootSectorsAreSkippedNotRetested) {
    sector_device dev(2000, 100);  // a search stuck on one sector runs out of reads
    dev.set(100, ptest::fat32_boot(0));
    dev.set(101, ptest::fsinfo());
    dev.set(300, ptest::ntfs_boot(UINT64_MAX));
    dev.set(600, ptest::ntfs_boot(99));
    partition_repair_c engine;
    EXPECT_EQ(search(dev, &engine), std::vector{ntfs(600, 699)});
    EXPECT_EQ(engine.last_end(), search_end::completed);
}

// The first volume ends at 2048 + 4990000 = 4992048. The search resumes after it, meets the
// failing sector 5000000 and ends there, keeping the earlier find and never reaching 5500000.
// Progress is still 1.0, and last_error names the failing sector.
TEST(PartitionSearch, ReadErrorEndsTheSearchAndKeepsTheFinds) {
    sector_device dev(6000000);
    dev.put_ntfs(2048, 4990000);
    dev.put_ntfs(5500000, 1000);  // beyond the unreadable sector
    dev.fail_from(5000000);
    partition_repair_c engine;
    EXPECT_EQ(search(dev, &engine), std::vector{ntfs(2048, 4992048)});
    EXPECT_EQ(engine.last_end(), search_end::read_error);
    EXPECT_EQ(engine.progress(), 1.0);
    EXPECT_TRUE(engine.last_error().contains(QStringLiteral("5000000")))
        << engine.last_error().toStdString();
}

// Claiming twice the real size makes reads past sector 3000 fail. search_device still returns 0
// and keeps the FAT32 find, and the end is reported as a read error, not as completion.
TEST(PartitionSearch, DriveShorterThanItsClaimedSize) {
    sector_device dev(3000);
    dev.put_fat32(100, 500);
    partition_repair_c engine;
    EXPECT_EQ(engine.search_device(dev, dev.size() * 2), 0);
    EXPECT_EQ(engine.partitions(), std::vector{fat32(100, 599)});
    EXPECT_EQ(engine.last_end(), search_end::read_error);
}

// Each case builds a fresh 300000-sector drive with its make function; the flags given to put_ntfs
// and put_fat32 choose which structures are written, as the case names describe. In every case the
// volume must come back at its real start and length; in the two-volume case the NTFS ends at
// 102048 + 50000 = 152048.
TEST(PartitionSearch, PartitionsFoundThroughTheirBackupBootSector) {
    const struct {
        const char* name;
        void (*make)(sector_device&);
        std::vector<partition_item_s> expected;
    } cases[] = {
        {"NTFS primary lost",
         [](sector_device& d) { d.put_ntfs(2048, 204799, false); },
         {ntfs(2048, 206847)}},
        {"NTFS primary and $MFT lost, $MFTMirr left",
         [](sector_device& d) { d.put_ntfs(2048, 204799, false, true, false); },
         {ntfs(2048, 206847)}},
        {"NTFS primary, $MFT and $MFTMirr lost, hidden sectors point home",
         [](sector_device& d) { d.put_ntfs(2048, 204799, false, true, false, false, 2048); },
         {ntfs(2048, 206847)}},
        {"NTFS primary and backup both present",
         [](sector_device& d) { d.put_ntfs(2048, 204799); },
         {ntfs(2048, 206847)}},
        {"NTFS primary whose $MFT is lost",
         [](sector_device& d) { d.put_ntfs(2048, 204799, true, true, false, false); },
         {ntfs(2048, 206847)}},
        {"FAT32 primary lost",
         [](sector_device& d) { d.put_fat32(2048, 100000, false); },
         {fat32(2048, 102047)}},
        {"FAT32 primary and allocation table lost, hidden sectors point home",
         [](sector_device& d) { d.put_fat32(63, 100000, false, true, false, 63); },
         {fat32(63, 100062)}},
        {"FAT32 primary and backup both present",
         [](sector_device& d) { d.put_fat32(2048, 100000); },
         {fat32(2048, 102047)}},
        {"two partitions, both primaries lost",
         [](sector_device& d) {
             d.put_fat32(2048, 100000, false);
             d.put_ntfs(102048, 50000, false);
         },
         {fat32(2048, 102047), ntfs(102048, 152048)}},
    };
    for (const auto& c : cases) {
        sector_device dev(300000);
        c.make(dev);
        EXPECT_EQ(search(dev), c.expected) << c.name;
    }
}

// The sparse run must make fewer than one twentieth of the full run's reads, so holes must really
// be skipped. In the last-sector case the zero-length boot sector at 999999 is not a volume, and
// ntfs_boot(1) at 999998 ends at 999999. The window case puts a primary one sector before the
// seventh multiple of kWindowSectors.
TEST(PartitionSearch, HolesOfASparseImageArePassedOverUnread) {
    // The same disks searched read in full and with their unset sectors reported as holes:
    // the same finds, with far fewer reads.
    const struct {
        const char* name;
        uint64_t sectors;
        void (*make)(sector_device&);
        std::vector<partition_item_s> expected;
    } cases[] = {
        {"nothing at all", 3000000, [](sector_device&) {}, {}},
        {"two volumes far apart", 3000000,
         [](sector_device& d) {
             d.put_ntfs(2048, 1000);
             d.put_fat32(2500001, 100000);
         },
         {ntfs(2048, 3048), fat32(2500001, 2600000)}},
        {"found through their copies", 3000000,
         [](sector_device& d) {
             d.put_fat32(1000000, 100000, false);
             d.put_ntfs(2000063, 50000, false);
         },
         {fat32(1000000, 1099999), ntfs(2000063, 2050063)}},
        {"a boot sector alone in the drive's last sector", 1000000,
         [](sector_device& d) { d.set(999999, ptest::ntfs_boot(0)); d.set(999998, ptest::ntfs_boot(1)); },
         {ntfs(999998, 999999)}},
        {"a volume whose primary lies just before a window's end", 3000000,
         [](sector_device& d) { d.put_ntfs(partition_repair_c::kWindowSectors * 7 - 1, 500); },
         {ntfs(partition_repair_c::kWindowSectors * 7 - 1, partition_repair_c::kWindowSectors * 7 + 499)}},
    };
    for (const auto& c : cases) {
        sector_device full(c.sectors);
        sector_device sparse(c.sectors);
        c.make(full);
        c.make(sparse);
        // Only the sparse copy reports its unset sectors as holes, so the two runs differ in
        // nothing else.
        sparse.set_sparse(true);
        partition_repair_c engine;
        EXPECT_EQ(search(full), c.expected) << c.name;
        EXPECT_EQ(search(sparse, &engine), c.expected) << c.name;
        EXPECT_EQ(engine.last_end(), search_end::completed) << c.name;
        EXPECT_EQ(engine.progress(), 1.0) << c.name;
        EXPECT_LT(sparse.reads() * 20, full.reads()) << c.name;
    }
}

// 491 MiB is 491 * 2048 = 1005568 sectors. In the expected finds, a FAT32 volume that starts on a
// MiB boundary and stops fewer than 64 sectors short of the next boundary is extended to it (mib +
// 1005568 - 1). There is no extension when the start is off the boundary, the gap is 64 or more, a
// boot sector lies in the gap, the drive ends inside it, or the drive ends 32 sectors after it.
TEST(PartitionSearch, AVolumeAFewSectorsShortOfAMiBBoundaryGetsItsPartitionsTail) {
    // mkfs.fat rounds a volume down to whole tracks of 63 sectors: a partition of 491 MiB
    // at 1 MiB holds a FAT32 of 1005543 sectors, 25 short of the partition's end.
    const uint64_t mib = 2048;
    const struct {
        const char* name;
        uint64_t start;
        uint32_t total;
        void (*extra)(sector_device&);
        std::vector<partition_item_s> expected;
    } cases[] = {
        {"tail given back", mib, 1005543, nullptr, {fat32(mib, mib + 1005568 - 1)}},
        {"tail given back, already whole", mib, 1005568, nullptr, {fat32(mib, mib + 1005568 - 1)}},
        {"start off the boundary", mib + 63, 1005543, nullptr, {fat32(mib + 63, mib + 63 + 1005543 - 1)}},
        {"tail of 64 sectors or more", mib, 1005568 - 64, nullptr, {fat32(mib, mib + 1005568 - 65)}},
        {"a boot sector in the tail", mib, 1005543,
         [](sector_device& d) { d.set(2048 + 1005543 + 3, ptest::ntfs_boot(100)); },
         {fat32(mib, mib + 1005543 - 1), ntfs(mib + 1005543 + 3, mib + 1005543 + 103)}},
        {"drive ends inside the tail", mib, 1005543, nullptr, {fat32(mib, mib + 1005543 - 1)}},
        {"tail ends where a GPT keeps its copy", mib, 1005543, nullptr, {fat32(mib, mib + 1005543 - 1)}},
    };
    for (const auto& c : cases) {
        const std::string_view name(c.name);
        // Drive sizes are picked by case name, so renaming either of these two cases silently
        // gives it the default of 4 * 1024 * 1024 sectors.
        sector_device dev(name == "drive ends inside the tail"             ? mib + 1005560
                          : name == "tail ends where a GPT keeps its copy" ? mib + 1005568 + 32
                                                                           : 4 * 1024 * 1024);
        dev.put_fat32(c.start, c.total);
        if (c.extra) c.extra(dev);
        EXPECT_EQ(search(dev), c.expected) << c.name;
    }
}

// The expected start 110000 is 50000 + 60000, the last sector of the NTFS volume by the end rule
// above. Its implied start, 50000, lies inside the FAT32 find that ends at 102047, so that start
// is not reported.
TEST(PartitionSearch, BackupNeverImpliesAStartInsideAnEarlierFind) {
    sector_device dev(300000);
    dev.put_fat32(2048, 100000);
    // An NTFS copy whose partition would start at 50000, inside the FAT32 partition; its
    // structures are there, but that space belongs to the earlier find.
    dev.put_ntfs(50000, 60000, false);
    const auto found = search(dev);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], fat32(2048, 102047));
    EXPECT_EQ(found[1].start_sector, 110000u);
}

// A direct connection runs the handler inside the first partition_found emission, so the stop is
// already requested when that find returns. The search then ends before the next window, with one
// find and progress under 0.1.
TEST(PartitionSearch, StopTakesEffectBeforeTheNextWindow) {
    sector_device dev(300000);
    dev.put_ntfs(2048, 1000);
    dev.put_ntfs(10000, 1000);
    dev.put_ntfs(20000, 1000);
    partition_repair_c engine;
    QObject::connect(
        &engine, &partition_repair_c::partition_found, &engine, [&] { engine.request_stop(); },
        Qt::DirectConnection);
    EXPECT_EQ(search(dev, &engine), std::vector{ntfs(2048, 3048)});
    EXPECT_EQ(engine.last_end(), search_end::stopped);
    EXPECT_LT(engine.progress(), 0.1);
    // The next search starts afresh.
    QObject::disconnect(&engine, &partition_repair_c::partition_found, nullptr, nullptr);
    EXPECT_EQ(search(dev, &engine).size(), 3u);
}

// Counts this process's descriptors that resolve to path by reading each /proc/self/fd link, which
// exists only on Linux, and returns -1 when that folder cannot be opened. readlink does not
// terminate its output, so only its first n bytes are compared, and the '.' and '..' entries fail
// readlink and drop out at n > 0.
int open_descriptors_on(const QString& path) {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* e = ::readdir(dir)) {
        char target[4096];
        const QByteArray link = QByteArray("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, static_cast<qsizetype>(n)) == path) ++count;
    }
    ::closedir(dir);
    return count;
}

// A 128 MiB file is written sparsely from the sectors an in-memory device holds: 40 NTFS volumes,
// 5000 sectors apart, each ending 999 sectors after its start. The first search is polled with
// wait(1), and each copy of the list must be at least as long as the one before. Both the finished
// search and the one stopped at once must leave no descriptor open on the file.
TEST(PartitionSearchThread, ListIsReadableWhileTheSearchRunsAndStopReleasesTheDrive) {
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    {
        // The zero-sector device serves only as a store of boot sectors to copy into the file.
        sector_device bytes(0);
        for (uint64_t i = 0; i < 40; ++i) bytes.put_ntfs(2048 + i * 5000, 999);
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(uint64_t{128} << 20));
        for (const auto& [sector, data] : bytes.sectors()) {
            ASSERT_TRUE(f.seek(static_cast<qint64>(sector * 512)));
            f.write(reinterpret_cast<const char*>(data.data()), 512);
        }
    }
    drive_item_s drive{image, uint64_t{128} << 20, nullptr};

    partition_repair_c engine;
    // Atomic because the direct connection runs the handler on whichever thread emits, while this
    // thread reads the count.
    std::atomic<int> finds{0};
    QObject::connect(
        &engine, &partition_repair_c::partition_found, &engine, [&] { ++finds; },
        Qt::DirectConnection);
    engine.start_search(drive);
    size_t seen = 0;
    while (!engine.wait(1)) {
        const auto now = engine.partitions();  // a copy, taken while the search appends
        EXPECT_GE(now.size(), seen);
        seen = now.size();
    }
    const auto found = engine.partitions();
    ASSERT_EQ(found.size(), 40u);
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], ntfs(2048 + i * 5000, 2048 + i * 5000 + 999));
    EXPECT_EQ(finds.load(), 40);
    EXPECT_EQ(engine.last_end(), search_end::completed);
    EXPECT_EQ(open_descriptors_on(image), 0);

    engine.start_search(drive);
    engine.request_stop();
    ASSERT_TRUE(engine.wait(10000));
    // The stopped search may end by its stop or by completing first, so the test rules out only
    // not_run.
    EXPECT_NE(engine.last_end(), search_end::not_run);
    EXPECT_EQ(open_descriptors_on(image), 0);
}

// search runs to its end before returning and gives -1 when the drive cannot be opened, leaving
// progress at 0, no finds and a non-empty error text.
TEST(PartitionSearchThread, DriveThatCannotBeOpened) {
    partition_repair_c engine;
    drive_item_s drive{QStringLiteral("/nonexistent/disk.img"), 1 << 20, nullptr};
    EXPECT_EQ(engine.search(drive), -1);
    EXPECT_EQ(engine.last_end(), search_end::open_failed);
    EXPECT_EQ(engine.progress(), 0.0);
    EXPECT_TRUE(engine.partitions().empty());
    EXPECT_FALSE(engine.last_error().isEmpty());
}

}  // namespace
