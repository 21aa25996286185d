// The FAT reader: mount and its result codes, allocation-table entries, file reads,
// directory cursors and short-name decoding, on volumes built byte by byte.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fat/cp936.h"
#include "fat/disk_table.h"
#include "fat/fat_dir.h"
#include "fat/fat_volume.h"
#include "fat_testkit.h"

using fattest::boot_params;
using fattest::dir_entry;
using fattest::fat_image;
using fattest::scoped_disk;

namespace {

// The registry keeps a pointer to the volume, so the tests use one that outlives them.
fat_volume_s& fresh_volume() {
    // Empties registry slot 0 and resets the one static volume, so each test starts unmounted;
    // mount() puts it back in the slot.
    static fat_volume_s volume;
    fat_register_volume(0, nullptr);
    volume = fat_volume_s{};
    return volume;
}

int mount(const scoped_disk& disk, fat_volume_s* volume) {
    // Maps slot 0 to the scoped disk's volume, registers the volume there and mounts through the
    // root path; -1 means the mapping failed before any mount was tried.
    if (map_volume(disk.volume().volume_name) != 0) return -1;
    fat_register_volume(0, volume);
    std::u16string_view path = u"/";
    fat_volume_s* out = nullptr;
    return fat_mount_for_path(&path, &out);
}

// A boot sector whose geometry gives exactly `clusters` clusters, with allocation tables
// big enough for any type, alone on a one-sector device.
boot_params geometry_for(uint32_t clusters, bool fat32) {
    boot_params p;
    p.fat32 = fat32;
    p.reserved = fat32 ? 32 : 1;
    p.root_entries = fat32 ? 0 : 512;
    // Allows four bytes per entry, the FAT32 width, for the clusters plus two reserved entries:
    // for 20000 clusters, 20002 * 4 / 512 + 1 = 157 sectors, and the FAT16 total is 1 + 2 * 157 +
    // 512 / 16 + 20000 = 20347.
    p.fat_size = (uint64_t{clusters} + 2) * 4 / 512 + 1;
    p.total_sectors = p.reserved + 2 * p.fat_size + p.root_entries / 16 + clusters;
    return p;
}

}  // namespace

// Each row starts from a valid FAT16 geometry of 20000 clusters and breaks one thing, a boot
// parameter or a byte of the built sector; every row must give kFatNoFileSystem and leave the
// volume typed as none.
TEST(FatMount, RejectsAbsurdGeometry) {
    using params_change = void (*)(boot_params&);
    using bytes_change = void (*)(QByteArray&);
    struct row {
        const char* what;
        params_change params;
        bytes_change bytes;
    };
    const row rows[] = {
        {"no FAT copies", [](boot_params& p) { p.copies = 0; }, nullptr},
        {"three FAT copies", [](boot_params& p) { p.copies = 3; }, nullptr},
        {"zero sectors per cluster", [](boot_params& p) { p.sectors_per_cluster = 0; }, nullptr},
        {"three sectors per cluster", [](boot_params& p) { p.sectors_per_cluster = 3; }, nullptr},
        {"root entries not a multiple of 16", [](boot_params& p) { p.root_entries = 17; }, nullptr},
        {"no reserved sectors", [](boot_params& p) { p.reserved = 0; }, nullptr},
        {"total below the system area", [](boot_params& p) { p.total_sectors = 10; }, nullptr},
        {"allocation table too small", [](boot_params& p) { p.fat_size = 1; }, nullptr},
        {"FAT16 without root entries", [](boot_params& p) { p.root_entries = 0; }, nullptr},
        {"FAT32 with root entries",
         [](boot_params& p) {
             // 70000 clusters is a FAT32 count, so the root entries are the only fault in this
             // row.
             p = geometry_for(70000, true);
             p.root_entries = 512;
         },
         nullptr},
        {"more clusters than 28 bits hold",
         [](boot_params& p) {
             p = geometry_for(70000, true);
             // With the table size unchanged, 0xFFFFFFFF total sectors yields far more clusters
             // than 28-bit entries can address.
             p.total_sectors = 0xFFFFFFFF;
         },
         nullptr},
        {"no 0x55AA signature", nullptr, [](QByteArray& b) { b[511] = 0; }},
        {"no FAT type text", nullptr,
         [](QByteArray& b) {
             // Both type-text offsets are overwritten, 54 for the FAT12/16 layout and 82 for
             // FAT32, so neither layout finds its text.
             std::memcpy(b.data() + 54, "NTFS", 4);
             std::memcpy(b.data() + 82, "NTFS", 4);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        boot_params p = geometry_for(20000, false);
        if (r.params) r.params(p);
        QByteArray boot = fattest::make_boot_sector(p);
        if (r.bytes) r.bytes(boot);
        scoped_disk disk(boot);
        fat_volume_s& volume = fresh_volume();
        EXPECT_EQ(mount(disk, &volume), kFatNoFileSystem);
        EXPECT_EQ(volume.type, kFatTypeNone);
    }
}

// The sector size comes from the device; an image file (no size of its own) takes the
// boot sector's. Disagreement and sizes the disk table cannot serve have their own codes.
TEST(FatMount, SectorSizeOfTheDeviceAndOfTheBootSector) {
    struct row {
        uint32_t device_bytes;
        bool device_knows;
        uint16_t boot_bytes;
        int expected;
    };
    // A device that knows its size needs the boot sector to agree; an image device takes 1024 or
    // 4096 from the boot sector; 256, 3000 and 8192 are unsupported whichever side gives them.
    const row rows[] = {
        {512, true, 512, kFatOk},
        {1024, true, 1024, kFatOk},
        {2048, true, 2048, kFatOk},
        {4096, true, 4096, kFatOk},
        {512, false, 1024, kFatOk},
        {512, false, 4096, kFatOk},
        {512, true, 4096, kFatSectorSizeMismatch},
        {4096, true, 512, kFatSectorSizeMismatch},
        {2048, true, 1024, kFatSectorSizeMismatch},
        {512, false, 256, kFatSectorSizeUnsupported},
        {512, false, 8192, kFatSectorSizeUnsupported},
        {512, false, 3000, kFatSectorSizeUnsupported},
        {8192, true, 8192, kFatSectorSizeUnsupported},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "device " << r.device_bytes << (r.device_knows ? "" : " (image)")
                                        << ", boot sector " << r.boot_bytes);
        boot_params p = geometry_for(20000, false);
        p.bytes_per_sector = r.boot_bytes;
        QByteArray bytes = fattest::make_boot_sector(p);
        // Two 8192-byte sectors of padding keep the device long enough for any sector size tried
        // here.
        bytes.append(QByteArray(static_cast<qsizetype>(2 * 8192), '\0'));
        auto device = std::make_shared<platform::MemoryDevice>(bytes, r.device_bytes, false);
        device->set_sector_size_known(r.device_knows);
        scoped_disk disk(device);
        fat_volume_s& volume = fresh_volume();
        EXPECT_EQ(mount(disk, &volume), r.expected);
        // On success the volume and the disk table both use the boot sector's size, even where an
        // image device started at 512.
        if (r.expected == kFatOk) {
            EXPECT_EQ(volume.sector_bytes, r.boot_bytes);
            EXPECT_EQ(disk_sector_size(0), r.boot_bytes);
        } else {
            EXPECT_EQ(volume.type, kFatTypeNone);
        }
    }
}

// The boot sector is unreadable rather than invalid, which gives kFatDiskError instead of
// kFatNoFileSystem.
TEST(FatMount, UnreadableBootSectorIsADiskError) {
    auto device = std::make_shared<platform::MemoryDevice>(
        fattest::make_boot_sector(geometry_for(20000, false)), 512, false);
    device->add_bad_range(0, 512);
    scoped_disk disk(device);
    fat_volume_s& volume = fresh_volume();
    EXPECT_EQ(mount(disk, &volume), kFatDiskError);
}

TEST(FatMount, RemovedMediaAndRemount) {
    fat_image image(16, 5000);
    auto device = std::make_shared<platform::MemoryDevice>(image.bytes(), 512, false);
    scoped_disk disk(device);
    fat_volume_s& volume = fresh_volume();
    // With the medium absent the mount reports kFatNotReady; it succeeds once the medium is back.
    device->set_media_present(false);
    EXPECT_EQ(mount(disk, &volume), kFatNotReady);
    device->set_media_present(true);
    ASSERT_EQ(mount(disk, &volume), kFatOk);
    fat_dir_s dir;
    ASSERT_EQ(f_opendir(&dir, u"/"), kFatOk);
    // The directory cursor keeps the mount id it was opened under; after the next mount the id no
    // longer matches, so reading through the cursor gives kFatInvalidObject.
    const uint16_t first_id = volume.mount_id;
    // A new mount (here forced by registering again) invalidates what the old one made.
    ASSERT_EQ(mount(disk, &volume), kFatOk);
    EXPECT_NE(volume.mount_id, first_id);
    fat_file_info_s info;
    EXPECT_EQ(f_readdir(&dir, &info), kFatInvalidObject);
}

TEST(FatMount, PartitionStartComesFromTheMap) {
    constexpr uint64_t kStart = 2048;
    // The partition starts at sector 2048 either way, and sector 0 is a bare MBR signature or a
    // boot sector that would mount as FAT12 by itself; the FAT16 result and offsets show the map's
    // start was used.
    for (bool fat_like_sector0 : {false, true}) {
        SCOPED_TRACE(fat_like_sector0 ? "sector 0 looks like FAT12" : "sector 0 is an MBR");
        fat_image part(16, 5000, 4);
        QByteArray disk_bytes(static_cast<qsizetype>(kStart * 512), '\0');
        if (fat_like_sector0) {
            const QByteArray decoy = fattest::make_boot_sector(geometry_for(1000, false));
            disk_bytes.replace(0, 512, decoy);
        } else {
            disk_bytes[510] = 0x55;
            disk_bytes[511] = static_cast<char>(0xAA);
        }
        disk_bytes += part.bytes();
        scoped_disk disk(disk_bytes, 1, kStart * 512);
        fat_volume_s& volume = fresh_volume();
        ASSERT_EQ(mount(disk, &volume), kFatOk);
        EXPECT_EQ(volume.type, kFatType16);
        // One reserved sector puts the first table at sector 2049, and cluster 2 lies 2048 sectors
        // plus its own offset in the partition, in sectors.
        EXPECT_EQ(volume.fat_start, kStart + 1);
        EXPECT_EQ(cluster_to_sector(&volume, 2), kStart + part.cluster_offset(2) / 512);
    }
}

TEST(FatTable, Fat12EntriesStraddlingSectors) {
    fat_image image(12, 1500);
    // Cluster 341's entry starts at byte 511 of the first table sector; 682's at 1023.
    const uint32_t values[][2] = {{340, 0x123}, {341, 0xABC}, {342, 0x456},
                                  {681, 0x789}, {682, 0xDEF}, {683, 0x0F0}};
    // FAT12 entries take 12 bits, so cluster n starts at byte n * 3 / 2: 340 takes byte 510 and
    // the low half of 511, 341 the high half of 511 and byte 512; reading the neighbours shows
    // each half goes to the right entry.
    for (const auto& v : values) image.set_fat(v[0], v[1]);
    scoped_disk disk(image.bytes());
    fat_volume_s& volume = fresh_volume();
    ASSERT_EQ(mount(disk, &volume), kFatOk);
    ASSERT_EQ(volume.type, kFatType12);
    for (const auto& v : values) EXPECT_EQ(fat_get_entry(&volume, v[0]), v[1]) << v[0];
}

TEST(FatTable, EntriesAndClusterMappingOutOfRange) {
    fat_image image(32, 70000);
    image.set_fat(5000, 0x1ABCDEF0);  // the top four bits are not part of the entry
    scoped_disk disk(image.bytes());
    fat_volume_s& volume = fresh_volume();
    ASSERT_EQ(mount(disk, &volume), kFatOk);
    EXPECT_EQ(fat_get_entry(&volume, 5000), 0x0ABCDEF0u);
    // 70000 clusters are numbered 2 to 70001; outside that range an entry reads as 1 and a cluster
    // maps to sector 0, while 70001 still maps.
    for (uint32_t bad : {0u, 1u, 70002u, 0xFFFFFFFFu}) {
        EXPECT_EQ(fat_get_entry(&volume, bad), 1u) << bad;
        EXPECT_EQ(cluster_to_sector(&volume, bad), 0u) << bad;
    }
    EXPECT_NE(cluster_to_sector(&volume, 70001), 0u);
}

class FatReadFile : public ::testing::Test {
protected:
    // i * 7 alone repeats every 256 bytes, so the i / 512 term makes every 512-byte sector differ
    // and a misplaced sector shows up.
    static QByteArray pattern(int size) {
        QByteArray b(size, '\0');
        for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
        return b;
    }
    // Builds an open read handle by hand, copying the volume's current mount id so the handle
    // counts as valid for this mount.
    static fat_file_s open(fat_volume_s* volume, uint32_t start, uint32_t size) {
        fat_file_s f;
        f.volume = volume;
        f.mount_id = volume->mount_id;
        f.mode = kFatFileRead;
        f.size = size;
        f.start_cluster = start;
        return f;
    }
    // Reads piece by piece, keeping the bytes of a failing call too, and stops at the first code
    // other than kFatOk or at a call that returns nothing; last holds the final code.
    static QByteArray read_all(fat_file_s* f, uint32_t piece, fat_read_order order, int* last) {
        QByteArray out;
        std::vector<char> buf(piece);
        for (;;) {
            uint32_t got = 0;
            *last = fat_read_file(f, buf.data(), piece, &got, order);
            out.append(buf.data(), got);
            if (*last != kFatOk || got == 0) return out;
        }
    }
};

TEST_F(FatReadFile, ContiguousIgnoresTheFreedChainWhateverThePieceSize) {
    fat_image image(16, 5000, 4);  // 2048-byte clusters
    // Five 2048-byte clusters, 10240 bytes, hold the 10000-byte file.
    const uint32_t start = image.allocate(5, false);
    image.set_fat(start + 1, 0xFFF7);  // a freed chain may hold anything
    const QByteArray data = pattern(10000);
    image.write_data(start, data);
    scoped_disk disk(image.bytes());
    fat_volume_s& volume = fresh_volume();
    ASSERT_EQ(mount(disk, &volume), kFatOk);
    // Pieces of one cluster, two clusters, an unaligned 1000 bytes and more than the whole file;
    // contiguous mode must read the clusters in disk order whatever the table holds.
    for (uint32_t piece : {2048u, 4096u, 1000u, 65536u}) {
        SCOPED_TRACE(piece);
        fat_file_s f = open(&volume, start, 10000);
        int last = -1;
        EXPECT_EQ(read_all(&f, piece, fat_read_order::contiguous, &last), data);
        EXPECT_EQ(last, kFatOk);
    }
}

TEST_F(FatReadFile, ChainModeFollowsAFragmentedChain) {
    fat_image image(32, 70000, 1);
    const uint32_t a = image.allocate(2);
    image.allocate(3);  // something else in between
    const uint32_t b = image.allocate(2);
    // With 512-byte clusters the first 1024 bytes fill a's two clusters and the other 876 go to b;
    // the link from a + 1 to b skips the three clusters between, which a contiguous read would
    // return instead.
    image.set_fat(a + 1, b);
    const QByteArray data = pattern(1900);
    image.write_data(a, data.left(1024));
    image.write_data(b, data.mid(1024));
    scoped_disk disk(image.bytes());
    fat_volume_s& volume = fresh_volume();
    ASSERT_EQ(mount(disk, &volume), kFatOk);
    fat_file_s f = open(&volume, a, 1900);
    int last = -1;
    // 700-byte pieces cross cluster boundaries, so one piece can need parts of two clusters.
    EXPECT_EQ(read_all(&f, 700, fat_read_order::chain, &last), data);
    EXPECT_EQ(last, kFatOk);
}

TEST_F(FatReadFile, EdgeCases) {
    fat_image image(16, 5000, 2);
    // Two-sector clusters are 1024 bytes, and 5000 clusters end at cluster 5001.
    const uint32_t last_cluster = 5001;
    image.write_data(last_cluster, pattern(1024));
    auto device = std::make_shared<platform::MemoryDevice>(image.bytes(), 512, false);
    scoped_disk disk(device);
    fat_volume_s& volume = fresh_volume();
    ASSERT_EQ(mount(disk, &volume), kFatOk);
    int last = -1;

    // A size of zero reads nothing and still ends with kFatOk.
    fat_file_s empty = open(&volume, 10, 0);
    EXPECT_TRUE(read_all(&empty, 4096, fat_read_order::contiguous, &last).isEmpty());
    EXPECT_EQ(last, kFatOk);

    // Running past the last cluster: what was read is reported, then 2.
    fat_file_s past_end = open(&volume, last_cluster, 3000);
    // The 3000-byte file starts at the last cluster, so only 1024 of its bytes exist before the
    // data area ends.
    EXPECT_EQ(read_all(&past_end, 4096, fat_read_order::contiguous, &last), pattern(1024));
    EXPECT_EQ(last, kFatInternal);
    uint32_t got = 99;
    char byte;
    EXPECT_EQ(fat_read_file(&past_end, &byte, 1, &got, fat_read_order::contiguous), kFatInternal);  // stays failed
    EXPECT_EQ(got, 0u);

    // A handle whose mount id differs from the volume's is stale; a mode of 0 counts as not
    // opened.
    fat_file_s stale = open(&volume, 10, 100);
    stale.mount_id = static_cast<uint16_t>(volume.mount_id + 1);
    EXPECT_EQ(fat_read_file(&stale, &byte, 1, &got, fat_read_order::contiguous), kFatInvalidObject);
    fat_file_s unopened = open(&volume, 10, 100);
    unopened.mode = 0;
    EXPECT_EQ(fat_read_file(&unopened, &byte, 1, &got, fat_read_order::contiguous), kFatNotOpened);
}

TEST_F(FatReadFile, WholeRunsOfSectorsPerDiskRead) {
    fat_image image(32, 70000, 1);
    // 128 one-sector clusters, 65536 bytes, which is also the most sectors disk_read_sectors
    // accepts in one call; the file is read with a single piece of its whole size.
    const uint32_t start = image.allocate(128, false);
    const QByteArray data = pattern(65536);
    image.write_data(start, data);
    auto device = std::make_shared<platform::MemoryDevice>(image.bytes(), 512, false);
    scoped_disk disk(device);
    fat_volume_s& volume = fresh_volume();
    ASSERT_EQ(mount(disk, &volume), kFatOk);
    fat_file_s f = open(&volume, start, 65536);
    const uint64_t before = device->read_calls();
    int last = -1;
    EXPECT_EQ(read_all(&f, 65536, fat_read_order::contiguous, &last), data);
    // 128 one-sector clusters in one read, not one read per cluster or sector.
    EXPECT_LE(device->read_calls() - before, 2u);
}

class FatDirectory : public ::testing::Test {
protected:
    struct item {
        std::u16string short_name, long_name;
        uint8_t attributes;
        uint32_t cluster;
    };
    // Every entry of the directory at `cluster` (0 = root), and the code that ended it.
    static std::vector<item> list(uint32_t cluster, int* end_code) {
        fat_dir_s dir;
        std::vector<item> out;
        *end_code = f_opendir(&dir, u"/");
        if (*end_code != kFatOk) return out;
        // A subdirectory is reached by pointing the root cursor at its cluster and making one
        // f_readdir call without an info record before listing.
        if (cluster != 0) {
            dir.start_cluster = dir.current_cluster = cluster;
            *end_code = f_readdir(&dir, nullptr);
            if (*end_code != kFatOk) return out;
        }
        char16_t long_name[kFatLongNameUnits];
        // The guard of 70000 lies above the 65536 entries the looping-chain test expects, so only
        // a listing that truly does not end fails.
        for (int guard = 0; guard < 70000; ++guard) {
            fat_file_info_s info;
            info.long_name = long_name;
            info.long_name_capacity = kFatLongNameUnits;
            *end_code = f_readdir(&dir, &info);
            // An empty short name marks the end of the directory.
            if (*end_code != kFatOk || info.short_name[0] == 0) return out;
            out.push_back({info.short_name, long_name, info.attributes, info.start_cluster});
        }
        ADD_FAILURE() << "directory does not end";
        return out;
    }
};

TEST_F(FatDirectory, LiveEntriesLongNamesAndShortNameDecoding) {
    fat_image image(16, 5000);
    uint32_t i = 0;
    // Short names are given in the eleven-byte 8.3 form, space-padded with no dot; the listed form
    // adds the dot.
    dir_entry report{"REPORT~1DOC", 0x20, 10, 100};
    // put_long returns how many entries it wrote, long-name parts and short entry together, so i
    // moves past all of them.
    i += image.put_long(0, i, u"report 2023.docx", report);
    dir_entry deleted_report = report;
    deleted_report.deleted = true;
    deleted_report.cluster = 11;
    i += image.put_long(0, i, u"report 2023.docx", deleted_report);
    // An orphan long name: its checksum belongs to some other short name.
    dir_entry other{"OTHER   TXT", 0x20, 12, 1};
    const uint32_t orphan = image.put_long(0, i, u"orphan name.txt", dir_entry{"XXXXXXXXXXX"});
    // The orphan's parts carry the checksum of XXXXXXXXXXX, but the short entry in its last slot
    // is overwritten with OTHER, so the parts match nothing and OTHER lists with no long name.
    image.put_entry(0, i + orphan - 1, other);
    i += orphan;
    // The volume label is not listed: eight short entries are written and seven items come out.
    image.put_entry(0, i++, dir_entry{"VOLUMELABEL", 0x08});
    // With 0x18 in the last field, the stored upper-case README TXT reads back as readme.txt.
    image.put_entry(0, i++, dir_entry{"README  TXT", 0x20, 13, 1, 0x5A21, 0, 0x5A21, 0, 0x18});
    image.put_entry(0, i++, dir_entry{"\xB0\xA1X     TXT", 0x20, 14, 1});
    image.put_entry(0, i++,
                    dir_entry{"\x05"
                              "B      TXT",
                              0x20, 17, 1});
    // A 255-unit long name on an entry with attribute 0x10, read back in full as a directory.
    std::u16string longest(255, u'x');
    longest[0] = u'L';
    i += image.put_long(0, i, longest, dir_entry{"LONGES~1   ", 0x10, 18});
    scoped_disk disk(image.bytes());
    ASSERT_EQ(mount(disk, &fresh_volume()), kFatOk);
    int end = -1;
    const auto items = list(0, &end);
    EXPECT_EQ(end, kFatOk);
    ASSERT_EQ(items.size(), 7u);

    EXPECT_EQ(items[0].long_name, u"report 2023.docx");
    EXPECT_EQ(items[0].short_name, u"REPORT~1.DOC");
    EXPECT_EQ(items[0].attributes, 0x20);
    // The same name deleted right after it: the live entries before do not leak into it.
    EXPECT_EQ(items[1].long_name, u"report 2023.docx");
    EXPECT_EQ(items[1].short_name, u"REPORT~1.DOC");
    EXPECT_EQ(items[1].attributes, 0x20 | kFatAttrDeleted);
    EXPECT_EQ(items[1].cluster, 11u);

    EXPECT_EQ(items[2].short_name, u"OTHER.TXT");
    EXPECT_EQ(items[2].long_name, u"");
    EXPECT_EQ(items[3].short_name, u"readme.txt");
    EXPECT_EQ(items[4].short_name, u"\u554AX.TXT");
    EXPECT_EQ(items[5].short_name[0], fat::cp936_to_unicode(0xE542));  // 0x05 stands for 0xE5
    EXPECT_EQ(items[6].long_name, longest);
    EXPECT_EQ(items[6].attributes, kFatAttrDirectory);
}

// Deleted entries: the long name comes back from the deleted long-name entries that
// carry the checksum of the short name with its first byte restored, and that byte comes
// back with it; without a long name the first byte shows as "_" and the rest is intact.
TEST_F(FatDirectory, DeletedNamesComeBackFromTheirLongNameEntries) {
    struct row {
        const char* what;
        const char16_t* long_name;  // written as deleted long-name entries, or null
        const char* short83;
        const char16_t* want_long;
        const char16_t* want_short;
    };
    // The 26-letter name fills exactly two 13-unit parts and so has no terminator; the two HOLIDA
    // rows differ only in the digit of the short name, so each long name must be matched by its
    // own checksum.
    const row rows[] = {
        {"long name", u"report 2023.docx", "REPORT~1DOC", u"report 2023.docx", u"REPORT~1.DOC"},
        {"non-ASCII long name", u"Фото на память.jpg", "___~1   JPG", u"Фото на память.jpg",
         u"___~1.JPG"},
        {"lower-case long name", u"zebra.txt", "ZEBRA   TXT", u"zebra.txt", u"ZEBRA.TXT"},
        {"same prefix 1", u"Holiday photo 1.jpg", "HOLIDA~1JPG", u"Holiday photo 1.jpg",
         u"HOLIDA~1.JPG"},
        {"same prefix 2", u"Holiday photo 2.jpg", "HOLIDA~2JPG", u"Holiday photo 2.jpg",
         u"HOLIDA~2.JPG"},
        {"two whole parts, no terminator", u"abcdefghijklmnopqrstuvwxyz", "ABCDEF~1   ",
         u"abcdefghijklmnopqrstuvwxyz", u"ABCDEF~1"},
        {"two-byte first character", u"\u554AX.txt", "\xB0\xA1X     TXT", u"\u554AX.txt",
         u"\u554AX.TXT"},
        {"short name only", nullptr, "REPORT  TXT", u"", u"_EPORT.TXT"},
        {"short name only, digit second", nullptr, "A1      TXT", u"", u"_1.TXT"},
        {"short name only, one letter", nullptr, "A          ", u"", u"_"},
    };
    fat_image image(16, 5000);
    uint32_t i = 0;
    uint32_t cluster = 100;
    for (const row& r : rows) {
        dir_entry e{r.short83, 0x20, cluster++, 10};
        e.deleted = true;
        if (r.long_name)
            i += image.put_long(0, i, r.long_name, e);
        else
            image.put_entry(0, i++, e);
    }
    // An orphan: deleted long-name entries whose checksum fits no first byte of the
    // deleted short entry after them.
    dir_entry orphan{"XXXXXXXXXXX", 0x20, cluster, 10};
    orphan.deleted = true;
    const uint32_t used = image.put_long(0, i, u"not my name.txt", orphan);
    dir_entry stray{"ORPHAN  TXT", 0x20, cluster++, 10};
    stray.deleted = true;
    image.put_entry(0, i + used - 1, stray);
    i += used;
    // A stray part with the right checksum in front of a name that ends in its own
    // farthest part: the stray part is not taken.
    dir_entry last{"LAST    TXT", 0x20, cluster++, 10};
    last.deleted = true;
    // last one.txt is 12 units, one 13-unit part, so the name takes two slots from i + 1; slot i
    // gets a copy of that part with bytes 1 to 10, its first five name units, set to j and the
    // checksum kept; i then moves past the short entry.
    const uint32_t last_at = i + 1;
    image.put_long(0, last_at, u"last one.txt", last);
    uint8_t junk[32];
    std::memcpy(junk, image.bytes().constData() + image.entry_offset(0, last_at), 32);
    for (int k = 1; k < 11; ++k) junk[k] = 'j';
    image.put_raw(0, i, junk);
    i = last_at + 2;

    scoped_disk disk(image.bytes());
    ASSERT_EQ(mount(disk, &fresh_volume()), kFatOk);
    int end = -1;
    const auto items = list(0, &end);
    EXPECT_EQ(end, kFatOk);
    // Every row, the orphan's short entry and the last entry; the copied stray part does not
    // become an item of its own.
    ASSERT_EQ(items.size(), std::size(rows) + 2);
    for (size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(rows[k].what);
        EXPECT_EQ(items[k].long_name, rows[k].want_long);
        EXPECT_EQ(items[k].short_name, rows[k].want_short);
        EXPECT_EQ(items[k].attributes, 0x20 | kFatAttrDeleted);
    }
    EXPECT_EQ(items[std::size(rows)].long_name, u"");
    EXPECT_EQ(items[std::size(rows)].short_name, u"_RPHAN.TXT");
    EXPECT_EQ(items[std::size(rows) + 1].long_name, u"last one.txt");
    EXPECT_EQ(items[std::size(rows) + 1].short_name, u"LAST.TXT");
}

TEST(FatChecksum, FirstByteComesBackOnlyWhenItMayBeginAName) {
    struct row {
        const char* name;  // the name as it was before deletion
        bool restored;
    };
    // Accepted first bytes are an upper-case letter, a digit, an underscore, the lead byte of a
    // two-byte character and 0x05; lower case, space, dot and 0x01 are refused even though the
    // checksum fits them.
    for (const row r : {row{"REPORT  TXT", true}, row{"1       TXT", true},
                        row{"_       TXT", true}, row{"\xB0\xA1X     TXT", true},
                        row{"\x05"
                            "B      TXT",
                            true},
                        row{"report  txt", false}, row{"        TXT", false},
                        row{".       TXT", false}, row{"\x01       TXT", false}}) {
        SCOPED_TRACE(r.name);
        uint8_t name[11];
        std::memcpy(name, r.name, 11);
        // The checksum is taken over the name before deletion, then the first byte becomes 0xE5,
        // as a deleted entry would hold it.
        const uint8_t sum = fat_short_name_checksum(name);
        const uint8_t original = name[0];
        name[0] = 0xE5;
        EXPECT_EQ(fat_first_byte_for_checksum(name, sum), r.restored ? original : 0);
    }
}

TEST_F(FatDirectory, FullRootAreaEndsAfterItsLastEntry) {
    // One-sector clusters and a root area of 512 entries, filled completely so no end marker
    // follows the last one.
    fat_image image(16, 5000, 1, 512);
    for (uint32_t i = 0; i < 512; ++i) {
        image.put_entry(0, i, dir_entry{fattest::numbered_name(i), 0x20, 100 + i, 1});
    }
    scoped_disk disk(image.bytes());
    ASSERT_EQ(mount(disk, &fresh_volume()), kFatOk);
    int end = -1;
    // The listing must stop at the end of the root area with kFatOk instead of reading past it.
    EXPECT_EQ(list(0, &end).size(), 512u);
    EXPECT_EQ(end, kFatOk);
}

TEST_F(FatDirectory, DeletedDirectoryReadsAsFarAsItsFirstCluster) {
    fat_image image(32, 70000, 1);
    const uint32_t dir = image.allocate(3);
    // 512-byte clusters hold 16 entries each, so the 40 entries fill the first two clusters and 8
    // of the third before the chain is freed.
    for (uint32_t i = 0; i < 40; ++i) {
        image.put_entry(dir, i, dir_entry{fattest::numbered_name(i), 0x20, 1000 + i, 1});
    }
    image.free_chain(dir);
    scoped_disk disk(image.bytes());
    ASSERT_EQ(mount(disk, &fresh_volume()), kFatOk);
    int end = -1;
    const auto items = list(dir, &end);
    // All 16 entries of the first cluster, the last one included, then the broken chain.
    EXPECT_EQ(items.size(), 16u);
    EXPECT_EQ(end, kFatInternal);
    if (!items.empty()) {
        // The last item is entry 15, whose start cluster is 1000 + 15 = 1015.
        EXPECT_EQ(items.back().cluster, 1015u);
    }
}

TEST_F(FatDirectory, LoopingChainEndsWhenTheIndexWraps) {
    fat_image image(32, 70000, 1);
    const uint32_t dir = image.allocate(1);
    // The cluster's table entry points at itself, so its 16 entries repeat; 65536 entries are 4096
    // passes, after which the index wraps and the listing ends with kFatOk.
    image.set_fat(dir, dir);
    for (uint32_t i = 0; i < 16; ++i) {
        image.put_entry(dir, i, dir_entry{fattest::numbered_name(i), 0x20, 1000 + i, 1});
    }
    scoped_disk disk(image.bytes());
    ASSERT_EQ(mount(disk, &fresh_volume()), kFatOk);
    int end = -1;
    EXPECT_EQ(list(dir, &end).size(), 65536u);
    EXPECT_EQ(end, kFatOk);
}

TEST_F(FatDirectory, OpeningPaths) {
    fat_image image(16, 5000);
    const uint32_t docs = image.allocate(1);
    image.put_long(0, 0, u"My Documents", dir_entry{"MYDOCU~1   ", 0x10, docs});
    image.put_entry(0, 2, dir_entry{"FILE    TXT", 0x20, 50, 1});
    image.put_entry(docs, 0, dir_entry{"INNER   TXT", 0x20, 51, 1});
    scoped_disk disk(image.bytes());
    ASSERT_EQ(mount(disk, &fresh_volume()), kFatOk);
    struct row {
        std::u16string_view path;
        int code;
    };
    // The root is reached with either separator or none; the long name matches regardless of case
    // and the short name with a trailing separator; a file as target or a missing part gives
    // kFatNoPath; * or a dot between spaces gives kFatInvalidName; drive 9 gives kFatNotEnabled.
    for (const row r : {row{u"/", kFatOk}, row{u"\\", kFatOk}, row{u"", kFatOk},
                        row{u"/my documents", kFatOk}, row{u"\\MYDOCU~1\\", kFatOk},
                        row{u"/nothing", kFatNoPath}, row{u"/nothing/deeper", kFatNoPath},
                        row{u"/FILE.TXT", kFatNoPath}, row{u"/a*b", kFatInvalidName},
                        row{u"/ . ", kFatInvalidName}, row{u"9:/", kFatNotEnabled}}) {
        fat_dir_s dir;
        EXPECT_EQ(f_opendir(&dir, r.path), r.code) << std::string(r.path.begin(), r.path.end());
    }
    fat_dir_s dir;
    // Opening through the long name must land in the docs cluster, whose only entry is INNER.TXT.
    ASSERT_EQ(f_opendir(&dir, u"/My Documents"), kFatOk);
    fat_file_info_s info;
    ASSERT_EQ(f_readdir(&dir, &info), kFatOk);
    EXPECT_EQ(std::u16string(info.short_name), u"INNER.TXT");
}

TEST(Cp936, TableAndLookups) {
    // Codes must rise strictly, so the table has no duplicates and runs in order from 0x80 to
    // 0xFE4F.
    for (size_t i = 1; i < fat::kCp936Pairs; ++i)
        ASSERT_LT(fat::kCp936ToUnicode[i - 1].code, fat::kCp936ToUnicode[i].code) << i;
    EXPECT_EQ(fat::kCp936ToUnicode[0].code, 0x80);
    EXPECT_EQ(fat::kCp936ToUnicode[fat::kCp936Pairs - 1].code, 0xFE4F);
    EXPECT_EQ(fat::cp936_to_unicode(0x80), u'\u20AC');
    EXPECT_EQ(fat::cp936_to_unicode(0xB0A1), u'\u554A');
    EXPECT_EQ(fat::cp936_to_unicode(0xA1A1), u'\u3000');
    EXPECT_EQ(fat::cp936_to_unicode(0xE5), 0);  // a lone lead byte
    EXPECT_EQ(fat::cp936_to_unicode(0xFF41), 0);
}
