/*
 * Checks scan::link_tree and scan::build_source_path on small hand-built FAT and NTFS entry maps,
 * and checks that the idle recovery_stop_c scanner reports nothing. Each test fills a map keyed by
 * cluster or record id through add_fat or add_ntfs, then links it. It then checks the children
 * counts and which folders get has_files: only those on a parent chain above a deleted file. It
 * also checks the joined path strings, and the -1 results for parent cycles, unknown ids and
 * missing parents.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "scan/recovery_base.h"
#include "scan/tree_link.h"

namespace {

using fat_table = std::unordered_map<uint32_t, fat_entry_s>;
using ntfs_table = std::unordered_map<int64_t, ntfs_entry_s>;

// Keys each FAT entry by its start cluster, so a parent_cluster value finds its folder by a single
// lookup; adding the same cluster twice replaces the earlier entry.
void add_fat(fat_table& t, uint32_t cluster, uint32_t parent, uint8_t attributes, const char* name) {
    fat_entry_s e;
    e.start_cluster = cluster;
    e.parent_cluster = parent;
    e.attributes = attributes;
    name_from_qstring(QString::fromUtf8(name), &e.name);
    t[cluster] = e;
}

// NTFS counterpart of add_fat, keyed by record id so parent_id lookups work the same way.
void add_ntfs(ntfs_table& t, int64_t id, int64_t parent, uint32_t flags, const char* name) {
    ntfs_entry_s e;
    e.record_id = id;
    e.parent_id = parent;
    e.flags = flags;
    name_from_qstring(QString::fromUtf8(name), &e.name);
    t[id] = e;
}

constexpr uint8_t kDir = kFatAttrDirectory;
// 0x20 combined with the deleted flag, with no directory bit, so the tests treat entries with it
// as deleted files.
constexpr uint8_t kDeletedFile = 0x20 | kFatAttrDeleted;

TEST(FatTree, LinksChildrenAndMarksOnlyFoldersLeadingToFiles) {
    fat_table t;
    add_fat(t, 0, 0, kDir, "");
    add_fat(t, 3, 0, kDir, "DOCS");
    add_fat(t, 4, 3, kDir, "EMPTY");
    add_fat(t, 5, 3, kDeletedFile, "#EPORT.TXT");
    add_fat(t, 9, 77, kDeletedFile, "#RPHAN.TXT");  // its folder was never recorded
    scan::link_tree<scan::fat_tree_traits>(t);
    // The root lists only DOCS: cluster 0 names itself as parent but is not added to its own
    // children, unlike the NTFS root below.
    EXPECT_EQ(t[0].children.size(), 1u);
    EXPECT_EQ(t[3].children.size(), 2u);
    EXPECT_TRUE(t[0].has_files);
    EXPECT_TRUE(t[3].has_files);
    // EMPTY holds no file, so it stays unmarked even though its parent is marked.
    EXPECT_FALSE(t[4].has_files);
    EXPECT_FALSE(t[9].has_files);
}

TEST(FatTree, OnlyLiveFoldersMeansNoFolderQualifies) {
    fat_table t;
    add_fat(t, 0, 0, kDir, "");
    add_fat(t, 3, 0, kDir, "A");
    add_fat(t, 4, 3, kDir, "B");
    scan::link_tree<scan::fat_tree_traits>(t);
    // The key is streamed into the failure message so a wrong entry is named.
    for (const auto& [k, e] : t) EXPECT_FALSE(e.has_files) << k;
}

TEST(FatTree, ParentCyclesEndTheWalks) {
    fat_table t;
    add_fat(t, 0, 0, kDir, "");
    add_fat(t, 3, 4, kDir, "A");
    add_fat(t, 4, 3, kDir, "B");
    add_fat(t, 5, 4, kDeletedFile, "F");
    scan::link_tree<scan::fat_tree_traits>(t);
    EXPECT_TRUE(t[3].has_files);
    EXPECT_TRUE(t[4].has_files);
    // A failed walk must leave the output as it was, which this sentinel checks.
    std::wstring out = L"untouched";
    EXPECT_EQ(scan::build_source_path<scan::fat_tree_traits>(t, 5, QStringLiteral("/mnt/"), &out), -1);
    EXPECT_EQ(out, L"untouched");
}

TEST(FatTree, SourcePathJoinsNamesFromTheRoot) {
    fat_table t;
    add_fat(t, 0, 0, kDir, "");
    add_fat(t, 3, 0, kDir, "DOCS");
    add_fat(t, 5, 3, kDeletedFile, "#EPORT.TXT");
    std::wstring out;
    // This table was never linked, so build_source_path follows the parent fields by itself.
    ASSERT_EQ(scan::build_source_path<scan::fat_tree_traits>(t, 5, QStringLiteral("/media/usb/"), &out), 0);
    // The base's trailing slash is dropped, then each name from the root down is joined with a
    // backslash; the root's empty name adds nothing.
    EXPECT_EQ(out, L"/media/usb\\DOCS\\#EPORT.TXT");
    // Cluster 42 is not in the table.
    EXPECT_EQ(scan::build_source_path<scan::fat_tree_traits>(t, 42, QStringLiteral("/"), &out), -1);
}

TEST(NtfsTree, RootIsItsOwnParentAndPathsStopThere) {
    ntfs_table t;
    add_ntfs(t, 5, 5, kNtfsFlagDirectory, ".");
    add_ntfs(t, 40, 5, kNtfsFlagDirectory, "Users");
    add_ntfs(t, 41, 40, kNtfsFlagFile | kNtfsFlagDeleted, "photo.jpg");
    add_ntfs(t, 50, 99, kNtfsFlagFile | kNtfsFlagDeleted, "lost.txt");
    scan::link_tree<scan::ntfs_tree_traits>(t);
    EXPECT_TRUE(t[5].has_files);
    EXPECT_TRUE(t[40].has_files);
    ASSERT_EQ(t[5].children.size(), 2u);  // itself and Users
    std::wstring out;
    ASSERT_EQ(scan::build_source_path<scan::ntfs_tree_traits>(t, 41, QStringLiteral("C:\\"), &out), 0);
    EXPECT_EQ(out, L"C:\\Users\\photo.jpg");
    // The parent 99 of lost.txt is absent, so no path can be built.
    EXPECT_EQ(scan::build_source_path<scan::ntfs_tree_traits>(t, 50, QStringLiteral("C:\\"), &out), -1);
}

TEST(StopScanner, DoesNothing) {
    recovery_stop_c stop;
    EXPECT_EQ(stop.progress(), 0.0);
    EXPECT_EQ(stop.entries_read(), 0);
    EXPECT_EQ(stop.found_count(), 0);
    EXPECT_EQ(stop.stop_state(), 1);
    EXPECT_EQ(stop.extract(1, QStringLiteral("/nonexistent/x")), 0);
    std::wstring out = L"same";
    // Returns 0 here, yet the output string stays as it was.
    EXPECT_EQ(stop.source_path(1, &out), 0);
    EXPECT_EQ(out, L"same");
}

}  // namespace
