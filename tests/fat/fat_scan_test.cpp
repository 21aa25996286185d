// The FAT scanner on volumes built byte by byte: what it keeps, the rules for entries that
// share a start cluster, progress, extraction, and crafted volumes that must neither hang
// nor crash it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include <QFile>
#include <QTemporaryDir>

#include "fat/disk_table.h"
#include "fat/fat_volume.h"

#include "fat/fat_dir.h"
#include "fat_testkit.h"
#include "scan/fat_recovery.h"

using fattest::dir_entry;
using fattest::fat_image;
using fattest::scoped_disk;

namespace {

// Builds a scanner over the disk's volume and calls run() directly, unlike the start() and wait()
// pair in the pause test, so the results are read once it returns. The scanner is returned owned,
// so pointers into its result table stay valid for the rest of the test.
std::unique_ptr<fat_recovery_c> scan(const scoped_disk& disk) {
    auto scanner = std::make_unique<fat_recovery_c>();
    scanner->set_volume(disk.volume());
    scanner->run();
    return scanner;
}

// Looks an entry up by its key in the result table and gives nullptr when it is absent, so a test
// can assert that something was not kept (a live file, an implausible entry) as easily as that it
// was.
const fat_entry_s* entry(const fat_recovery_c& s, uint32_t cluster) {
    auto it = s.result_table().find(cluster);
    return it == s.result_table().end() ? nullptr : &it->second;
}

QString name_of(const fat_entry_s* e) {
    return e ? name_to_qstring(e->name) : QStringLiteral("<none>");
}

// Byte i is (i*13 + variant + i/509) & 0xFF. Without the i/509 term the bytes would repeat every
// 256, and every 512-byte cluster would be identical. With it, clusters differ: for variant 1,
// byte 0 is 1 but byte 512 is (6656 + 1 + 1) & 0xFF = 2. So a wrong cluster order or a skipped
// cluster shows up as a mismatch.
QByteArray pattern(int size, int variant) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 13 + variant + i / 509) & 0xFF);
    return b;
}

// FAT time for hour h (creation times that order entries).
uint16_t at_hour(int h) {
    // Hours sit in bits 11 to 15 of a FAT time, so h << 11 is h:00:00. Giving two entries
    // different hours is enough to order their creation times.
    return static_cast<uint16_t>(h << 11);
}

// gtest makes a new fixture for each test, so each test gets its own temporary folder. Rows inside
// one test share it, which is why some loops build a different output name per row.
class FatScan : public ::testing::Test {
protected:
    QTemporaryDir out_;
    QString out(const QString& name) const { return out_.filePath(name); }
};

}  // namespace

TEST_F(FatScan, DeletedFileInTheRootOfAOneSectorClusterVolume) {
    // Every later cluster number and the cluster-2 root used by put_entry depend on this geometry;
    // the test name says one-sector clusters.
    fat_image image(32, 70000, 1);
    // Passing false leaves the six clusters free in the table, the way a deleted file's clusters
    // are. 3000 bytes need six 512-byte clusters.
    const uint32_t start = image.allocate(6, false);
    const QByteArray data = pattern(3000, 1);
    image.write_data(start, data);
    image.put_entry(2, 0,
                    dir_entry{"TEST    TXT", 0x20, start, 3000, 0x5A21, 0, 0x5A21, 0, 0, true});
    image.put_entry(2, 1, dir_entry{"LIVE    TXT", 0x20, 900, 10});
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    EXPECT_EQ(s->mount_result(), kFatOk);

    const fat_entry_s* e = entry(*s, start);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->attributes, 0x20 | kFatAttrDeleted);
    // Deletion overwrites the first byte of the short name, and the scanner shows that lost letter
    // as '_'.
    EXPECT_EQ(name_of(e), QStringLiteral("_EST.TXT"));  // the first letter is lost
    EXPECT_EQ(e->parent_cluster, 0u);
    EXPECT_EQ(e->size, 3000u);
    EXPECT_EQ(e->created, fat_time_to_unix(0x5A21, 0));
    EXPECT_EQ(entry(*s, 900), nullptr);  // live files are never kept
    // Key 0 is the root. has_files is true because a deleted file sits in it.
    ASSERT_NE(entry(*s, 0), nullptr);
    EXPECT_TRUE(entry(*s, 0)->has_files);
    EXPECT_EQ(s->found_count(), 1);

    // Extraction gives exactly the 3000 bytes the entry's size names, not six whole clusters. The
    // file's modification time comes from the entry's modified field.
    ASSERT_EQ(s->extract(start, out(QStringLiteral("a"))), 0);
    EXPECT_EQ(fattest::read_file(out(QStringLiteral("a"))), data);
    EXPECT_EQ(QFileInfo(out(QStringLiteral("a"))).lastModified().toSecsSinceEpoch(), e->modified);
    std::wstring path;
    // The path is the device name, a backslash, then the folder chain. Here the root holds the
    // file directly, so only the file name follows.
    ASSERT_EQ(s->source_path(start, &path), 0);
    EXPECT_EQ(path, L"memdisk@0\\_EST.TXT");
}

// Only live entries here. The table still holds the root, A and B (3 entries), because folders are
// kept for the structure. Live files are not kept, and no folder has has_files set since nothing
// deleted is below it.
TEST_F(FatScan, LiveOnlyVolumeKeepsFoldersButMarksNone) {
    fat_image image(16, 5000, 1);
    const uint32_t a = image.allocate(1), b = image.allocate(1);
    image.put_entry(0, 0, dir_entry{"A          ", kFatAttrDirectory, a});
    image.put_entry(0, 1, dir_entry{"ROOTFILETXT", 0x20, 200, 5});
    image.put_entry(a, 0, dir_entry{"B          ", kFatAttrDirectory, b});
    image.put_entry(b, 0, dir_entry{"INNER   TXT", 0x20, 201, 5});
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    EXPECT_EQ(s->result_table().size(), 3u);
    for (const auto& [key, e] : s->result_table()) EXPECT_FALSE(e.has_files) << key;
    ASSERT_NE(entry(*s, b), nullptr);
    EXPECT_EQ(entry(*s, b)->parent_cluster, a);
    // The root lists only A. B hangs under A, as its parent_cluster shows.
    ASSERT_EQ(entry(*s, 0)->children.size(), 1u);
    EXPECT_EQ(entry(*s, 0)->children[0]->start_cluster, a);
}

TEST_F(FatScan, EntriesSharingAStartCluster) {
    // kDelDir has the same value as kDir. Whether a side is deleted comes only from side.deleted.
    constexpr uint8_t kDir = kFatAttrDirectory, kDelDir = kFatAttrDirectory, kFile = 0x20;
    struct side {
        uint8_t attributes;
        bool deleted;
        int hour;
    };
    struct row {
        const char* what;
        side first, second;
        int winner;  // 1 or 2
    };
    // The rules for two entries with one start cluster: between deleted entries the later creation
    // hour wins and a tie keeps the first. A live folder wins in either order.
    const row rows[] = {
        {"later deleted file wins", {kFile, true, 1}, {kFile, true, 2}, 2},
        {"earlier deleted file loses", {kFile, true, 2}, {kFile, true, 1}, 1},
        {"equal times: the first stays", {kFile, true, 1}, {kFile, true, 1}, 1},
        {"live dir, then a later deleted dir", {kDir, false, 1}, {kDelDir, true, 2}, 1},
        {"deleted dir, then the live dir", {kDelDir, true, 2}, {kDir, false, 1}, 2},
        {"live dir, then a later deleted file", {kDir, false, 1}, {kFile, true, 2}, 1},
        {"deleted file, then the live dir", {kFile, true, 2}, {kDir, false, 1}, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fat_image image(16, 5000, 1);
        // The shared cluster is marked in use, as a live folder's would be.
        const uint32_t shared = image.allocate(1);
        // Whatever lives at the shared cluster as a folder holds one deleted file.
        image.put_folder_head(shared, 0);
        // Slots 0 and 1 hold "." and "..", so the folder's one deleted file goes in slot 2.
        image.put_entry(shared, 2,
                        dir_entry{"INNER   TXT", kFile, 600, 10, 0x5A21, 0, 0x5A21, 0, 0, true});
        dir_entry a{"FIRST      ", r.first.attributes, shared, 1, 0x5A21, at_hour(r.first.hour)};
        a.deleted = r.first.deleted;
        dir_entry b{"SECOND     ", r.second.attributes, shared, 2, 0x5A21, at_hour(r.second.hour)};
        b.deleted = r.second.deleted;
        image.put_entry(0, 0, a);
        image.put_entry(0, 1, b);
        scoped_disk disk(image.bytes());
        auto s = scan(disk);
        const fat_entry_s* kept = entry(*s, shared);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->size, static_cast<uint32_t>(r.winner));
        // In these rows every live winner is a folder and every deleted winner is a file, so "not
        // deleted" is enough to mean live folder.
        const bool winner_is_live_dir = (r.winner == 1 ? r.first : r.second).deleted == false;
        if (winner_is_live_dir) {
            // The live folder was walked, whichever entry came first.
            ASSERT_NE(entry(*s, 600), nullptr);
            EXPECT_EQ(entry(*s, 600)->parent_cluster, shared);
            EXPECT_TRUE(kept->has_files);
        }
    }
}

TEST_F(FatScan, EverythingInsideADeletedFolderCountsAsDeleted) {
    fat_image image(32, 70000, 1);
    const uint32_t old_dir = image.allocate(1), sub = image.allocate(1);
    // OLD is deleted, but KEEP and SUB inside it are live entries, and DEEP inside SUB is deleted.
    // The test checks that the folder's deletion carries down to all of them.
    image.put_entry(
        2, 0, dir_entry{"OLD        ", kFatAttrDirectory, old_dir, 0, 0x5A21, 0, 0x5A21, 0, 0, true});
    image.put_folder_head(old_dir, 0);
    image.put_entry(old_dir, 2, dir_entry{"KEEP    TXT", 0x20, 700, 5});
    image.put_entry(old_dir, 3, dir_entry{"SUB        ", kFatAttrDirectory, sub});
    image.put_folder_head(sub, old_dir);
    dir_entry deep{"DEEP    TXT", 0x20, 701, 6};
    deep.deleted = true;
    // put_long writes long-name slots ahead of the short entry, so DEEP is shown as "Deep
    // file.txt" rather than by its short name.
    image.put_long(sub, 2, u"Deep file.txt", deep);
    // OLD's chain is freed, as a deleted folder's would be. Its cluster is still read, because the
    // walk reaches it from the root entry.
    image.free_chain(old_dir);
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    struct row {
        uint32_t cluster;
        uint8_t attributes;
        const char16_t* name;
        uint32_t parent;
    };
    // Only OLD shows the '_' of a deleted short name. KEEP and SUB keep their names whole because
    // their own entries were never marked deleted, yet they gain kFatAttrDeleted from their
    // folder.
    for (const row r : {row{old_dir, kFatAttrDirectory | kFatAttrDeleted, u"_LD", 0},
                        row{700, 0x20 | kFatAttrDeleted, u"KEEP.TXT", old_dir},
                        row{sub, kFatAttrDirectory | kFatAttrDeleted, u"SUB", old_dir},
                        row{701, 0x20 | kFatAttrDeleted, u"Deep file.txt", sub}}) {
        const fat_entry_s* e = entry(*s, r.cluster);
        ASSERT_NE(e, nullptr) << r.cluster;
        EXPECT_EQ(e->attributes, r.attributes) << r.cluster;
        EXPECT_EQ(e->parent_cluster, r.parent) << r.cluster;
        EXPECT_EQ(name_of(e), QString::fromUtf16(r.name)) << r.cluster;
        // OLD itself lies in the live root, so in_deleted_directory is checked only for what lies
        // below it.
        if (r.cluster != old_dir) {
            EXPECT_EQ(e->in_deleted_directory, 1) << r.cluster;
        }
    }
    // has_files reaches up the chain: SUB holds DEEP, and OLD holds SUB.
    EXPECT_TRUE(entry(*s, sub)->has_files);
    EXPECT_TRUE(entry(*s, old_dir)->has_files);
}

// A deleted folder whose cluster now holds something else is listed as an empty deleted
// folder: nothing of that data may pass for its contents. The head of some other folder
// found there is that folder's, whose entry is gone: its entries are orphans.
TEST_F(FatScan, DeletedFolderWhoseClusterWasReused) {
    struct row {
        const char* what;
        // With head_kept the cluster starts with "." and "..", and the rest is filled as fill
        // says.
        bool head_kept;        // the cluster still begins with the folder's "." and ".."
        uint32_t dotdot;       // where ".." points, when there is a head
        const char* fill;      // what fills the rest of the cluster: "random", "text", "entries"
    };
    const row rows[] = {
        {"still the folder", true, 0, "entries"},
        {"random data", false, 0, "random"},
        {"a text file", false, 0, "text"},
        {"a folder of another parent", true, 777, "entries"},
        {"entries without a head", false, 0, "entries"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fat_image image(16, 5000, 1);
        // The folder's cluster is left free, so anything may have been written over it.
        const uint32_t d = image.allocate(1, false);
        image.put_entry(0, 0,
                        dir_entry{"OLD        ", kFatAttrDirectory, d, 0, 0x5A21, 0, 0x5A21, 0, 0, true});
        // 512 bytes is one cluster here: 16 slots of 32 bytes each.
        QByteArray fill(512, '\0');
        if (std::strcmp(r.fill, "random") == 0) {
            // A fixed-seed generator gives the same "random" bytes on every run. The higher bits
            // of the state are taken because they vary more than the low ones.
            uint32_t x = 12345;
            for (char& c : fill) {
                x = x * 1103515245u + 12345u;
                c = static_cast<char>(x >> 16);
            }
        } else if (std::strcmp(r.fill, "text") == 0) {
            // The line repeated 12 times is cut to exactly one cluster.
            const QByteArray line = "Dear reader, THESE ARE MINUTES OF 2024-05-01.\r\n";
            fill = line.repeated(12).left(512);
        }
        // The fill goes in first, so the entries written after it take their slots over it.
        image.write_data(d, fill);
        if (std::strcmp(r.fill, "entries") == 0) {
            for (uint32_t i = 2; i < 16; ++i)
                image.put_entry(d, i, dir_entry{fattest::numbered_name(i), 0x20, 900 + i, 100,
                                                0x5A21, 0, 0x5A21, 0, 0, true});
        }
        // A ".." of 0 matches OLD's place in the root. 777 names some other parent, so the head
        // belongs to a folder whose own entry is gone.
        if (r.head_kept) {
            image.put_entry(d, 0, dir_entry{".          ", 0x10, d});
            image.put_entry(d, 1, dir_entry{"..         ", 0x10, r.dotdot});
        }
        scoped_disk disk(image.bytes());
        auto s = scan(disk);
        const fat_entry_s* folder = entry(*s, d);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->attributes, kFatAttrDirectory | kFatAttrDeleted);
        size_t inside = 0;
        for (const auto& [key, e] : s->result_table()) inside += e.parent_cluster == d && key != d;
        // Only a head whose ".." agrees with where OLD's entry lies lets the cluster count as
        // OLD's contents.
        const bool walked = r.head_kept && r.dotdot == 0;
        const bool orphans = r.head_kept && r.dotdot != 0;
        EXPECT_EQ(inside, walked ? 14u : 0u);
        size_t orphaned = 0;
        for (const auto& [key, e] : s->result_table())
            orphaned += e.parent_cluster == kFatOrphanFolderKey;
        EXPECT_EQ(orphaned, orphans ? 14u : 0u);
        // Walked: the root, OLD and its 14 files make 16. Orphans: the same 14 under an added
        // orphan folder make 17. Otherwise only the root and an empty OLD, 2.
        EXPECT_EQ(s->result_table().size(), walked ? 16u : orphans ? 17u : 2u);
    }
}

// Folder clusters no walked path reaches: the later cluster of a deleted folder (its
// chain is free) and the head of a folder whose own entry was overwritten. Their entries
// are listed where a subfolder's ".." places them, else under the orphan folder, and the
// files come back whole; clusters a live file holds are never read as folders.
TEST_F(FatScan, FolderClustersFoundInFreeSpace) {
    struct row {
        const char* what;
        bool subfolder;     // the later cluster also holds a subfolder whose ".." names OLD
        bool entry_kept;    // OLD's own entry still stands in the root
        bool later_in_use;  // a live file holds the later cluster now
    };
    const row rows[] = {
        {"later cluster placed by a subfolder", true, true, false},
        {"later cluster without a subfolder", false, true, false},
        {"folder whose entry is gone", true, false, false},
        {"later cluster taken by a live file", true, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fat_image image(16, 5000, 1);
        // OLD: one cluster of entries, then a file's cluster, then its later cluster.
        const uint32_t old_dir = image.allocate(1, false);
        const uint32_t between = image.allocate(1);
        // The second argument marks the cluster in use. Only in the last row does a live file hold
        // it.
        const uint32_t later = image.allocate(1, r.later_in_use);
        const uint32_t sub = image.allocate(1, false);
        const QByteArray early_data = pattern(600, 1), later_data = pattern(900, 2),
                         deep_data = pattern(300, 3);
        const uint32_t early_file = image.allocate(2, false);
        const uint32_t later_file = image.allocate(2, false);
        const uint32_t deep_file = image.allocate(1, false);
        image.write_data(early_file, early_data);
        image.write_data(later_file, later_data);
        image.write_data(deep_file, deep_data);
        // LIVE.TXT holds the cluster between OLD's two clusters, for exactly one cluster of 512
        // bytes.
        image.put_entry(0, 0, dir_entry{"LIVE    TXT", 0x20, between, 512});
        if (r.entry_kept)
            image.put_entry(0, 1, dir_entry{"OLD        ", kFatAttrDirectory, old_dir, 0, 0x5A21,
                                            0, 0x5A21, 0, 0, true});
        image.put_folder_head(old_dir, 0);
        // All 14 free slots after the head are filled, so OLD's first cluster has no room left.
        // Only slot 2 is a real file; the rest have no cluster and no size.
        for (uint32_t i = 2; i < 16; ++i) {
            const bool file = i == 2;
            image.put_entry(old_dir, i,
                            dir_entry{file ? "EARLY   TXT" : fattest::numbered_name(i), 0x20,
                                      file ? early_file : 0, file ? 600u : 0u, 0x5A21, 0,
                                      0x5A21, 0, 0, true});
        }
        if (!r.later_in_use) {
            // A continuation cluster has no "." and "..". "A later file.txt" is 16 characters, so
            // with 13 per long-name slot it takes two slots plus the short entry, slots 0 to 2.
            image.put_long(later, 0, u"A later file.txt",
                           dir_entry{"ALATER~1TXT", 0x20, later_file, 900, 0x5A21, 0, 0x5A21,
                                     0, 0, true});
        } else {
            image.write_data(later, pattern(512, 4));
        }
        if (r.subfolder && !r.later_in_use) {
            // Slot 3 is the first one free after the long name.
            image.put_entry(later, 3, dir_entry{"SUB        ", kFatAttrDirectory, sub, 0, 0x5A21,
                                                0, 0x5A21, 0, 0, true});
        }
        // SUB's head is written in every row. Its ".." names OLD even when the entry for SUB is
        // not written.
        image.put_folder_head(sub, old_dir);
        image.put_entry(sub, 2, dir_entry{"DEEP    BIN", 0x20, deep_file, 300, 0x5A21, 0, 0x5A21,
                                          0, 0, true});

        scoped_disk disk(image.bytes());
        auto s = scan(disk);
        const fat_entry_s* early = entry(*s, early_file);
        const fat_entry_s* late = entry(*s, later_file);
        const fat_entry_s* deep = entry(*s, deep_file);
        ASSERT_NE(early, nullptr);
        // EARLY stays under OLD only while OLD's entry in the root stands. Without it, OLD's first
        // cluster is an orphan head.
        EXPECT_EQ(early->parent_cluster, r.entry_kept ? old_dir : kFatOrphanFolderKey);
        if (r.later_in_use) {
            EXPECT_EQ(late, nullptr);
            // Without its entry in the later cluster SUB is an orphan head of its own.
            ASSERT_NE(deep, nullptr);
            EXPECT_EQ(deep->parent_cluster, kFatOrphanFolderKey);
            continue;
        }
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(name_of(late), QStringLiteral("A later file.txt"));
        EXPECT_EQ(late->attributes, 0x20 | kFatAttrDeleted);
        // The later cluster can be tied to OLD only through SUB's "..", and only when OLD's entry
        // is there to attach it to.
        const uint32_t late_parent =
            r.subfolder && r.entry_kept ? old_dir : kFatOrphanFolderKey;
        EXPECT_EQ(late->parent_cluster, late_parent);
        ASSERT_NE(deep, nullptr);
        EXPECT_EQ(deep->parent_cluster, r.subfolder ? sub : kFatOrphanFolderKey);
        if (r.subfolder) {
            ASSERT_NE(entry(*s, sub), nullptr);
            EXPECT_EQ(entry(*s, sub)->parent_cluster, late_parent);
        }
        const fat_entry_s* orphans = entry(*s, kFatOrphanFolderKey);
        // The orphan folder is created exactly when something was placed in it, and not otherwise.
        const bool any_orphan = early->parent_cluster == kFatOrphanFolderKey ||
                                late_parent == kFatOrphanFolderKey;
        ASSERT_EQ(orphans != nullptr, any_orphan);
        if (orphans) {
            EXPECT_EQ(name_of(orphans), QStringLiteral("Orphan files"));
            EXPECT_EQ(orphans->attributes, kFatAttrDirectory);
            EXPECT_TRUE(orphans->has_files);
        }
        // Each file is listed once, and comes back whole.
        size_t named_late = 0;
        for (const auto& [key, e] : s->result_table())
            named_late += name_of(&e) == QStringLiteral("A later file.txt");
        EXPECT_EQ(named_late, 1u);
        // Recovered files are created new: each row writes its own names.
        const QString late_out = out(QStringLiteral("late %1").arg(QLatin1String(r.what)));
        const QString deep_out = out(QStringLiteral("deep %1").arg(QLatin1String(r.what)));
        EXPECT_EQ(s->extract(later_file, late_out), 0);
        EXPECT_EQ(fattest::read_file(late_out), later_data);
        EXPECT_EQ(s->extract(deep_file, deep_out), 0);
        EXPECT_EQ(fattest::read_file(deep_out), deep_data);
    }
}

// A long name that a freed chain cut at a cluster's start has lost its end: the entry is
// shown by its short name, not by the first part of the long one.
TEST_F(FatScan, LongNameCutAtAFreeClusterStartIsNotShown) {
    fat_image image(16, 5000, 1);
    // The folder has two clusters in use at first, so slots run past 15 into its second cluster.
    const uint32_t folder = image.allocate(2);
    const uint32_t data = image.allocate(1, false);
    image.write_data(data, pattern(100, 5));
    // Slots 0 to 14 are filled so the long name starts at slot 15, the last slot of the first
    // cluster.
    for (uint32_t i = 0; i < 15; ++i)
        image.put_entry(folder, i, dir_entry{fattest::numbered_name(i), 0x20, 0, 0, 0x5A21, 0,
                                             0x5A21, 0, 0, true});
    // 23 characters take two long-name slots of 13 each plus the short entry, slots 15 to 17. The
    // cluster boundary after slot 15 splits the long name.
    image.put_long(folder, 15, u"Cut across clusters.txt",
                   dir_entry{"CUTACR~1TXT", 0x20, data, 100, 0x5A21, 0, 0x5A21, 0, 0, true});
    // With the whole chain freed, the second cluster is reached only by the free-space search.
    // That is why the entry ends up under the orphan folder.
    image.free_chain(folder);
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    const fat_entry_s* cut = entry(*s, data);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(name_of(cut), QStringLiteral("_UTACR~1.TXT"));
    EXPECT_EQ(cut->parent_cluster, kFatOrphanFolderKey);
}

// Inside a deleted folder only entries that could be real are kept.
TEST_F(FatScan, EntriesInsideADeletedFolderMustBePlausible) {
    // A deleted entry that passes every check. Each bad row starts from it and changes one field.
    auto good = [](uint32_t cluster) {
        dir_entry e{"GOOD    TXT", 0x20, cluster, 100, 0x5A21, 0, 0x5A21, 0, 0, true};
        return e;
    };
    struct row {
        const char* what;
        dir_entry e;
        bool kept;
    };
    std::vector<row> rows = {{"a real deleted file", good(1000), true},
                             {"a real live subfolder entry", {"SUBDIR     ", 0x10, 1001}, true}};
    auto bad = [&](const char* what, auto change) {
        // Each row gets its own cluster, so a lookup by cluster finds that row alone. The first
        // bad row gets 1002 + 2 = 1004.
        dir_entry e = good(1002 + static_cast<uint32_t>(rows.size()));
        change(e);
        rows.push_back({what, e, false});
    };
    bad("reserved attribute bits", [](dir_entry& e) { e.attributes = 0xA0; });
    bad("a volume label", [](dir_entry& e) { e.attributes = 0x08; });
    bad("lower-case short name", [](dir_entry& e) { e.name83 = "good    txt"; });
    bad("control byte in the name", [](dir_entry& e) { e.name83 = "GO\x01D    TXT"; });
    bad("illegal character in the name", [](dir_entry& e) { e.name83 = "GO*D    TXT"; });
    // Beyond the volume's 5000 clusters.
    bad("cluster past the volume", [](dir_entry& e) { e.cluster = 6000; });
    // One byte more than 5000 clusters of 512 bytes: 2,560,001.
    bad("size beyond the data area", [](dir_entry& e) { e.size = 5000u * 512 + 1; });
    // FAT dates keep the year since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in
    // bits 0 to 4. Here the year is 2025 and the month is 13.
    bad("month 13", [](dir_entry& e) { e.write_date = (45 << 9) | (13 << 5) | 1; });
    bad("day 0", [](dir_entry& e) { e.write_date = (45 << 9) | (1 << 5); });
    bad("hour 24", [](dir_entry& e) { e.write_time = 24 << 11; });
    bad("invalid creation date", [](dir_entry& e) { e.create_date = (45 << 9) | (0 << 5) | 3; });
    // good() gives a size of 100, which a folder entry may not have.
    bad("a folder with a size", [](dir_entry& e) { e.attributes = 0x10; });

    fat_image image(16, 5000, 1);
    const uint32_t d = image.allocate(1, false);
    image.put_entry(0, 0,
                    dir_entry{"OLD        ", kFatAttrDirectory, d, 0, 0x5A21, 0, 0x5A21, 0, 0, true});
    image.put_folder_head(d, 0);
    // The head takes slots 0 and 1. The 14 rows fill slots 2 to 15, the rest of the single
    // cluster.
    for (size_t i = 0; i < rows.size(); ++i) image.put_entry(d, 2 + static_cast<uint32_t>(i), rows[i].e);
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fat_entry_s* e = entry(*s, r.e.cluster);
        EXPECT_EQ(e != nullptr, r.kept);
        if (e) {
            // Whatever is kept belongs to the deleted folder, not to the root or the orphans.
            EXPECT_EQ(e->parent_cluster, d);
        }
    }
}

// A deleted file is read from its start cluster on over the clusters the allocation
// table shows free; each one says how many clusters of its one-piece span are in use.
TEST_F(FatScan, DeletedFileDataComesFromTheFreeClusters) {
    struct row {
        const char* what;
        uint32_t live_from, live_count;  // a live file's clusters, relative to the start
        bool whole;                      // the deleted file comes back byte for byte
        uint32_t in_use;
    };
    const row rows[] = {
        {"in one piece", 0, 0, true, 0},
        {"written around a live file", 3, 2, true, 2},
        {"partly overwritten after deletion", 2, 2, false, 2},
        {"start cluster taken", 0, 1, false, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fat_image image(16, 5000, 1);
        // Twelve free clusters leave room for six pieces of data plus up to two live clusters that
        // the pieces go around.
        const uint32_t start = image.allocate(12, false);
        // 2972 bytes, so the last of six clusters is only partly used.
        const QByteArray data = pattern(6 * 512 - 100, 7);
        // The file's own clusters: the first six free ones from the start.
        const bool around = r.whole && r.live_count > 0;
        uint32_t c = start;
        for (int piece = 0; piece < 6; ++piece, ++c) {
            // For live_from 3 and live_count 2, pieces go to start+0, 1 and 2. At start+3 the
            // cluster jumps to start+5, so the remaining pieces land at 5, 6 and 7.
            if (around && c == start + r.live_from) c += r.live_count;
            image.write_data(c, data.mid(piece * 512, 512));
        }
        if (r.live_count > 0) {
            const uint32_t first = start + r.live_from;
            for (uint32_t k = 0; k < r.live_count; ++k) {
                // Links the live clusters into a chain ending in 0xFFFF, then fills them with 'L'.
                // In the overwritten rows this replaces part of the deleted data.
                image.set_fat(first + k, k + 1 < r.live_count ? first + k + 1 : 0xFFFF);
                image.write_data(first + k, QByteArray(512, 'L'));
            }
            image.put_entry(0, 1, dir_entry{"LIVE    BIN", 0x20, first, r.live_count * 512});
        }
        image.put_entry(0, 0, dir_entry{"DATA    BIN", 0x20, start,
                                        static_cast<uint32_t>(data.size()), 0x5A21, 0, 0x5A21,
                                        0, 0, true});
        scoped_disk disk(image.bytes());
        auto s = scan(disk);
        const fat_entry_s* e = entry(*s, start);
        ASSERT_NE(e, nullptr);
        // clusters_in_use counts the live clusters inside the deleted file's one-piece span: 2
        // around or over the live file, 1 when only the start is taken.
        EXPECT_EQ(e->clusters_in_use, r.in_use);
        // A fresh name per case: files are created new, never over an earlier one.
        const QString target = out(QString::fromLatin1(r.what));
        EXPECT_EQ(s->extract(start, target), 0);
        const QByteArray got = fattest::read_file(target);
        // The extracted size always matches the entry's size, even when some of the bytes came
        // from a live file.
        EXPECT_EQ(got.size(), data.size());
        EXPECT_EQ(got == data, r.whole);
    }
}

// No deleted file is dropped for want of a key of its own: one that lost its first
// cluster to another deleted file, and an empty one with no cluster, are listed too.
TEST_F(FatScan, DeletedFilesWithoutAClusterOfTheirOwn) {
    fat_image image(16, 5000, 1);
    // Both deleted entries below point at these two free clusters. Only NEW's 700 bytes are
    // written to them.
    const uint32_t shared = image.allocate(2, false);
    const QByteArray later = pattern(700, 8);
    image.write_data(shared, later);
    // OLD is created at hour 1 and NEW at hour 2, so NEW wins the shared cluster as its key.
    image.put_entry(0, 0, dir_entry{"OLD     BIN", 0x20, shared, 900, 0x5A21, at_hour(1),
                                    0x5A21, 0, 0, true});
    image.put_entry(0, 1, dir_entry{"NEW     BIN", 0x20, shared, 700, 0x5A21, at_hour(2),
                                    0x5A21, 0, 0, true});
    image.put_entry(0, 2, dir_entry{"EMPTY   TXT", 0x20, 0, 0, 0x5A21, 0, 0x5A21, 0, 0, true});
    image.put_entry(0, 3, dir_entry{"NODATA  TXT", 0x20, 0, 50, 0x5A21, 0, 0x5A21, 0, 0, true});
    image.put_entry(0, 4, dir_entry{"NODIR      ", 0x10, 0, 0, 0x5A21, 0, 0x5A21, 0, 0, true});
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    std::map<QString, const fat_entry_s*> by_name;
    // Keyed by shown name, so the four table entries become four distinct names here.
    for (const auto& [key, e] : s->result_table()) by_name[name_of(&e)] = &e;
    ASSERT_EQ(by_name.size(), 4u);  // the root and three files
    const fat_entry_s* newer = by_name[QStringLiteral("_EW.BIN")];
    const fat_entry_s* older = by_name[QStringLiteral("_LD.BIN")];
    const fat_entry_s* empty = by_name[QStringLiteral("_MPTY.TXT")];
    ASSERT_TRUE(newer && older && empty);
    EXPECT_EQ(newer->start_cluster, shared);  // the later one keeps the cluster as its id
    // The losing entry gets a spare key at or above kFatSpareKeys. first_cluster still records
    // where its data starts.
    EXPECT_GE(older->start_cluster, kFatSpareKeys);
    EXPECT_EQ(older->first_cluster, shared);
    EXPECT_GE(empty->start_cluster, kFatSpareKeys);
    EXPECT_EQ(s->found_count(), 3);
    EXPECT_TRUE(entry(*s, 0)->has_files);
    EXPECT_EQ(entry(*s, 0)->children.size(), 3u);

    EXPECT_EQ(s->extract(newer->start_cluster, out(QStringLiteral("new"))), 0);
    EXPECT_EQ(fattest::read_file(out(QStringLiteral("new"))), later);
    EXPECT_EQ(s->extract(older->start_cluster, out(QStringLiteral("old"))), 0);
    // OLD reads from the same clusters, which now hold NEW's bytes, so its first 700 bytes are
    // NEW's data.
    EXPECT_EQ(fattest::read_file(out(QStringLiteral("old"))).left(700), later);
    EXPECT_EQ(s->extract(empty->start_cluster, out(QStringLiteral("empty"))), 0);
    EXPECT_TRUE(QFileInfo::exists(out(QStringLiteral("empty"))));
    // An empty deleted file still extracts, as a file of zero bytes.
    EXPECT_EQ(QFileInfo(out(QStringLiteral("empty"))).size(), 0);
}

TEST_F(FatScan, ProgressCountsTwoThousandEntriesAsComplete) {
    struct row {
        uint32_t entries;
        double progress;
    };
    // 2000 entries mark completion: 1999 gives 1999/2000 and 2000 gives 1.0. 2001 gives 0.99
    // rather than more than 1.
    for (const row r : {row{1999, 1999 / 2000.0}, row{2000, 1.0}, row{2001, 0.99}}) {
        SCOPED_TRACE(r.entries);
        fat_image image(32, 70000, 1);
        // Links root cluster 2 to a further 129 clusters. 130 clusters of 16 slots give 2080
        // slots, so even 2001 entries leave a free slot after them.
        image.set_fat(2, image.allocate(129));  // a root of 130 clusters, 2080 entries
        for (uint32_t i = 0; i < r.entries; ++i) {
            // Live entries with no cluster are counted as read but not kept, so only the count of
            // entries drives progress.
            image.put_entry(2, i, dir_entry{fattest::numbered_name(i), 0x20, 0, 0});
        }
        scoped_disk disk(image.bytes());
        auto s = scan(disk);
        // One read per entry and one that finds the end.
        EXPECT_EQ(s->entries_read(), r.entries + 1);
        EXPECT_DOUBLE_EQ(s->progress(), r.progress);
    }
}

TEST_F(FatScan, FoldersThatPointBackUpDoNotLoop) {
    fat_image image(32, 70000, 1);
    const uint32_t a = image.allocate(1), b = image.allocate(1);
    // B's entries point back at A, at B itself and at the root, and one deleted entry repeats A.
    // The walk must not enter any of them again.
    image.put_entry(2, 0, dir_entry{"A          ", kFatAttrDirectory, a});
    image.put_entry(a, 0, dir_entry{"B          ", kFatAttrDirectory, b});
    image.put_entry(a, 1, dir_entry{"F       TXT", 0x20, 500, 10, 0x5A21, 0, 0x5A21, 0, 0, true});
    image.put_entry(b, 0, dir_entry{"UP         ", kFatAttrDirectory, a});
    image.put_entry(b, 1, dir_entry{"SELF       ", kFatAttrDirectory, b});
    image.put_entry(b, 2, dir_entry{"ROOT       ", kFatAttrDirectory, 2});
    image.put_entry(b, 3,
                    dir_entry{"DUP        ", kFatAttrDirectory, a, 0, 0x5A21, 0, 0x5A21, 0, 0, true});
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    // None of B's back references adds a row. A's parent stays 0 and is not changed to B by the
    // "UP" entry.
    EXPECT_EQ(s->result_table().size(), 4u);  // root, A, B, F
    ASSERT_NE(entry(*s, a), nullptr);
    EXPECT_EQ(entry(*s, a)->parent_cluster, 0u);
    EXPECT_EQ(entry(*s, b)->parent_cluster, a);
    EXPECT_TRUE(entry(*s, a)->has_files);
    std::wstring path;
    // Building F's path climbs A to the root and ends, in spite of the cycles.
    EXPECT_EQ(s->source_path(500, &path), 0);
}

TEST_F(FatScan, HundredThousandNestedFoldersEndCleanly) {
    constexpr uint32_t kDepth = 100000;
    // Ten spare clusters beyond one per folder.
    fat_image image(32, kDepth + 10, 1);
    uint32_t parent = 2;
    for (uint32_t i = 0; i < kDepth; ++i) {
        const uint32_t dir = image.allocate(1);
        // Each folder is one cluster whose slot 0 names the next, 100000 levels deep. The deleted
        // LOST.TXT sits at the bottom.
        image.put_entry(parent, 0, dir_entry{"D          ", kFatAttrDirectory, dir});
        parent = dir;
    }
    image.put_entry(parent, 0,
                    dir_entry{"LOST    TXT", 0x20, 50, 10, 0x5A21, 0, 0x5A21, 0, 0, true});
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    // Folders below the depth bound are recorded but not entered.
    EXPECT_EQ(s->result_table().size(), static_cast<size_t>(kFatMaxWalkDepth) + 1);
}

TEST_F(FatScan, ClustersOutsideTheVolume) {
    fat_image image(32, 70000, 1);
    // 70000 clusters numbered from 2 end at 70001, so this is the last data cluster.
    const uint32_t last = 70001;
    image.write_data(last, pattern(512, 3));
    // A start cluster far past 70001, used as a table key.
    const uint32_t d = 0x0FFFFFF0;
    image.put_entry(2, 0, dir_entry{"FAR     TXT", 0x20, d, 100, 0x5A21, 0, 0x5A21, 0, 0, true});
    // Folder entries pointing past the volume or at cluster 1. The scan must get past them without
    // reading anything.
    image.put_entry(2, 1, dir_entry{"FARDIR     ", kFatAttrDirectory, 0x0FFFFF00});
    image.put_entry(2, 2, dir_entry{"ONE        ", kFatAttrDirectory, 1});
    image.put_entry(2, 3,
                    dir_entry{"TAIL    TXT", 0x20, last, 5000, 0x5A21, 0, 0x5A21, 0, 0, true});
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    // The entry is still listed. Only its extraction fails.
    ASSERT_NE(entry(*s, d), nullptr);
    // Nothing could be read: nothing is left behind.
    EXPECT_EQ(s->extract(d, out(QStringLiteral("far"))), -1);
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("far"))));
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("far.partial"))));
    // The file runs past the last cluster: what was there is kept, named as partial, and
    // it is a failure.
    EXPECT_EQ(s->extract(last, out(QStringLiteral("tail"))), -1);
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("tail"))));
    // The .partial file holds exactly the one cluster that could be read.
    EXPECT_EQ(fattest::read_file(out(QStringLiteral("tail.partial"))), pattern(512, 3));
    EXPECT_TRUE(s->extract_error().endsWith(QStringLiteral("; kept as ") + out(QStringLiteral("tail.partial"))))
        << s->extract_error().toStdString();
}

TEST_F(FatScan, UnreadableSectorInsideAFileIsAFailureAndKeepsTheStart) {
    fat_image image(32, 70000, 1);
    // 20000 bytes need 40 clusters of 512 (39.06 rounded up).
    const uint32_t start = image.allocate(40, false);
    const QByteArray data = pattern(20000, 4);
    image.write_data(start, data);
    image.put_entry(2, 0,
                    dir_entry{"BIG     BIN", 0x20, start, 20000, 0x5A21, 0, 0x5A21, 0, 0, true});
    auto device = std::make_shared<platform::MemoryDevice>(image.bytes(), 512, false);
    // Marks the sector of the eighth cluster unreadable. 7 clusters, 7 × 512 = 3584 bytes, come
    // before it.
    device->add_bad_range(image.cluster_offset(start + 7), 512);
    scoped_disk disk(device);
    auto s = scan(disk);
    EXPECT_EQ(s->extract(start, out(QStringLiteral("big"))), -1);
    // The partial file keeps all bytes before the bad sector and nothing after it.
    EXPECT_EQ(fattest::read_file(out(QStringLiteral("big.partial"))), data.left(7 * 512));
    EXPECT_TRUE(s->extract_error().startsWith(QStringLiteral("the volume could not be read after 3584 of 20000 bytes")))
        << s->extract_error().toStdString();
}

TEST_F(FatScan, ExtractRefusals) {
    fat_image image(32, 70000, 1);
    const uint32_t start = image.allocate(1, false);
    image.put_entry(2, 0, dir_entry{"A       TXT", 0x20, start, 10, 0x5A21, 0, 0x5A21, 0, 0, true});
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    EXPECT_EQ(s->extract(start, out(QStringLiteral("ok"))), 0);
    // 12345 is no key in the table.
    EXPECT_EQ(s->extract(12345, out(QStringLiteral("x"))), -1);
    // start plus 2^32 must not be taken for start, so the id is not cut to 32 bits.
    EXPECT_EQ(s->extract(int64_t{start} + (int64_t{1} << 32), out(QStringLiteral("x"))), -1);
    EXPECT_EQ(s->extract(-1, out(QStringLiteral("x"))), -1);
    // The target's folder does not exist. The message ends with the system's reason.
    EXPECT_EQ(s->extract(start, out(QStringLiteral("no/such/folder/x"))), -1);
    EXPECT_TRUE(s->extract_error().endsWith(QStringLiteral("no such file or directory"))) << s->extract_error().toStdString();
    // An existing file is never written over.
    EXPECT_EQ(s->extract(start, out(QStringLiteral("ok"))), -1);
    EXPECT_TRUE(s->extract_error().endsWith(QStringLiteral("already exists"))) << s->extract_error().toStdString();
    // The refused second extract leaves the earlier file's 10 bytes as they were.
    EXPECT_EQ(fattest::read_file(out(QStringLiteral("ok"))).size(), 10);
    std::wstring path = L"untouched";
    // When the id is unknown, source_path fails without writing to the output string.
    EXPECT_EQ(s->source_path(12345, &path), -1);
    EXPECT_EQ(path, L"untouched");
}

TEST_F(FatScan, NotAFatVolume) {
    // A 1 MiB volume with an OEM name at offset 3 and the 0x55 0xAA boot signature at 510. It
    // looks like a boot sector, but not a FAT one.
    QByteArray bytes(1 << 20, '\0');
    bytes.replace(3, 8, "NTFS    ");
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    scoped_disk disk(bytes);
    auto s = scan(disk);
    EXPECT_EQ(s->mount_result(), kFatNoFileSystem);
    // Even when the mount fails, the table holds the root entry.
    EXPECT_EQ(s->result_table().size(), 1u);  // just the root
}

TEST_F(FatScan, StopWhilePausedEndsTheThread) {
    fat_image image(32, 70000, 1);
    scoped_disk disk(image.bytes());
    fat_recovery_c s;
    s.set_volume(disk.volume());
    // start() runs the scan on its own thread. It is paused and then told to stop while paused.
    s.start();
    s.set_paused(1);
    s.set_stop_state(kStopKeep);
    // wait returns true only if the thread ended within 60 seconds. The kept results still include
    // the root.
    ASSERT_TRUE(s.wait(60000));
    EXPECT_NE(entry(s, 0), nullptr);
}

TEST_F(FatScan, ConcurrentExtractsDoNotMixData) {
    fat_image image(32, 70000, 1);
    // Two files of 50000 bytes each, at 98 clusters apiece, within 100 clusters each.
    const uint32_t a = image.allocate(100, false), b = image.allocate(100, false);
    const QByteArray da = pattern(50000, 5), db = pattern(50000, 6);
    image.write_data(a, da);
    image.write_data(b, db);
    image.put_entry(2, 0, dir_entry{"A       BIN", 0x20, a, 50000, 0x5A21, 0, 0x5A21, 0, 0, true});
    image.put_entry(2, 1, dir_entry{"B       BIN", 0x20, b, 50000, 0x5A21, 0, 0x5A21, 0, 0, true});
    scoped_disk disk(image.bytes());
    auto s = scan(disk);
    // Each thread writes to its own output names (a0 to a19 or b0 to b19) and its own counter. The
    // only thing shared is the scanner and its volume.
    auto work = [&](uint32_t id, const QString& name, const QByteArray& expected, int* bad) {
        for (int i = 0; i < 20; ++i)
            if (s->extract(id, out(name + QString::number(i))) != 0 ||
                fattest::read_file(out(name + QString::number(i))) != expected)
                ++*bad;
    };
    int bad_a = 0, bad_b = 0;
    std::thread ta(work, a, QStringLiteral("a"), da, &bad_a);
    std::thread tb(work, b, QStringLiteral("b"), db, &bad_b);
    ta.join();
    tb.join();
    EXPECT_EQ(bad_a, 0);
    EXPECT_EQ(bad_b, 0);
}

TEST(FatTime, DayCacheAgreesWithMktime) {
    // A zone with summer time, so the forced standard-time reading is exercised too.
    const QByteArray old_tz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    auto date = [](int y, int m, int d) {
        // The year is taken from 1980 into bits 9 to 15, with the month in bits 5 to 8 and the day
        // in bits 0 to 4.
        return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
    };
    auto time = [](int h, int m, int s2) {
        // The seconds argument is in two-second units, in bits 0 to 4.
        return static_cast<uint16_t>((h << 11) | (m << 5) | s2);
    };
    struct row {
        uint16_t date, time;
    };
    const row rows[] = {
        {0, 0},                                  // zero date: 30 November 1979
        {date(2025, 1, 15), time(10, 30, 5)},    // winter
        {date(2025, 7, 15), time(10, 30, 5)},    // summer
        {date(2024, 2, 29), time(23, 59, 29)},   // leap day, last second
        {date(2025, 3, 30), time(2, 30, 0)},     // the hour that summer time skips
        {date(2025, 12, 31), time(31, 63, 31)},  // every field out of range rolls over
        {date(2107, 15, 31), time(0, 0, 0)},     // month 15
    };
    fat_time_cache cache;
    // The first pass fills the cache. The second must give the same answers from it as the direct
    // conversion.
    for (int pass = 0; pass < 2; ++pass)  // the second pass comes from the cache
        for (const row& r : rows)
            EXPECT_EQ(cache.convert(r.date, r.time), fat_time_to_unix(r.date, r.time))
                << r.date << " " << r.time;
    // Seconds are stored in two-second units: 10:30:10 local is 09:30:10 UTC.
    EXPECT_EQ(fat_time_to_unix(date(2025, 1, 15), time(10, 30, 5)), 1736933410);
    // TZ is restored as it was: unset if it was not set before, else its earlier value.
    if (old_tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old_tz);
    tzset();
}

TEST_F(FatScan, RecoverFollowsTheVolumeWhenDrivesAreRenumbered) {
    // Two images of the same layout with different data: reading the right sectors of the
    // wrong drive would look like success.
    uint32_t start = 0;
    // Both images share one layout, so start gets the same value on each call. The data differs by
    // variant.
    auto make = [&](const QString& path, int variant) {
        fat_image image(32, 70000, 1);
        start = image.allocate(2, false);
        image.write_data(start, pattern(1000, variant));
        image.put_entry(2, 0, dir_entry{"A       TXT", 0x20, start, 1000, 0x5A21, 0, 0x5A21, 0, 0, true});
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(image.bytes()) == image.bytes().size();
    };
    const QString a = out(QStringLiteral("a.img")), b = out(QStringLiteral("b.img"));
    ASSERT_TRUE(make(a, 1));
    ASSERT_TRUE(make(b, 2));
    platform::detach_all_images();
    // The asserts require attach_image to return false when the image is attached.
    ASSERT_FALSE(platform::attach_image(a));
    disk_table_set_diagnostics(nullptr);
    // At least one disk must be found before volumes are listed.
    ASSERT_GT(disk_table_init(), 0);
    enumerate_volumes();
    const auto found = std::find_if(volume_list.begin(), volume_list.end(),
                                    [&](const volume_item_s& v) { return v.device_name == a + QStringLiteral("@0"); });
    ASSERT_NE(found, volume_list.end());
    fat_recovery_c s;
    s.set_volume(*found);
    s.run();
    ASSERT_EQ(s.mount_result(), kFatOk);

    // b attached first takes a's drive number.
    platform::detach_all_images();
    ASSERT_FALSE(platform::attach_image(b));
    ASSERT_FALSE(platform::attach_image(a));
    // After the rescan, a's drive number belongs to b. Reading variant 1 data shows the scanner
    // follows a itself.
    disk_table_rescan();
    EXPECT_EQ(s.source_problem(), QString());
    ASSERT_EQ(s.extract(start, out(QStringLiteral("moved"))), 0) << s.extract_error().toStdString();
    EXPECT_EQ(fattest::read_file(out(QStringLiteral("moved"))), pattern(1000, 1));

    // a detached: nothing is read from whatever drive has its number now.
    platform::detach_all_images();
    ASSERT_FALSE(platform::attach_image(b));
    disk_table_rescan();
    // With a gone, extraction fails instead of reading b, which now holds a's old number. No
    // output file is created.
    EXPECT_EQ(s.extract(start, out(QStringLiteral("gone"))), -1);
    EXPECT_TRUE(s.extract_error().contains(QStringLiteral("is gone"))) << s.extract_error().toStdString();
    EXPECT_FALSE(s.source_problem().isEmpty());
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("gone"))));
    // Shuts the disk table down and detaches the images, so later tests start from no attached
    // images.
    disk_table_shutdown();
    platform::detach_all_images();
}
