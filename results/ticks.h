#pragma once
// What the user ticked, by found item: a tick belongs to the item, not to the table row
// that showed it, so it survives folder changes, sorting and a refilled table, and
// Recover finds every ticked item of the whole result.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <Qt>

#include "results/recovery_model.h"
#include "results/tree_model.h"

class tick_set_c {
public:
    // `hits`: the RAW scanner's hit list (read for RAW nodes only); must outlive this.
    explicit tick_set_c(const std::vector<raw_hit_s>* hits = nullptr) : hits_(hits) {}

    bool ticked(int64_t id) const { return ids_.count(id) != 0; }
    void set(int64_t id, bool on);
    // Ticks or unticks every file under `node`: its own and those of the folders below.
    void set_under(const TreeNode* node, bool on);
    // Checked when every file under `node` is ticked, unchecked when none is (or there
    // are none), else partly.
    Qt::CheckState state_under(const TreeNode* node) const;
    // Every ticked file under `top` (the whole result from the top node), once each, in
    // tree order.
    std::vector<recovery_item_s> ticked_under(const TreeNode* top) const;
    size_t count() const { return ids_.size(); }
    // Files under `node`, ticked or not, each once.
    size_t count_under(const TreeNode* node) const;
    void clear();

private:
    void rows_under(const TreeNode* node, std::vector<recovery_item_s>* rows) const;

    const std::vector<raw_hit_s>* hits_;
    std::unordered_set<int64_t> ids_;
    // Folder states, worked out when asked and forgotten at every change.
    mutable std::unordered_map<const TreeNode*, Qt::CheckState> states_;
};
