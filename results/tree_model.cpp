/*
 * Exposes a tree of TreeNode objects as a one-column Qt item model and builds such trees from scan
 * results. Each index carries its TreeNode pointer, and parent() finds a node's row by searching
 * its parent's children. FAT and NTFS trees come from one builder template, told by a walk struct
 * which entries are folders and files, what keys them and which key names their parent; a RAW tree
 * gets one node per type group. Check states come from an attached tick set, and setData ticks
 * everything under a folder.
 */
#include "results/tree_model.h"

#include "results/ticks.h"

#include <algorithm>
#include <unordered_set>

#include <QIcon>

int TreeNode::row() const {
    if (!parent) return 0;
    // indexOf searches the sibling list, so this takes time linear in the number of siblings.
    return static_cast<int>(parent->children.indexOf(const_cast<TreeNode*>(this)));
}

TreeModel::TreeModel(QObject* parent) : QAbstractItemModel(parent), root(new TreeNode) {
    root->name = QStringLiteral("Title");
}

TreeModel::~TreeModel() {
    delete root;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    // hasIndex checks row and column against rowCount and columnCount; the test below also turns
    // away a null child.
    if (!hasIndex(row, column, parent)) return {};
    const TreeNode* p = parent.isValid() ? node_of(parent) : root;
    if (row < 0 || row >= p->children.size() || !p->children[row]) return {};
    return createIndex(row, column, p->children[row]);
}

QModelIndex TreeModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    TreeNode* p = node_of(index)->parent;
    // Nodes directly under the hidden root get an invalid parent, as Qt expects for top-level
    // items.
    if (!p || p == root) return {};
    return createIndex(p->row(), 0, p);
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children, as Qt's tree views expect.
    if (parent.column() > 0) return 0;
    const TreeNode* p = parent.isValid() ? node_of(parent) : root;
    return static_cast<int>(p->children.size());
}

int TreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DecorationRole) {
        // Built once on first use; every node shows the folder icon, lost-files and RAW group
        // nodes included.
        static const QIcon folder(QStringLiteral(":/images/recovery/folder.png"));
        return folder;
    }
    if (role == Qt::DisplayRole) return node_of(index)->name;
    if (role == Qt::CheckStateRole && ticks) return ticks->state_under(node_of(index));
    return {};
}

bool TreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || !ticks) return false;
    // A partly ticked folder becomes wholly ticked.
    const bool on = value.toInt() != Qt::Unchecked;
    ticks->set_under(node_of(index), on);
    // dataChanged covers this index only; ticks_changed then reports the change to the tick set as
    // a whole.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit ticks_changed();
    return true;
}

QVariant TreeModel::headerData(int, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return root->name;
    return {};
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The check box appears only while a tick set is attached.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | (ticks ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
}

namespace {

// FAT entries are keyed by start cluster and name their folder by parent_cluster; lost_list picks
// which of the model's lists gets the lost files.
struct fat_walk {
    using key_type = uint32_t;
    using entry_type = fat_entry_s;
    static constexpr node_kind folder = node_kind::fat_folder;
    static constexpr node_kind lost = node_kind::fat_lost;
    static bool is_folder(const fat_entry_s& e) { return fat_is_tree_folder(e); }
    static bool is_file(const fat_entry_s& e) { return fat_is_row_file(e); }
    static key_type parent(const fat_entry_s& e) { return e.parent_cluster; }
    static key_type key(const fat_entry_s& e) { return e.start_cluster; }
    static std::vector<const fat_entry_s*>& lost_list(TreeModel& m) { return m.lost_fat; }
};

struct ntfs_walk {
    using key_type = int64_t;
    using entry_type = ntfs_entry_s;
    static constexpr node_kind folder = node_kind::ntfs_folder;
    static constexpr node_kind lost = node_kind::ntfs_lost;
    static bool is_folder(const ntfs_entry_s& e) { return ntfs_is_tree_folder(e); }
    static bool is_file(const ntfs_entry_s& e) { return ntfs_is_row_file(e); }
    static key_type parent(const ntfs_entry_s& e) { return e.parent_id; }
    static key_type key(const ntfs_entry_s& e) { return e.record_id; }
    static std::vector<const ntfs_entry_s*>& lost_list(TreeModel& m) { return m.lost_ntfs; }
};

template <class Walk>
class tree_builder {
public:
    using entry_type = typename Walk::entry_type;

    // Adds the folders below `entry` to `node`. `reached` holds every entry already in
    // the tree, so a folder listed twice or a loop of parents adds nothing twice.
    void add_folders(TreeNode* node, const entry_type& entry, int depth) {
        // Past kMaxTreeDepth no folder is added, so files below it find no reached parent and go
        // to the lost node.
        if (depth >= kMaxTreeDepth) return;
        for (const entry_type* x : entry.children) {
            if (!x || !Walk::is_folder(*x) || !reached.insert(x).second) continue;
            auto* child = new TreeNode;
            child->name = name_to_qstring(x->name);
            child->entry = x;
            child->kind = Walk::folder;
            child->parent = node;
            add_folders(child, *x, depth + 1);
            node->children.append(child);
        }
    }

    std::unique_ptr<TreeModel> build(
        const std::unordered_map<typename Walk::key_type, entry_type>& table,
        typename Walk::key_type root_key, const QString& lost_name) {
        auto root_entry = table.find(root_key);
        // Without the root entry there is no tree to build.
        if (root_entry == table.end()) return nullptr;
        auto model = std::make_unique<TreeModel>();
        auto* top = new TreeNode;
        top->name = QStringLiteral("/");
        top->entry = &root_entry->second;
        top->kind = Walk::folder;
        top->parent = model->root_node();
        model->root_node()->children.append(top);
        // The root counts as reached, so an entry listing it as a child does not add it again.
        reached.insert(&root_entry->second);
        add_folders(top, root_entry->second, 0);

        // Files whose folder is missing, or lies where the tree does not reach, would
        // otherwise be shown nowhere.
        auto& lost = Walk::lost_list(*model);
        bool files_in_root = false;
        // For example, a file whose parent key is missing from the table, or names a folder deeper
        // than the depth limit, is lost.
        for (const auto& [key, e] : table) {
            if (!Walk::is_file(e)) continue;
            auto parent = table.find(Walk::parent(e));
            const bool shown = parent != table.end() && reached.count(&parent->second);
            if (!shown)
                lost.push_back(&e);
            else if (&parent->second == &root_entry->second)
                files_in_root = true;
        }
        // The table is unordered, so lost files are sorted by key to give the same order on every
        // build.
        if (!lost.empty()) {
            std::sort(lost.begin(), lost.end(), [](const entry_type* a, const entry_type* b) {
                return Walk::key(*a) < Walk::key(*b);
            });
            auto* node = new TreeNode;
            node->name = lost_name;
            node->entry = &lost;
            node->kind = Walk::lost;
            node->parent = top;
            top->children.append(node);
        }
        // With no folder below "/", no file in it and no lost file, null is returned and the model
        // is discarded.
        if (top->children.isEmpty() && !files_in_root) return nullptr;
        return model;
    }

    std::unordered_set<const entry_type*> reached;
};

}  // namespace

std::unique_ptr<TreeModel> build_fat_tree(const std::unordered_map<uint32_t, fat_entry_s>& table,
                                          const QString& lost_name) {
    // FAT results are rooted at key 0, the entry the FAT scan stores for its root folder.
    return tree_builder<fat_walk>().build(table, 0, lost_name);
}

std::unique_ptr<TreeModel> build_ntfs_tree(const std::unordered_map<int64_t, ntfs_entry_s>& table,
                                           const QString& lost_name) {
    return tree_builder<ntfs_walk>().build(table, kNtfsRootId, lost_name);
}

std::unique_ptr<TreeModel> build_raw_tree(const raw_type_groups& groups) {
    auto model = std::make_unique<TreeModel>();
    auto* top = new TreeNode;
    top->name = QStringLiteral("/");
    top->parent = model->root_node();
    model->root_node()->children.append(top);
    // The container has no order of its own; by type name reads best.
    std::vector<const raw_type_groups::value_type*> sorted;
    for (const auto& group : groups) sorted.push_back(&group);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* group : sorted) {
        auto* node = new TreeNode;
        node->name =
            QString::fromLatin1(group->first.data(), static_cast<qsizetype>(group->first.size()));
        // The node points into groups, so groups must outlive the model.
        node->entry = &group->second;
        node->kind = node_kind::raw_group;
        node->parent = top;
        top->children.append(node);
    }
    // An empty groups container gives null.
    if (top->children.isEmpty()) return nullptr;
    return model;
}
