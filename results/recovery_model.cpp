/*
 * Turns scan results into rows of the found-file table and serves them through a table model that
 * points at a row list it does not own. node_rows reads a tree node's entry according to its kind:
 * fat_row and ntfs_row copy one scanner record's fields, and RAW hits are named by raw_row_name.
 * The model returns the whole row for the display role and a single column's plain value for
 * kRawValueRole. set_checked and sort_by_column change the list in place and emit dataChanged so
 * the view repaints.
 */
#include "results/recovery_model.h"

#include <algorithm>

#include "i18n/language.h"
#include "results/tree_model.h"

void register_recovery_item_type() {
    qRegisterMetaType<recovery_item_s>("recovery_item_s");
}

QString raw_row_name(const raw_hit_s& hit) {
    // Index 42 gives "00000042" before the dot. An index longer than eight digits is kept whole,
    // because the field width only pads.
    return QStringLiteral("%1.%2")
        .arg(static_cast<qulonglong>(hit.index), 8, 10, QLatin1Char('0'))
        .arg(raw_hit_type(hit));
}

namespace {

recovery_item_s fat_row(const fat_entry_s& x) {
    recovery_item_s r;
    r.name = name_to_qstring(x.name);
    r.size = x.size;
    // The modification time goes to date1 and the creation time to date2. item_id carries the
    // start cluster, which the extract call later receives with the row.
    r.date1 = x.modified;
    r.date2 = x.created;
    r.item_id = x.start_cluster;
    r.flags = x.attributes;
    return r;
}

recovery_item_s ntfs_row(const ntfs_entry_s& x) {
    recovery_item_s r;
    r.name = name_to_qstring(x.name);
    // A negative NTFS size is stored as 0, because the row's size is unsigned.
    r.size = x.size < 0 ? 0 : static_cast<uint64_t>(x.size);
    r.date1 = x.date1;
    r.date2 = x.date2;
    r.item_id = x.record_id;
    r.flags = x.flags;
    return r;
}

}  // namespace

void node_rows(const TreeNode* node, const std::vector<raw_hit_s>& hits,
               std::vector<recovery_item_s>* rows) {
    // A null node, or one without an entry, adds nothing. Rows are appended and never cleared, so
    // the caller empties the list first.
    if (!node || !node->entry) return;
    switch (node->kind) {
        case node_kind::fat_folder:
            // Folder nodes hold the scanner's folder record. Only children that pass the row-file
            // test become rows, and null children are skipped.
            for (const fat_entry_s* x : static_cast<const fat_entry_s*>(node->entry)->children)
                if (x && fat_is_row_file(*x)) rows->push_back(fat_row(*x));
            break;
        case node_kind::ntfs_folder:
            for (const ntfs_entry_s* x : static_cast<const ntfs_entry_s*>(node->entry)->children)
                if (x && ntfs_is_row_file(*x)) rows->push_back(ntfs_row(*x));
            break;
        case node_kind::fat_lost:
            // Lost-file nodes hold a vector of entry pointers, and every element becomes a row as
            // it stands.
            for (const fat_entry_s* x :
                 *static_cast<const std::vector<const fat_entry_s*>*>(node->entry))
                rows->push_back(fat_row(*x));
            break;
        case node_kind::ntfs_lost:
            for (const ntfs_entry_s* x :
                 *static_cast<const std::vector<const ntfs_entry_s*>*>(node->entry))
                rows->push_back(ntfs_row(*x));
            break;
        case node_kind::raw_group:
            // A RAW group lists indexes into hits. Each row's item_id is that index, and its dates
            // and flags stay 0.
            for (uint64_t e : *static_cast<const std::vector<uint64_t>*>(node->entry)) {
                if (e >= hits.size()) continue;  // a group that names a hit the list lacks
                const raw_hit_s& hit = hits[e];
                recovery_item_s r;
                r.name = raw_row_name(hit);
                r.size = hit.size;
                r.item_id = static_cast<int64_t>(e);
                rows->push_back(r);
            }
            break;
        case node_kind::none:
            break;
    }
}

recovery_model_c::recovery_model_c(std::vector<recovery_item_s>* row_list, QObject* parent)
    : QAbstractTableModel(parent), rows(row_list) {}

int recovery_model_c::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !rows) return 0;
    return static_cast<int>(rows->size());
}

int recovery_model_c::columnCount(const QModelIndex&) const {
    return kColumnCount;
}

QVariant recovery_model_c::data(const QModelIndex& index, int role) const {
    // An index outside the list, or any index while rows is null, yields an empty QVariant.
    if (!index.isValid() || !rows || index.row() < 0 ||
        static_cast<size_t>(index.row()) >= rows->size())
        return {};
    const recovery_item_s& item = (*rows)[static_cast<size_t>(index.row())];
    // The whole row travels in the display role, so the painter can draw every column from one
    // value.
    if (role == Qt::DisplayRole) return QVariant::fromValue(item);
    if (role == kRawValueRole) {
        switch (index.column()) {
            case kColumnCheck:
                return item.checked;
            case kColumnName:
                return item.name;
            case kColumnSize:
                return static_cast<qulonglong>(item.size);
            case kColumnDate1:
                return static_cast<qlonglong>(item.date1);
            case kColumnDate2:
                return static_cast<qlonglong>(item.date2);
            default:
                return {};
        }
    }
    return {};
}

QVariant recovery_model_c::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kColumnCheck:
            return QStringLiteral("checkbox");
        case kColumnName:
            return ui_text("recovery_name");
        case kColumnSize:
            return ui_text("drive_size");
        case kColumnDate1:
            return ui_text("recovery_date1");
        case kColumnDate2:
            return ui_text("recovery_date2");
        default:
            return {};
    }
}

void recovery_model_c::set_checked(int row, bool value) {
    // Rows out of range are ignored. Only column 0 is reported changed, and checked_changed then
    // lets the owner copy the tick elsewhere.
    if (!rows || row < 0 || static_cast<size_t>(row) >= rows->size()) return;
    (*rows)[static_cast<size_t>(row)].checked = value;
    emit dataChanged(index(row, 0), index(row, 0));
    emit checked_changed(row);
}

namespace {

template <class Key>
void sort_rows(std::vector<recovery_item_s>& rows, bool up, Key key) {
    if (up)
        std::sort(rows.begin(), rows.end(),
                  [&](const auto& a, const auto& b) { return key(a) < key(b); });
    else
        std::sort(rows.begin(), rows.end(),
                  [&](const auto& a, const auto& b) { return key(b) < key(a); });
}

}  // namespace

void recovery_model_c::sort_by_column(int column) {
    if (column < 0 || column >= kColumnCount || !rows) return;
    // Each column keeps its own direction, starting at false, so the first click flips it to
    // ascending. Sorting the check column only flips its direction and moves no row.
    sort_ascending[column] = !sort_ascending[column];
    const bool up = sort_ascending[column];
    switch (column) {
        // QString's operator< compares UTF-16 code units, case-sensitive.
        case kColumnName:
            sort_rows(*rows, up, [](const recovery_item_s& r) -> const QString& { return r.name; });
            break;
        case kColumnSize:
            sort_rows(*rows, up, [](const recovery_item_s& r) { return r.size; });
            break;
        case kColumnDate1:
            sort_rows(*rows, up, [](const recovery_item_s& r) { return r.date1; });
            break;
        case kColumnDate2:
            sort_rows(*rows, up, [](const recovery_item_s& r) { return r.date2; });
            break;
        default:
            break;
    }
    // The whole list is reported changed because any row may have moved; the row count does not
    // change.
    if (!rows->empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(rows->size()) - 1, kColumnCount - 1));
}
