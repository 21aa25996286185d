/*
 * Builds the volume page and the empty-list note that the drive page also uses. The scan, back and
 * refresh buttons go to the main window. A double click on a row emits start_scan, which reaches
 * the same handler as the scan button. set_volume_list swaps models the same way the drive page
 * does. selected_volume reads the chosen row through the current model and warns the user when
 * there is none.
 */
#include "pages/volume_window.h"

#include <QPainter>

#include "i18n/language.h"
#include "shell/main_window.h"
#include "shell/messages.h"

// The note is created hidden. It is shown by the pages when their list has only the header row,
// and positioned by place_empty_note on each resize.
QLabel* make_empty_note(QWidget* page) {
    auto* note = new QLabel(ui_text("device_list_empty"), page);
    note->setObjectName(QStringLiteral("lbl_empty"));
    note->setFont(QFont(QStringLiteral("Arial"), 9));
    note->setStyleSheet(
        QStringLiteral("QLabel { color: rgb(91, 135, 201); background: transparent; }"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    note->hide();
    return note;
}

// Insets the note 10 pixels on each side of the list. The width is clamped at 0 for a list
// narrower than 20 pixels. raise() keeps the note above the list view it overlaps.
void place_empty_note(QLabel* note, const QRect& list) {
    // Below the 30-pixel header row.
    note->setGeometry(list.x() + 10, list.y() + 40, std::max(0, list.width() - 20), 40);
    note->raise();
}

volume_window_c::volume_window_c(QObject* main) : main_window(main) {
    setupUi(this);
    lv_volumes->setItemDelegate(new volume_delegate_c(lv_volumes));
    lv_volumes->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (QPushButton* b : {btn_back, btn_refresh, btn_scan}) b->resize(100, 30);
    btn_back->setText(ui_text("btn_back"));
    btn_scan->setText(ui_text("btn_scan"));
    btn_refresh->setText(ui_text("btn_refresh"));
    lbl_empty = make_empty_note(this);

    auto* window = static_cast<main_window_c*>(main_window);
    connect(btn_scan, &QPushButton::clicked, window, &main_window_c::on_click_volume_scan);
    connect(this, &volume_window_c::start_scan, window, &main_window_c::on_click_volume_scan);
    connect(btn_back, &QPushButton::clicked, window, &main_window_c::on_click_volume_back);
    connect(btn_refresh, &QPushButton::clicked, window, &main_window_c::on_click_volume_refresh);
    connect(lv_volumes, &QListView::doubleClicked, this, &volume_window_c::on_double_clicked);
}

void volume_window_c::set_volume_list(const std::vector<volume_item_s>& list) {
    auto* fresh = new volume_model_c(&list, this);
    // The view takes the new model before the old one is deleted, so it never holds a deleted
    // model.
    lv_volumes->setModel(fresh);
    delete model;
    model = fresh;
    // Only the header row: nothing could be listed that this process may read.
    lbl_empty->setVisible(list.size() <= 1);
}

// The row is also checked against the list's size. So an index left over from a longer list gets
// the warning and null, instead of reading past the vector.
const volume_item_s* volume_window_c::selected_volume() {
    const QModelIndex current = lv_volumes->currentIndex();
    if (!model || !current.isValid() ||
        static_cast<size_t>(current.row()) >= model->list()->size()) {
        show_warning("scan_nosel_warning", short_title(), warning_buttons::ok, this);
        return nullptr;
    }
    return &(*model->list())[static_cast<size_t>(current.row())];
}

void volume_window_c::on_double_clicked(const QModelIndex&) {
    emit start_scan();
}

void volume_window_c::resizeEvent(QResizeEvent*) {
    const int w = width();
    const int h = height();
    btn_back->move(175, h - 54);
    btn_refresh->move(w / 2 - 50, h - 54);
    btn_scan->move(w - 275, h - 54);
    lv_volumes->setGeometry(25, 45, w - 50, h - 140);
    place_empty_note(lbl_empty, lv_volumes->geometry());
}

void volume_window_c::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    painter.fillRect(QRect(0, 0, width(), band.isNull() ? 50 : band.height()), QBrush(band));
    painter.setFont(QFont(QStringLiteral("Arial"), 12));
    painter.drawText(23, 30, ui_text("volume_select"));
}
