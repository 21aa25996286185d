#pragma once
// List models and painted row delegates of the volume and drive pages. A model holds a
// pointer to a list owned elsewhere (volume_list, drive_list); when the list is rebuilt
// the page installs a new model over it and deletes the old one.

#include <vector>

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include "devices/drive_list.h"
#include "devices/volume_list.h"

class volume_model_c : public QAbstractListModel {
    Q_OBJECT
public:
    // `list` must outlive the model.
    explicit volume_model_c(const std::vector<volume_item_s>* list, QObject* parent = nullptr)
        : QAbstractListModel(parent), items(list) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // A copy of the row's volume_item_s for the display role; empty otherwise.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const std::vector<volume_item_s>* list() const { return items; }

private:
    const std::vector<volume_item_s>* items;
};

class drive_model_c : public QAbstractListModel {
    Q_OBJECT
public:
    explicit drive_model_c(const std::vector<drive_item_s>* list, QObject* parent = nullptr)
        : QAbstractListModel(parent), items(list) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const std::vector<drive_item_s>* list() const { return items; }

private:
    const std::vector<drive_item_s>* items;
};

// Rows of 30 pixels: a header row with column titles, then one row per volume with its
// name, a used-space bar with free and total sizes, and its file system.
class volume_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Rows of 30 pixels: a header row, then one row per drive with path, size and number.
class drive_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The name a volume row shows: its label (or the "local disk" text) and its mount path
// without a trailing separator, "Data (D:)".
QString volume_display_name(const volume_item_s& volume);
