#pragma once
// Linking the FAT and NTFS result tables into trees, marking the folders that lead to
// recoverable files, and building an item's live path. The parent links come from the
// disk and may form cycles; every walk here is bounded by the table size.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QString>

#include "scan/records.h"

namespace scan {

struct fat_tree_traits {
    using key_type = uint32_t;
    using entry_type = fat_entry_s;
    static key_type key(const fat_entry_s& e) { return e.start_cluster; }
    static key_type parent(const fat_entry_s& e) { return e.parent_cluster; }
    static bool is_file(const fat_entry_s& e) { return (e.attributes & kFatAttrDirectory) == 0; }
    static bool is_synthetic_root(const fat_entry_s& e) {
        return e.start_cluster == 0 && e.parent_cluster == 0 && !is_file(e);
    }
    static bool is_root_parent(key_type parent) { return parent == 0; }
};

struct ntfs_tree_traits {
    using key_type = int64_t;
    using entry_type = ntfs_entry_s;
    static key_type key(const ntfs_entry_s& e) { return e.record_id; }
    static key_type parent(const ntfs_entry_s& e) { return e.parent_id; }
    static bool is_file(const ntfs_entry_s& e) { return (e.flags & kNtfsFlagFile) != 0; }
    static bool is_synthetic_root(const ntfs_entry_s&) { return false; }
    static bool is_root_parent(key_type parent) { return parent == kNtfsRootId; }
};

// Fills every entry's children and sets has_files on each ancestor of a file. Entries
// whose parent is missing stay unlinked. Safe on parent cycles.
template <class Traits>
void link_tree(std::unordered_map<typename Traits::key_type, typename Traits::entry_type>& table) {
    for (auto& [key, entry] : table) {
        entry.children.clear();
        entry.has_files = false;
    }
    for (auto& [key, entry] : table) {
        if (Traits::is_synthetic_root(entry)) continue;
        auto parent = table.find(Traits::parent(entry));
        if (parent != table.end()) parent->second.children.push_back(&entry);
    }
    for (auto& [key, entry] : table) {
        if (!Traits::is_file(entry)) continue;
        // Each step marks a new entry, so the walk ends within table.size() steps even
        // when the parents form a cycle.
        auto up = table.find(Traits::parent(entry));
        while (up != table.end() && !up->second.has_files) {
            up->second.has_files = true;
            up = table.find(Traits::parent(up->second));
        }
    }
}

// The live path of an item: `mount_path` (one trailing separator removed), then
// "\name" for each entry from the topmost below the root down to the item. Returns
// -1 when an entry is missing or the parents loop without reaching the root.
template <class Traits>
int build_source_path(
    const std::unordered_map<typename Traits::key_type, typename Traits::entry_type>& table,
    typename Traits::key_type id, const QString& mount_path, std::wstring* out) {
    std::vector<const typename Traits::entry_type*> chain;
    auto key = id;
    for (size_t steps = 0;; ++steps) {
        if (steps > table.size()) return -1;  // a cycle that avoids the root
        auto it = table.find(key);
        if (it == table.end()) return -1;
        chain.push_back(&it->second);
        key = Traits::parent(it->second);
        if (Traits::is_root_parent(key)) break;
    }
    QString path = mount_path;
    if (path.endsWith(u'/') || path.endsWith(u'\\')) path.chop(1);
    for (auto e = chain.rbegin(); e != chain.rend(); ++e) {
        path += u'\\';
        path += name_to_qstring((*e)->name);
    }
    *out = path.toStdWString();
    return 0;
}

}  // namespace scan
