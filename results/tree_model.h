#pragma once
// The folder tree of the scan results page: one node per folder that leads to
// recoverable files (FAT and NTFS), or one node per file type (RAW). Nodes point into
// the scanner's result containers, so a model must be replaced before the scanner is
// reset. Files never appear in the tree; the found-file table lists them.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>
#include <QList>
#include <QString>

#include "scan/raw_recovery.h"
#include "scan/records.h"

class tick_set_c;

// A crafted volume can nest folders (or loop them) without end; below this depth the
// folders are left out of the tree and their files are listed under the lost files.
inline constexpr int kMaxTreeDepth = 256;

// What a node's `entry` points to.
enum class node_kind : uint8_t {
    none,         // the hidden root, or the "/" node of a RAW tree
    fat_folder,   // a fat_entry_s
    ntfs_folder,  // an ntfs_entry_s
    raw_group,    // a std::vector<uint64_t> of hit indices in raw_type_groups
    fat_lost,     // a std::vector<const fat_entry_s*> owned by the model
    ntfs_lost,    // a std::vector<const ntfs_entry_s*> owned by the model
};

struct TreeNode {
    QList<TreeNode*> children;  // owned
    QString name;
    TreeNode* parent = nullptr;   // null only for the hidden root
    const void* entry = nullptr;  // not owned; see `kind`
    node_kind kind = node_kind::none;

    TreeNode() = default;
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;
    ~TreeNode() { qDeleteAll(children); }
    // Position in the parent's children; 0 without a parent, -1 when not listed there.
    int row() const;
};

class TreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TreeModel(QObject* parent = nullptr);
    ~TreeModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The check box of a folder ticks or unticks everything under it.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    TreeNode* root_node() const { return root; }
    // The "/" node, or null in an empty model.
    TreeNode* top_node() const {
        return root->children.isEmpty() ? nullptr : root->children.front();
    }
    static TreeNode* node_of(const QModelIndex& index) {
        return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
    }

    // The ticks the folders' check boxes show and change; null: no check boxes.
    void set_ticks(tick_set_c* set) { ticks = set; }

    // Lists behind the lost-files nodes; they live as long as the model.
    std::vector<const fat_entry_s*> lost_fat;
    std::vector<const ntfs_entry_s*> lost_ntfs;

signals:
    // A folder's check box changed the ticks.
    void ticks_changed();

private:
    TreeNode* root;
    tick_set_c* ticks = nullptr;
};

// Builders. Each returns the new model, or null when the result is empty: no folder
// below "/", no file in "/" itself and no lost file. `lost_name` names the node that
// lists the files whose folder is gone.
std::unique_ptr<TreeModel> build_fat_tree(const std::unordered_map<uint32_t, fat_entry_s>& table,
                                          const QString& lost_name);
std::unique_ptr<TreeModel> build_ntfs_tree(const std::unordered_map<int64_t, ntfs_entry_s>& table,
                                           const QString& lost_name);
std::unique_ptr<TreeModel> build_raw_tree(const raw_type_groups& groups);

// The tests that decide what the tree and the table show.
inline bool fat_is_tree_folder(const fat_entry_s& e) {
    return (e.attributes & kFatAttrDirectory) && e.has_files && e.start_cluster != 0;
}
inline bool fat_is_row_file(const fat_entry_s& e) {
    return !(e.attributes & kFatAttrDirectory) && e.start_cluster != 0;
}
inline bool ntfs_is_tree_folder(const ntfs_entry_s& e) {
    return (e.flags & kNtfsFlagDirectory) && e.has_files && e.record_id >= kNtfsFirstUserId;
}
inline bool ntfs_is_row_file(const ntfs_entry_s& e) {
    return (e.flags & kNtfsFlagFile) && e.record_id >= kNtfsFirstUserId;
}
