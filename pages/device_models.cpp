/*
 * Supplies the list models and painted row delegates for the volume and drive pages. Each model
 * reads a vector it does not own and returns a row as a QVariant copy for the display role. The
 * matching delegate checks the variant's type and paints either a header row or a device row. The
 * header is itself a list item, told apart by an empty path (volumes) or no geometry (drives).
 * Column lines sit at fractions of the row width, computed by at().
 */
#include "pages/device_models.h"

#include <QPainter>

#include "i18n/format.h"
#include "i18n/language.h"

namespace {

constexpr int kRowHeight = 30;
const QColor kEvenRow(241, 250, 255);
const QColor kSelectedRow(81, 149, 206);
const QColor kHeaderRow(232, 246, 255);
const QColor kColumnLine(211, 231, 255);
const QColor kBarOutline(139, 184, 241);

// Used by both models. It returns an empty QVariant when there is no list, the index is invalid,
// the role is not display, or the row is outside the vector. So a view asking about a stale row
// gets nothing. For row 2 of a 3-item list it returns items[2].
template <class Item>
QVariant item_data(const std::vector<Item>* items, const QModelIndex& index, int role) {
    if (!items || !index.isValid() || role != Qt::DisplayRole || index.row() < 0 ||
        static_cast<size_t>(index.row()) >= items->size())
        return {};
    return QVariant::fromValue((*items)[static_cast<size_t>(index.row())]);
}

// Even rows get the light stripe. The selection colour is painted after it, so a selected even row
// still shows as selected. The row content is drawn over both.
void fill_row_background(QPainter* painter, const QStyleOptionViewItem& option, int row) {
    if (row % 2 == 0) painter->fillRect(option.rect, kEvenRow);
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, kSelectedRow);
}

// Gives the x of a point at `fraction` of the row width, truncated to int. For a row at x 25 that
// is 800 wide, at(r, 0.32) is 25 + 256 = 281.
int at(const QRect& r, double fraction) {
    return r.x() + static_cast<int>(fraction * r.width());
}

}  // namespace

int volume_model_c::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !items ? 0 : static_cast<int>(items->size());
}

QVariant volume_model_c::data(const QModelIndex& index, int role) const {
    return item_data(items, index, role);
}

int drive_model_c::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !items ? 0 : static_cast<int>(items->size());
}

QVariant drive_model_c::data(const QModelIndex& index, int role) const {
    return item_data(items, index, role);
}

// An empty label falls back to the translated local-disk text. The trailing separator is chopped
// only when the path has more than one character. So "D:\" becomes "D:" and the result is "Data
// (D:)", while a lone "\" is kept.
QString volume_display_name(const volume_item_s& volume) {
    QString name = volume.label.isEmpty() ? ui_text("local_disk") : volume.label;
    QString path = volume.path;
    if (path.size() > 1 && (path.endsWith(u'\\') || path.endsWith(u'/'))) path.chop(1);
    return name + QStringLiteral(" (") + path + u')';
}

QSize volume_delegate_c::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

void volume_delegate_c::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.metaType() != QMetaType::fromType<volume_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const auto item = value.value<volume_item_s>();
    painter->save();
    fill_row_background(painter, option, index.row());
    const QRect& r = option.rect;
    const int y = r.y();
    const int x0 = r.x();
    const int baseline = y + 20;
    // An item with no path is the header row. It gets column titles instead of a bar, and it
    // restores the painter and returns before the volume drawing.
    if (item.path.isEmpty()) {
        painter->fillRect(r, kHeaderRow);
        painter->setPen(QPen(kColumnLine, 1));
        for (double f : {0.32, 0.85}) painter->drawLine(at(r, f), 0, at(r, f), r.bottom());
        painter->setFont(QFont(QStringLiteral("Arial"), 10));
        painter->setPen(Qt::black);
        painter->drawText(x0 + 60, baseline, ui_text("volume_logical_drives"));
        painter->drawText(at(r, 0.32) + 165, baseline, ui_text("drive_size"));
        painter->drawText(at(r, 0.85) + 15, baseline, ui_text("partition_fs"));
        painter->restore();
        return;
    }
    painter->setPen(QPen(kColumnLine, 1));
    for (double f : {0.32, 0.85}) painter->drawLine(at(r, f), y, at(r, f), r.bottom());
    painter->drawPixmap(x0 + 20, y + 5,
                        QPixmap(QStringLiteral(":/images/partition_search/drives.png")));
    painter->setFont(QFont(QStringLiteral("Arial"), 8));
    painter->setPen(Qt::black);
    painter->drawText(x0 + 45, baseline, volume_display_name(item));

    // The bar width is 53% of the row minus 170 pixels, leaving room for the size text before the
    // 85% column line. At x 0 and width 1000, the bar is 360 pixels wide and starts at 330. The
    // size text then starts at 700.
    const int bar = static_cast<int>(0.53 * r.width() - 170);
    const int bar_x = at(r, 0.32) + 10;
    painter->setPen(QPen(kBarOutline, 1));
    painter->drawRect(bar_x, y + 5, bar, 20);
    painter->setPen(Qt::black);
    painter->drawText(
        at(r, 0.32) + bar + 20, baseline,
        ltr_run(format_size(item.free_bytes)) + ui_text("recovery_free") +
            ltr_run(format_size(item.total_bytes)));
    painter->drawText(at(r, 0.85) + 20, baseline, item.file_system);
    if (item.total_bytes != 0) {
        const auto free_fraction = static_cast<float>(static_cast<double>(item.free_bytes) /
                                                      static_cast<double>(item.total_bytes));
        // When free space is at most 20% of the total, the fill is red; otherwise it is green.
        const QPixmap texture(free_fraction <= 0.2f
                                  ? QStringLiteral(":/images/partition_search/red.png")
                                  : QStringLiteral(":/images/partition_search/green.png"));
        painter->setBrushOrigin(0, y + 6);
        // The filled width is the used share of the bar minus 2 for the outline. With 25% free on
        // a 360-pixel bar, that is 0.75 × 360 − 2 = 268. A value of zero or less draws no fill.
        const int used = static_cast<int>((1.0f - free_fraction) * bar - 2);
        if (used > 0) painter->fillRect(QRect(bar_x + 1, y + 6, used, 19), QBrush(texture));
    }
    painter->restore();
}

QSize drive_delegate_c::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

void drive_delegate_c::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.metaType() != QMetaType::fromType<drive_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const auto item = value.value<drive_item_s>();
    painter->save();
    fill_row_background(painter, option, index.row());
    const QRect& r = option.rect;
    const int baseline = r.y() + 20;
    if (!item.geometry) {
        painter->fillRect(r, kHeaderRow);
        painter->setPen(QPen(kColumnLine, 1));
        for (double f : {0.5, 0.85}) painter->drawLine(at(r, f), r.y(), at(r, f), r.bottom());
        painter->setFont(QFont(QStringLiteral("Verdana"), 10));
        painter->setPen(Qt::black);
        painter->drawText(r.x() + 60, baseline, ui_text("drive_physical_drives"));
        painter->drawText(at(r, 0.5) + 70, baseline, QStringLiteral("Size"));
        painter->drawText(at(r, 0.85) + 15, baseline, QStringLiteral("Number"));
        painter->restore();
        return;
    }
    painter->setFont(QFont(QStringLiteral("Verdana"), 8));
    painter->setPen(Qt::black);
    painter->drawText(r.x() + 60, baseline, item.path);
    painter->drawText(at(r, 0.5) + 70, baseline, format_size(item.size));
    // The number shown is the row index. Because the header is row 0, the first drive shows 1.
    painter->drawText(at(r, 0.85) + 15, baseline, QString::number(index.row()));
    painter->restore();
}
