#pragma once
// The found-file table's rows and its model. The model does not own the rows: the page
// holds the list and installs a new model whenever the list changes shape.

#include <array>
#include <cstdint>
#include <vector>

#include <QAbstractTableModel>
#include <QMetaType>
#include <QString>

#include "scan/records.h"

struct TreeNode;

// One row of the found-file table: always a file, never a folder.
struct recovery_item_s {
    QString name;  // shown, and the (untrusted) output name
    uint64_t size = 0;
    int64_t date1 = 0;  // seconds since 1970, UTC
    int64_t date2 = 0;
    int64_t item_id = 0;  // what the scanner's extract takes
    uint32_t flags = 0;   // FAT attributes, NTFS flags (0x80 deleted), RAW 0
    bool checked = false;
};
Q_DECLARE_METATYPE(recovery_item_s)

// Registers recovery_item_s with the meta-type system under its own name.
void register_recovery_item_type();

inline constexpr int kColumnCheck = 0;
inline constexpr int kColumnName = 1;
inline constexpr int kColumnSize = 2;
inline constexpr int kColumnDate1 = 3;
inline constexpr int kColumnDate2 = 4;
inline constexpr int kColumnCount = 5;

// Rows of a tree node (folder, file type, or lost files), in the scanner's order.
// `hits` is the RAW scanner's hit list (only read for RAW nodes).
void node_rows(const TreeNode* node, const std::vector<raw_hit_s>& hits,
               std::vector<recovery_item_s>* rows);
// "00000042.jpg": the hit index with at least eight digits, then the type.
QString raw_row_name(const raw_hit_s& hit);

class recovery_model_c : public QAbstractTableModel {
    Q_OBJECT
public:
    // The value a column sorts by (name, size, date1, date2; the check mark in column 0),
    // apart from the whole row that the display role carries for the painter.
    static constexpr int kRawValueRole = Qt::UserRole + 1;

    explicit recovery_model_c(std::vector<recovery_item_s>* rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void set_checked(int row, bool value);
signals:
    // A row's tick changed (set_checked).
    void checked_changed(int row);

public:
    // Sorts ascending on the first call for a column, descending on the next, and so on.
    void sort_by_column(int column);
    bool ascending(int column) const {
        return column >= 0 && column < kColumnCount && sort_ascending[column];
    }

private:
    std::vector<recovery_item_s>* rows;
    std::array<bool, kColumnCount> sort_ascending{};
};
