/*
 * Paints and handles input for the found-file table. The header draws a check-all box in its first
 * section and a title in each other one; a press on the first section flips check_all_state and
 * emits check_all, a press further right emits sort_column for the column under the cursor. The
 * delegate paints cells from the recovery_item_s held in the display role. The view reports Space
 * and row-changing keys as clicked signals, so keyboard and mouse reach the same listeners.
 */
#include "results/table_view.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "i18n/format.h"
#include "i18n/language.h"
#include "results/recovery_model.h"

QString table_date_text(int64_t seconds) {
    // Zero means the date is unknown and leaves the cell empty; a value QDateTime cannot hold
    // gives empty text too.
    if (seconds == 0) return {};
    const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

MyHeaderView::MyHeaderView(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent),
      unchecked_image(QStringLiteral(":/images/partition_search/check1.png")),
      checked_image(QStringLiteral(":/images/partition_search/check2.png")) {}

QSize MyHeaderView::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(24);
    return size;
}

void MyHeaderView::mousePressEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    // bounds[i] is the right edge of column i, a running sum of section widths: widths 40, 200 and
    // 80 give 40, 240 and 320.
    int bounds[kColumnCount];
    int sum = 0;
    for (int i = 0; i < kColumnCount; ++i) {
        sum += sectionSize(i);
        bounds[i] = sum;
    }
    // With those bounds a press at x 30 toggles the box, and one at x 100 lies between 40 and 240,
    // so sort_column(1) is emitted; the tests are strict, so a press exactly on a later edge emits
    // nothing.
    if (x <= bounds[0]) {
        check_all_state = !check_all_state;
        emit check_all(check_all_state);
    } else {
        for (int col = 1; col < kColumnCount; ++col) {
            if (x > bounds[col - 1] && x < bounds[col]) {
                emit sort_column(col);
                break;
            }
        }
    }
    // The header repaints so the box shows the new state, and the base class still gets the press
    // afterwards.
    viewport()->update();
    QHeaderView::mousePressEvent(event);
}

void MyHeaderView::paintSection(QPainter* painter, const QRect& rect, int section) const {
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    painter->save();
    painter->fillRect(rect, QColor(232, 246, 255));
    painter->setPen(
        QPen(QBrush(QColor(211, 231, 255)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // One line just left of the section and one along its bottom give each section a border.
    painter->drawLine(x - 1, y, x - 1, y + h);
    painter->drawLine(x, y + h - 1, x + w, y + h - 1);
    painter->setFont(QFont(QStringLiteral("Arial"), 8));
    painter->setPen(Qt::black);
    switch (section) {
        case kColumnCheck: {
            const int side = unchecked_image.width();
            painter->drawPixmap(QRect(x + 10, y + 5, side, side),
                                check_all_state ? checked_image : unchecked_image);
            break;
        }
        case kColumnName:
            painter->drawText(x + 15, y + 14, ui_text("recovery_name"));
            break;
        case kColumnSize:
            painter->drawText(x + 15, y + 14, ui_text("drive_size"));
            break;
        case kColumnDate1:
            painter->drawText(x + 10, y + 14, ui_text("recovery_date1"));
            break;
        case kColumnDate2:
            painter->drawText(x + 10, y + 14, ui_text("recovery_date2"));
            break;
        default:
            break;
    }
    painter->restore();
}

recovery_delegate_c::recovery_delegate_c(QObject* parent)
    : QStyledItemDelegate(parent),
      unchecked_image(QStringLiteral(":/images/partition_search/check1.png")),
      checked_image(QStringLiteral(":/images/partition_search/check2.png")) {}

void recovery_delegate_c::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    // Only a display value holding a recovery_item_s is drawn here; any other value gets the
    // default painting.
    if (!value.canConvert<recovery_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const recovery_item_s item = value.value<recovery_item_s>();
    painter->save();
    if (index.row() % 2 == 0) painter->fillRect(option.rect, QColor(241, 250, 255));
    // Even rows get a pale stripe, and the selection colour is filled after it, so a selected row
    // covers the stripe.
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, QColor(81, 149, 206));
    painter->setFont(QFont(QStringLiteral("Segoe UI Symbol"), 8));
    const QRect text_rect = option.rect.adjusted(10, 0, 0, 0);
    const int flags = Qt::AlignJustify | Qt::AlignVCenter;
    switch (index.column()) {
        case kColumnCheck: {
            const int side = unchecked_image.width();
            // Centred vertically in the row, which is lower than the 10-pixel offset assumes.
            const int top = option.rect.top() + std::max(0, (option.rect.height() - side) / 2);
            painter->drawPixmap(QRect(option.rect.left() + 10, top, side, side),
                                item.checked ? checked_image : unchecked_image);
            break;
        }
        case kColumnName:
            painter->drawText(text_rect, flags, item.name);
            break;
        case kColumnSize:
            painter->drawText(text_rect, flags, format_size(item.size));
            break;
        case kColumnDate1:
            painter->drawText(text_rect, flags, table_date_text(item.date1));
            break;
        case kColumnDate2:
            painter->drawText(text_rect, flags, table_date_text(item.date2));
            break;
        default:
            break;
    }
    painter->restore();
}

void MyQTableView::keyPressEvent(QKeyEvent* event) {
    // Space is sent as a click on the current row's check column and not passed on, so the base
    // view does not act on it.
    if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
        emit clicked(model()->index(currentIndex().row(), kColumnCheck));
        return;
    }
    // Rows are compared before and after the base handler moves the cursor: only a change of row
    // emits clicked, so Left and Right within a row emit nothing.
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    const QModelIndex after = currentIndex();
    if (after.isValid() && after.row() != before.row()) emit clicked(after);
}
