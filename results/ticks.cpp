/*
 * Keeps the ids of ticked items and answers folder questions by gathering every row under a tree
 * node through node_rows. Each change drops every cached folder state, and state_under refills the
 * cache one node at a time.
 */
#include "results/ticks.h"

namespace {
const std::vector<raw_hit_s> kNoHits;
}

void tick_set_c::set(int64_t id, bool on) {
    if (on)
        ids_.insert(id);
    else
        ids_.erase(id);
    // One tick can move the state of any folder above it, so the whole cache is dropped.
    states_.clear();
}

void tick_set_c::rows_under(const TreeNode* node, std::vector<recovery_item_s>* rows) const {
    if (!node) return;
    // The tree is bounded in depth when built; an explicit stack still keeps a deep one
    // off the call stack.
    std::vector<const TreeNode*> stack{node};
    while (!stack.empty()) {
        const TreeNode* n = stack.back();
        stack.pop_back();
        node_rows(n, hits_ ? *hits_ : kNoHits, rows);
        // Children are pushed last to first, so the first is popped next and rows come out in tree
        // order: children A, B, C are pushed as C, B, A.
        for (auto it = n->children.crbegin(); it != n->children.crend(); ++it) stack.push_back(*it);
    }
}

void tick_set_c::set_under(const TreeNode* node, bool on) {
    std::vector<recovery_item_s> rows;
    rows_under(node, &rows);
    for (const auto& r : rows) {
        if (on)
            ids_.insert(r.item_id);
        else
            ids_.erase(r.item_id);
    }
    states_.clear();
}

Qt::CheckState tick_set_c::state_under(const TreeNode* node) const {
    if (!node) return Qt::Unchecked;
    if (auto it = states_.find(node); it != states_.end()) return it->second;
    Qt::CheckState state = Qt::Unchecked;
    if (!ids_.empty()) {
        std::vector<recovery_item_s> rows;
        rows_under(node, &rows);
        size_t on = 0;
        for (const auto& r : rows) on += ids_.count(r.item_id);
        // Three rows with two ticked give PartiallyChecked; no rows give zero ticked and so
        // Unchecked.
        state = on == 0 ? Qt::Unchecked : on == rows.size() ? Qt::Checked : Qt::PartiallyChecked;
    }
    states_.emplace(node, state);
    return state;
}

std::vector<recovery_item_s> tick_set_c::ticked_under(const TreeNode* top) const {
    std::vector<recovery_item_s> rows, out;
    if (ids_.empty()) return out;
    rows_under(top, &rows);
    std::unordered_set<int64_t> seen;
    for (auto& r : rows) {
        // An id seen earlier in the walk is skipped, so each ticked item appears once, at its
        // first place.
        if (!ids_.count(r.item_id) || !seen.insert(r.item_id).second) continue;
        r.checked = true;
        out.push_back(std::move(r));
    }
    return out;
}

size_t tick_set_c::count_under(const TreeNode* node) const {
    std::vector<recovery_item_s> rows;
    rows_under(node, &rows);
    std::unordered_set<int64_t> ids;
    for (const auto& r : rows) ids.insert(r.item_id);
    return ids.size();
}

void tick_set_c::clear() {
    ids_.clear();
    states_.clear();
}
