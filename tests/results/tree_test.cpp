// The folder tree built from FAT, NTFS and RAW results, and the rows each node lists:
// which folders show, the lost-files node, loops and depth on crafted tables.

#include <gtest/gtest.h>
#include <QApplication>

#include "i18n/language.h"
#include "results/recovery_model.h"
#include "results/tree_model.h"
#include "scan/tree_link.h"

namespace {

// Passed to every builder as the lost-files node's name. The shapes below match it by text.
const QString kLost = QStringLiteral("Lost files");

// Every entry is marked deleted; dir adds the directory attribute. In make_fat, cluster is also
// the map key.
fat_entry_s fat(uint32_t cluster, uint32_t parent, const char* name, bool dir, uint32_t size = 10) {
    fat_entry_s e;
    e.start_cluster = cluster;
    e.parent_cluster = parent;
    e.size = size;
    e.attributes = static_cast<uint8_t>((dir ? kFatAttrDirectory : 0) | kFatAttrDeleted);
    name_from_qstring(QString::fromLatin1(name), &e.name);
    return e;
}

// Files get kNtfsFlagFile set explicitly, and every entry is marked deleted.
ntfs_entry_s ntfs(int64_t id, int64_t parent, const char* name, bool dir, int64_t size = 10) {
    ntfs_entry_s e;
    e.record_id = id;
    e.parent_id = parent;
    e.size = size;
    e.flags = (dir ? kNtfsFlagDirectory : kNtfsFlagFile) | kNtfsFlagDeleted;
    name_from_qstring(QString::fromLatin1(name), &e.name);
    return e;
}

using fat_table = std::unordered_map<uint32_t, fat_entry_s>;
using ntfs_table = std::unordered_map<int64_t, ntfs_entry_s>;

// The root goes in first at key 0 with parent 0. emplace never overwrites an existing key, so a
// passed entry keyed 0 cannot replace it. link_tree then fills the children links that the
// builders walk.
fat_table make_fat(std::initializer_list<fat_entry_s> entries) {
    fat_table t;
    t.emplace(0u, fat(0, 0, "", true));  // the synthetic root
    for (const auto& e : entries) t.emplace(e.start_cluster, e);
    scan::link_tree<scan::fat_tree_traits>(t);
    return t;
}

// The NTFS root is its own parent under kNtfsRootId.
ntfs_table make_ntfs(std::initializer_list<ntfs_entry_s> entries) {
    ntfs_table t;
    t.emplace(kNtfsRootId, ntfs(kNtfsRootId, kNtfsRootId, ".", true));
    for (const auto& e : entries) t.emplace(e.record_id, e);
    scan::link_tree<scan::ntfs_tree_traits>(t);
    return t;
}

// "name[child,child]" for a node and its subtree, children in order.
QString shape(const TreeNode* n) {
    QString s = n->name;
    if (n->children.isEmpty()) return s;
    QStringList parts;
    for (const TreeNode* c : n->children) parts << shape(c);
    return s + u'[' + parts.join(u',') + u']';
}

// Sorts the names, so tests compare sets rather than the order node_rows produced. FAT and NTFS
// nodes need no hits.
QStringList row_names(const TreeNode* node, const std::vector<raw_hit_s>& hits = {}) {
    std::vector<recovery_item_s> rows;
    node_rows(node, hits, &rows);
    QStringList names;
    for (const auto& r : rows) names << r.name;
    names.sort();
    return names;
}

const TreeNode* child(const TreeNode* n, const QString& name) {
    for (const TreeNode* c : n->children)
        if (c->name == name) return c;
    return nullptr;
}

TEST(FolderTree, FatShowsOnlyFoldersLeadingToFilesAndListsTheirFiles) {
    const fat_table t = make_fat({
        fat(10, 0, "DOCS", true),
        fat(11, 10, "A.TXT", false),
        fat(12, 10, "OLD", true),
        fat(13, 12, "B.TXT", false),
        fat(14, 0, "EMPTY", true),
        fat(15, 0, "ROOT.TXT", false),
        fat(0x20, 10, "NOCLUST", false),
    });
    // A file without a start cluster (an empty file) is never listed.
    auto model = build_fat_tree(t, kLost);
    ASSERT_TRUE(model);
    // EMPTY holds no file and is dropped. OLD stays because B.TXT is in it.
    EXPECT_EQ(shape(model->top_node()), QStringLiteral("/[DOCS[OLD]]"));
    EXPECT_EQ(row_names(model->top_node()), QStringList{QStringLiteral("ROOT.TXT")});
    // A node lists only its direct files: B.TXT lives in OLD, and the folder OLD itself is not a
    // row.
    EXPECT_EQ(row_names(child(model->top_node(), QStringLiteral("DOCS"))),
              (QStringList{QStringLiteral("A.TXT"), QStringLiteral("NOCLUST")}));
}

TEST(FolderTree, EmptyResults) {
    // Nothing but folders without files: empty.
    EXPECT_FALSE(build_fat_tree(make_fat({fat(10, 0, "EMPTY", true)}), kLost));
    // No root entry at all: empty.
    EXPECT_FALSE(build_fat_tree(fat_table{}, kLost));
    // An NTFS table without its root record builds nothing either.
    EXPECT_FALSE(build_ntfs_tree(ntfs_table{}, kLost));
    // Deleted files straight in the root are a result, though no folder shows.
    // (The model points into the table, which must outlive it.)
    const fat_table root_files = make_fat({fat(10, 0, "A.TXT", false)});
    auto only_root = build_fat_tree(root_files, kLost);
    ASSERT_TRUE(only_root);
    EXPECT_EQ(shape(only_root->top_node()), QStringLiteral("/"));
    EXPECT_EQ(row_names(only_root->top_node()), QStringList{QStringLiteral("A.TXT")});
    // Raw results with no type groups build nothing.
    EXPECT_FALSE(build_raw_tree(raw_type_groups{}));
}

TEST(FolderTree, NtfsHidesMetadataRecords) {
    const ntfs_table t = make_ntfs({
        ntfs(11, kNtfsRootId, "$Extend", true),
        ntfs(9, 11, "$Secure", false),
        ntfs(40, 11, "hidden.txt", false),
        ntfs(30, kNtfsRootId, "photos", true),
        ntfs(31, 30, "a.jpg", false),
        ntfs(3, 30, "$Volume", false),
    });
    auto model = build_ntfs_tree(t, kLost);
    ASSERT_TRUE(model);
    // $Extend (id 11) and the root listed among its own children stay out; the user file
    // inside $Extend is not lost for good but listed with the lost files.
    EXPECT_EQ(shape(model->top_node()), QStringLiteral("/[photos,Lost files]"));
    // $Volume (record 3) sits in photos but is not listed.
    EXPECT_EQ(row_names(child(model->top_node(), QStringLiteral("photos"))),
              QStringList{QStringLiteral("a.jpg")});
    // $Secure (record 9) also sits in $Extend, yet only hidden.txt reaches the lost files.
    EXPECT_EQ(row_names(child(model->top_node(), kLost)),
              QStringList{QStringLiteral("hidden.txt")});
}

TEST(FolderTree, FilesWhoseFolderIsGoneAreListedAsLost) {
    const fat_table ft =
        make_fat({fat(10, 0, "DOCS", true), fat(11, 10, "A.TXT", false),
                  fat(20, 999, "ORPHAN1.TXT", false), fat(21, 998, "ORPHAN2.TXT", false)});
    auto f = build_fat_tree(ft, kLost);
    ASSERT_TRUE(f);
    // Both orphans' parents (999, 998) are absent, so both go into one lost-files node placed
    // after DOCS.
    EXPECT_EQ(shape(f->top_node()), QStringLiteral("/[DOCS,Lost files]"));
    EXPECT_EQ(row_names(child(f->top_node(), kLost)),
              (QStringList{QStringLiteral("ORPHAN1.TXT"), QStringLiteral("ORPHAN2.TXT")}));
    // Lost files alone make a result.
    const ntfs_table nt = make_ntfs({ntfs(50, 77, "gone.doc", false)});
    auto n = build_ntfs_tree(nt, kLost);
    ASSERT_TRUE(n);
    // With no folder to show, the root holds only the lost-files node.
    EXPECT_EQ(shape(n->top_node()), QStringLiteral("/[Lost files]"));
}

TEST(FolderTree, LoopsOfFoldersEndAndTheirFilesAreLost) {
    // 10 and 11 are each other's parent: unreachable from the root.
    fat_table t = make_fat({fat(10, 11, "LOOP1", true), fat(11, 10, "LOOP2", true),
                            fat(12, 10, "IN.TXT", false), fat(13, 0, "TOP", true),
                            fat(14, 13, "X.TXT", false)});
    // A folder that lists itself and its own parent among its children.
    t[13].children.push_back(&t[13]);
    t[13].children.push_back(&t[0]);
    t[13].has_files = true;
    t[0].has_files = true;
    auto model = build_fat_tree(t, kLost);
    ASSERT_TRUE(model);
    // TOP shows no child nodes despite the self and parent links. IN.TXT is lost because its
    // folders reach the root only through each other.
    EXPECT_EQ(shape(model->top_node()), QStringLiteral("/[TOP,Lost files]"));
    EXPECT_EQ(row_names(child(model->top_node(), kLost)), QStringList{QStringLiteral("IN.TXT")});
}

TEST(FolderTree, DepthIsBounded) {
    // A chain of folders far deeper than the tree shows, with a file at the bottom.
    ntfs_table t;
    t.emplace(kNtfsRootId, ntfs(kNtfsRootId, kNtfsRootId, ".", true));
    // Records 100 onwards form one chain, each the child of the record before it. deep.txt (record
    // 50) sits in the last one.
    const int depth = kMaxTreeDepth * 4;
    for (int i = 0; i < depth; ++i)
        t.emplace(100 + i, ntfs(100 + i, i == 0 ? kNtfsRootId : 100 + i - 1, "d", true));
    t.emplace(50, ntfs(50, 100 + depth - 1, "deep.txt", false));
    scan::link_tree<scan::ntfs_tree_traits>(t);
    auto model = build_ntfs_tree(t, kLost);
    ASSERT_TRUE(model);
    int levels = 0;
    // The root's first child is the chain's top; the lost-files node follows it.
    const TreeNode* n = model->top_node()->children.front();
    while (n && n->name == QLatin1String("d")) {
        ++levels;
        n = n->children.isEmpty() ? nullptr : n->children.front();
    }
    // Exactly kMaxTreeDepth folders appear, and the file beyond them is listed with the lost
    // files.
    EXPECT_EQ(levels, kMaxTreeDepth);
    EXPECT_EQ(row_names(child(model->top_node(), kLost)), QStringList{QStringLiteral("deep.txt")});
}

TEST(FolderTree, RawHasOneNodePerTypeAndNamesHitsByIndex) {
    std::vector<raw_hit_s> hits(3);
    auto set = [&](size_t i, uint64_t index, const char* type) {
        hits[i].index = index;
        // hit i gets size 100 + i, so the pdf hit at position 2 has size 102.
        hits[i].size = 100 + i;
        std::memcpy(hits[i].type, type, std::strlen(type));
    };
    set(0, 42, "jpg");
    set(1, 123456789, "png");
    set(2, 2, "pdf");
    // Each type maps to positions in hits. jpg's 7 is past the three hits.
    const raw_type_groups groups = {{"png", {1}}, {"jpg", {0, 7}}, {"pdf", {2}}};
    auto model = build_raw_tree(groups);
    ASSERT_TRUE(model);
    // Child nodes come out as jpg, pdf, png, whatever order the groups were written in.
    EXPECT_EQ(shape(model->top_node()), QStringLiteral("/[jpg,pdf,png]"));
    // The top node itself lists no hits.
    EXPECT_TRUE(row_names(model->top_node(), hits).isEmpty());
    // Index 7 names no hit and is skipped.
    EXPECT_EQ(row_names(child(model->top_node(), QStringLiteral("jpg")), hits),
              QStringList{QStringLiteral("00000042.jpg")});
    EXPECT_EQ(row_names(child(model->top_node(), QStringLiteral("png")), hits),
              QStringList{QStringLiteral("123456789.png")});
    std::vector<recovery_item_s> rows;
    node_rows(child(model->top_node(), QStringLiteral("pdf")), hits, &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].item_id, 2);
    EXPECT_EQ(rows[0].size, 102u);
    // The raw row carries item_id 2 and size 102, and date1 stays 0.
    EXPECT_EQ(rows[0].date1, 0);
}

TEST(FolderTree, ModelAnswersAsAReadOnlyOneColumnTree) {
    const fat_table t = make_fat({fat(10, 0, "DOCS", true), fat(11, 10, "A.TXT", false)});
    auto model = build_fat_tree(t, kLost);
    ASSERT_TRUE(model);
    // One top-level row: the "/" node.
    EXPECT_EQ(model->rowCount(), 1);
    const QModelIndex top = model->index(0, 0);
    ASSERT_TRUE(top.isValid());
    EXPECT_EQ(model->data(top, Qt::DisplayRole).toString(), QStringLiteral("/"));
    // The top node has an icon, and EditRole gives nothing.
    EXPECT_FALSE(model->data(top, Qt::DecorationRole).isNull());
    EXPECT_FALSE(model->data(top, Qt::EditRole).isValid());
    EXPECT_FALSE(model->parent(top).isValid());
    const QModelIndex docs = model->index(0, 0, top);
    EXPECT_EQ(model->data(docs, Qt::DisplayRole).toString(), QStringLiteral("DOCS"));
    EXPECT_EQ(model->parent(docs), top);
    EXPECT_FALSE(model->index(0, 1).isValid()) << "one column only";
    EXPECT_FALSE(model->index(5, 0, top).isValid());
    EXPECT_EQ(model->columnCount(), 1);
    // The invalid root index has no flags. Nodes are selectable and enabled but not editable.
    EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_EQ(model->flags(docs), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Title"));
}

}  // namespace

int main(int argc, char** argv) {
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before the tests run, since the header and view tests build widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
