/*
 * Checks the MBR code from three sides: partition::to_chs turns sector numbers into the packed
 * cylinder, head and sector bytes; partition::build_mbr writes boot code, keeps the old disk
 * signature and fills at most four entries, refusing values that do not fit 32 bits; and
 * partition_repair_c::repair_device and repair act on an in-memory sector_device or an image file
 * only after a search, saving the old sector 0 before writing. Each repair test searches first,
 * because the engine repairs from what its last search found. The boot code is also checked
 * against its assembly source and its message table.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "boot_bytes.h"
#include "fixtures/images.h"
#include "partition/mbr.h"
#include "partition/partition_repair.h"

namespace {

using ptest::sector_device;
using ptest::sector_t;

// A 1 TiB geometry; the expected CHS values below match 255 heads of 63 sectors, 16065 sectors per
// cylinder.
const platform::disk_geometry_s kGeometry = platform::default_geometry(uint64_t{1} << 40, 512);

// Type 7 is the byte the tests expect for NTFS entries.
partition_item_s ntfs(uint64_t start, uint64_t end) {
    return {QStringLiteral("NTFS"), 7, start, end};
}
// Type 12 is 0x0C, the byte the tests expect for FAT32 entries.
partition_item_s fat32(uint64_t start, uint64_t end) {
    return {QStringLiteral("FAT32"), 12, start, end};
}

// Entry n, counted from 0, is the 16 bytes at 446 + 16 n, so entry 1 lies at 462.
std::array<uint8_t, 16> entry(const std::array<uint8_t, 512>& s, int n) {
    std::array<uint8_t, 16> e;
    std::copy_n(s.begin() + 446 + n * 16, 16, e.begin());
    return e;
}

// An old sector 0 with some other boot code, a disk signature and a table.
sector_t old_mbr() {
    // The boot code is a pattern that differs from partition::mbr_boot_code, so a build that
    // copied it over would fail the comparisons.
    sector_t s{};
    for (size_t i = 0; i < 440; ++i) s[i] = static_cast<uint8_t>(0x90 + i % 7);
    // Bytes 440-443 are the disk signature and 444-445 stay zero; build_mbr must keep all six.
    const uint8_t signature[6] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00};
    std::copy_n(signature, 6, s.begin() + 440);
    s[446 + 16] = 0x80;  // entry 2 was active
    s[446 + 16 + 4] = 0x83;
    // Entry 4 (index 3) carries type 0x05, so the old table holds more than the one active entry.
    s[446 + 48 + 4] = 0x05;
    ptest::sign(s);
    return s;
}

// Trace for 206847: 206847 / 16065 gives cylinder 12 and 14067 left, 14067 / 63 gives head 223 and
// 18 left, and the sector is 18 + 1 = 19.
TEST(MbrEntries, CylinderHeadSector) {
    const struct {
        uint64_t lba;
        platform::disk_geometry_s geometry;
        uint8_t head, sector, cylinder;
    } cases[] = {
        {2048, kGeometry, 32, 33, 0},
        {206847, kGeometry, 223, 19, 12},
        {0, kGeometry, 0, 1, 0},
        {1023 * 16065, kGeometry, 0, 0xC1, 0xFF},            // the last cylinder the bytes can hold
        {1024 * 16065, kGeometry, 0, 1, 0},                  // cylinder 1024 keeps its low ten bits
        {(uint64_t{1} << 32) + 2048, kGeometry, 32, 33, 0},  // only the low 32 bits count
        {2048, platform::disk_geometry_s{}, 32, 33, 0},      // no geometry: 255 heads, 63 sectors
        {2048, platform::disk_geometry_s{0, 12, 16, 32, 512}, 0, 1, 4},
    };
    // For 1023 * 16065 the sector byte is 0xC1: sector 1 in the low six bits and bits 8-9 of
    // cylinder 1023 in the top two, the cylinder byte holding its low eight bits 0xFF; the last
    // case matches 16 heads of 32 sectors, where 2048 / 512 is cylinder 4 exactly.
    for (const auto& c : cases) {
        const auto chs = partition::to_chs(c.lba, c.geometry);
        EXPECT_EQ(chs.head, c.head) << c.lba;
        EXPECT_EQ(chs.sector, c.sector) << c.lba;
        EXPECT_EQ(chs.cylinder, c.cylinder) << c.lba;
    }
}

// The expected entry reads: active, start CHS 32/33/0, type 7, end CHS 223/19/12, start LBA 2048
// as 00 08 00 00 and count 0x00032000 = 204800 = 206847 - 2048 + 1, all little-endian.
TEST(MbrBuild, OneNtfsPartition) {
    const sector_t old = old_mbr();
    std::array<uint8_t, 512> s{};
    QString error;
    ASSERT_TRUE(partition::build_mbr(old, {ntfs(2048, 206847)}, kGeometry, &s, &error));
    const std::array<uint8_t, 16> expected = {0x80, 32,   33,   0,    0x07, 223,  19,   12,
                                              0x00, 0x08, 0x00, 0x00, 0x00, 0x20, 0x03, 0x00};
    EXPECT_EQ(entry(s, 0), expected);
    // Only the first 440 bytes are boot code, so the comparison stops there and the signature is
    // checked apart.
    EXPECT_TRUE(
        std::equal(partition::mbr_boot_code.begin(), partition::mbr_boot_code.end(), s.begin()));
    EXPECT_TRUE(
        std::equal(old.begin() + 440, old.begin() + 446, s.begin() + 440));  // disk signature
    // Entries 2-4 must be all zero even though the old sector had an active entry 2 and an
    // extended entry 4.
    for (int n = 1; n < 4; ++n)
        EXPECT_EQ(entry(s, n), (std::array<uint8_t, 16>{})) << "entry " << n + 1;
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
}

// Five found partitions, but a table has four entries, so the fifth must be left out and only the
// first may stay active.
TEST(MbrBuild, LaterEntriesAreInactiveAndOnlyFourAreWritten) {
    const std::vector<partition_item_s> found = {ntfs(2048, 206847), fat32(206848, 306847),
                                                 ntfs(306848, 406847), fat32(406848, 506847),
                                                 ntfs(506848, 606847)};
    std::array<uint8_t, 512> s{};
    QString error;
    ASSERT_TRUE(partition::build_mbr(old_mbr(), found, kGeometry, &s, &error));
    EXPECT_EQ(s[446], 0x80);
    for (int n = 1; n < 4; ++n) {
        // Entry 2 was active before: two active entries would make the table invalid.
        EXPECT_EQ(entry(s, n)[0], 0x00) << "entry " << n + 1;
        // Odd n are the FAT32 items of the list, so entries 2 and 4 carry 0x0C and entry 3 carries
        // 0x07.
        EXPECT_EQ(entry(s, n)[4], n % 2 ? 0x0C : 0x07) << "entry " << n + 1;
        // The start LBA is rebuilt from bytes 8-11, least significant first.
        const uint32_t lba =
            entry(s, n)[8] | entry(s, n)[9] << 8 | entry(s, n)[10] << 16 | entry(s, n)[11] << 24;
        EXPECT_EQ(lba, found[static_cast<size_t>(n)].start_sector);
    }
}

// Each case must return c.ok and, on refusal, name the partition and its sectors; 0xFFFFFFFF is
// the largest start and the largest count an entry can hold.
TEST(MbrBuild, RefusesWhatATableCannotHold) {
    // fat32(0, max32) spans 2^32 sectors, one more than the count field holds, while ntfs(max32,
    // max32) starts at the last value and counts just 1.
    const uint64_t max32 = 0xFFFFFFFFu;
    const struct {
        const char* name;
        std::vector<partition_item_s> found;
        bool ok;
        const char* mentions;
    } cases[] = {
        {"nothing found", {}, false, "no partitions"},
        {"start at 2^32",
         {ntfs(2048, 206847), ntfs(max32 + 1, max32 + 100)},
         false,
         "partition 2 (NTFS, sectors 4294967296-"},
        {"2^32 sectors", {fat32(0, max32)}, false, "partition 1 (FAT32, sectors 0-4294967295)"},
        {"last start and count that fit", {ntfs(max32, max32), fat32(1, max32 - 1)}, true, ""},
        {"ends before it starts", {ntfs(100, 50)}, false, "partition 1"},
        // Only the first four are written, so a fifth beyond 2^32 does not matter.
        {"fifth partition beyond 2^32",
         {ntfs(1, 2), ntfs(3, 4), ntfs(5, 6), ntfs(7, 8), ntfs(max32 * 2, max32 * 3)},
         true,
         ""},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 512> s{};
        QString error;
        EXPECT_EQ(partition::build_mbr(old_mbr(), c.found, kGeometry, &s, &error), c.ok) << c.name;
        // An empty mentions string is contained in any text, so the cases that succeed only check
        // the return value.
        EXPECT_TRUE(error.contains(QLatin1String(c.mentions)))
            << c.name << ": " << error.toStdString();
    }
}

// A drive with an NTFS and a FAT32 partition and an old sector 0, searched.
struct searched_drive {
    // A 400000-sector device with the old sector 0, an NTFS and a FAT32; the constructor searches
    // at once, so every test using it starts with partitions found.
    sector_device dev{400000};
    partition_repair_c engine;
    QTemporaryDir dir;
    searched_drive() {
        dev.set(0, old_mbr());
        dev.put_ntfs(2048, 204799);
        dev.put_fat32(206848, 100000);
        EXPECT_EQ(engine.search_device(dev, dev.size()), 0);
    }
    // The backup path lies in the fresh temporary folder and does not exist until a repair creates
    // it.
    QString backup() const { return dir.filePath(QStringLiteral("mbr.bak")); }
    sector_t sector0() const { return dev.sectors().at(0); }
};

// A 512-byte QByteArray view of a sector, so that gtest prints both sides when a comparison fails.
QByteArray bytes(const sector_t& s) {
    return QByteArray(reinterpret_cast<const char*>(s.data()), 512);
}

// The backup holds the old sector 0 first, and the new sector 0 must equal build_mbr over the
// searched partitions with old_mbr as its base.
TEST(MbrRepair, SavesTheOldSectorThenWritesTheTable) {
    searched_drive d;
    QString message;
    ASSERT_EQ(d.engine.repair_device(d.dev, kGeometry, d.backup(), &message), 0)
        << message.toStdString();
    QFile backup(d.backup());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    // The saved sectors come first, the trailer naming where they go after them.
    EXPECT_EQ(backup.readAll().left(512), bytes(old_mbr()));

    std::array<uint8_t, 512> expected{};
    QString error;
    ASSERT_TRUE(
        partition::build_mbr(old_mbr(), d.engine.partitions(), kGeometry, &expected, &error));
    EXPECT_EQ(bytes(d.sector0()), bytes(expected));
    // Entry 2 is FAT32, so the table follows the order of the starts: NTFS at 2048, then FAT32 at
    // 206848.
    EXPECT_EQ(entry(d.sector0(), 1)[4], 0x0C);
    EXPECT_TRUE(message.contains(d.backup()));
}

// An existing backup file blocks the repair: the file keeps its text and sector 0 stays as it was.
TEST(MbrRepair, WritesNothingWithoutABackup) {
    searched_drive d;
    {
        QFile earlier(d.backup());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier backup");
    }
    QString message;
    EXPECT_EQ(d.engine.repair_device(d.dev, kGeometry, d.backup(), &message), -1);
    EXPECT_TRUE(message.contains(QStringLiteral("exists already"))) << message.toStdString();
    EXPECT_EQ(bytes(d.sector0()), bytes(old_mbr()));
    QFile earlier(d.backup());
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("an earlier backup"));

    // A path in a folder that does not exist and an empty path both fail before any write, with a
    // message that begins with nothing was written.
    for (const QString& path :
         {d.dir.filePath(QStringLiteral("no/such/folder/mbr.bak")), QString()}) {
        EXPECT_EQ(d.engine.repair_device(d.dev, kGeometry, path, &message), -1);
        EXPECT_TRUE(message.startsWith(QStringLiteral("nothing was written")))
            << message.toStdString();
        EXPECT_EQ(bytes(d.sector0()), bytes(old_mbr()));
    }
}

// A device with only the old sector 0: the search succeeds but finds nothing, and the repair must
// refuse before it creates a backup file.
TEST(MbrRepair, RefusalsLeaveNoBackupBehind) {
    sector_device dev(5000);
    dev.set(0, old_mbr());
    partition_repair_c engine;
    ASSERT_EQ(engine.search_device(dev, dev.size()), 0);
    QTemporaryDir dir;
    const QString backup = dir.filePath(QStringLiteral("mbr.bak"));
    QString message;
    EXPECT_EQ(engine.repair_device(dev, kGeometry, backup, &message), -1);
    EXPECT_TRUE(message.contains(QStringLiteral("no partitions were found")))
        << message.toStdString();
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_EQ(bytes(dev.sectors().at(0)), bytes(old_mbr()));
}

// sector 0 is replaced after the search by a protective GPT entry, type 0xEE from LBA 1 with the
// largest count; even with MBR chosen the repair refuses, writes no backup and leaves that sector
// as it is.
TEST(MbrRepair, NeverReplacesAGptTable) {
    searched_drive d;
    d.engine.set_table_choice(partition::table_choice::mbr);
    sector_t protective{};
    protective[446 + 4] = 0xEE;
    ptest::put32(protective, 446 + 8, 1);
    ptest::put32(protective, 446 + 12, 0xFFFFFFFF);
    ptest::sign(protective);
    d.dev.set(0, protective);
    QString message;
    EXPECT_EQ(d.engine.repair_device(d.dev, kGeometry, d.backup(), &message), -1);
    EXPECT_TRUE(message.contains(QStringLiteral("GPT"))) << message.toStdString();
    EXPECT_EQ(bytes(d.sector0()), bytes(protective));
    EXPECT_FALSE(QFile::exists(d.backup()));
}

// wrote starts as true, so the test also proves that repair_device sets it to false when the
// device refuses the write.
TEST(MbrRepair, FailedWriteIsReported) {
    searched_drive d;
    d.dev.set_writable(false);
    QString message;
    bool wrote = true;
    EXPECT_EQ(d.engine.repair_device(d.dev, kGeometry, d.backup(), &message, &wrote), -1);
    // The backup was saved before the failed write, so the message tells where the old sector is.
    EXPECT_TRUE(message.contains(d.backup())) << message.toStdString();  // where the old sector is
    EXPECT_TRUE(message.contains(QStringLiteral("nothing was written"))) << message.toStdString();
    EXPECT_FALSE(wrote);
}

// A 64 MiB image file is built from the sector map of a zero-sized sector_device, then searched on
// a thread while a repair is tried from inside the search.
TEST(MbrRepair, NothingIsWrittenWhileTheSearchRuns) {
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    {
        sector_device layout(0);
        layout.set(0, old_mbr());
        layout.put_ntfs(2048, 2000);
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(64 << 20));
        // Only stored sectors are written; resize has already filled the rest of the file with
        // zeros.
        for (const auto& [sector, data] : layout.sectors()) {
            f.seek(static_cast<qint64>(sector * 512));
            f.write(reinterpret_cast<const char*>(data.data()), 512);
        }
    }
    partition_repair_c engine;
    int result = 0;
    QString message;
    // The slot runs on the search thread, between finds: the search is running.
    QObject::connect(
        &engine, &partition_repair_c::partition_found, &engine,
        [&] { result = engine.repair(dir.filePath(QStringLiteral("mbr.bak")), &message); },
        Qt::DirectConnection);
    engine.start_search(drive_item_s{image, 64 << 20, nullptr});
    // wait takes milliseconds, so the search has 30 seconds to end.
    ASSERT_TRUE(engine.wait(30000));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(message.contains(QStringLiteral("still running"))) << message.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("mbr.bak"))));
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(512), bytes(old_mbr()));
}

// Two images, only a.img with an NTFS; the repair must use the drive searched, not the one picked
// after.
TEST(MbrRepair, GoesToTheDriveThatWasSearched) {
    QTemporaryDir dir;
    auto make = [&](const QString& name, bool with_partition) {
        const QString path = dir.filePath(name);
        sector_device layout(0);
        layout.set(0, old_mbr());
        if (with_partition) layout.put_ntfs(2048, 2000);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(8 << 20));
        for (const auto& [sector, data] : layout.sectors()) {
            f.seek(static_cast<qint64>(sector * 512));
            f.write(reinterpret_cast<const char*>(data.data()), 512);
        }
        return drive_item_s{path, 8 << 20, nullptr};
    };
    const drive_item_s searched = make(QStringLiteral("a.img"), true);
    const drive_item_s other = make(QStringLiteral("b.img"), false);
    auto sector0 = [](const drive_item_s& d) {
        QFile f(d.path);
        return f.open(QIODevice::ReadOnly) ? f.read(512) : QByteArray();
    };

    partition_repair_c engine;
    QString message;
    // Before any search there is nothing to repair from, so the repair refuses and writes no
    // backup.
    EXPECT_EQ(engine.repair(dir.filePath(QStringLiteral("none.bak")), &message), -1);
    EXPECT_TRUE(message.contains(QStringLiteral("no drive has been searched")))
        << message.toStdString();

    ASSERT_EQ(engine.search(searched), 0);
    engine.set_drive(other);  // a drive chosen since: its table is not what was found
    ASSERT_EQ(engine.repair(dir.filePath(QStringLiteral("a.bak")), &message), 0)
        << message.toStdString();
    EXPECT_NE(sector0(searched), bytes(old_mbr()));
    EXPECT_EQ(sector0(other), bytes(old_mbr()));
}

// nasm assembles mbr_boot.asm as a flat binary; both that output and the stored mbr_boot.bin must
// equal the 440 bytes of partition::mbr_boot_code.
TEST(MbrBootCode, MatchesItsSource) {
    if (!fixtures::have_tool(QStringLiteral("nasm"))) GTEST_SKIP() << "nasm is not installed";
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("mbr_boot.bin"));
    ASSERT_TRUE(fixtures::run(QStringLiteral("nasm"),
                              {QStringLiteral("-f"), QStringLiteral("bin"), QStringLiteral("-o"),
                               out, QStringLiteral(KF_SOURCE_DIR "/partition/mbr_boot.asm")}));
    QFile assembled(out), committed(QStringLiteral(KF_SOURCE_DIR "/partition/mbr_boot.bin"));
    ASSERT_TRUE(assembled.open(QIODevice::ReadOnly));
    ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
    const QByteArray code = assembled.readAll();
    const QByteArray array(reinterpret_cast<const char*>(partition::mbr_boot_code.data()), 440);
    EXPECT_EQ(code, array) << "run partition/gen_mbr_boot.py after changing mbr_boot.asm";
    EXPECT_EQ(committed.readAll(), array)
        << "run partition/gen_mbr_boot.py after changing mbr_boot.asm";
}

// The three bytes at 437-439 each locate one of the messages within the boot code.
TEST(MbrBootCode, MessageTableNamesTheThreeMessages) {
    const auto& code = partition::mbr_boot_code;
    const char* messages[] = {"Invalid partition table", "Error loading operating system",
                              "Missing operating system"};
    for (size_t i = 0; i < 3; ++i) {
        // Each byte is the message's address in 0x0700-0x07FF once the code runs at 0x0600.
        const size_t at = code[437 + i] + 0x100u;
        // The offset must lie before the table, otherwise the string read below would run into or
        // past it.
        ASSERT_LT(at, 437u);
        EXPECT_STREQ(reinterpret_cast<const char*>(code.data() + at), messages[i]);
    }
}

}  // namespace
