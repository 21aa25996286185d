/*
 * Builds the physical-drive page and connects its back, refresh and scan buttons to the main
 * window's handlers. The page holds one model at a time over a list owned elsewhere. install_model
 * swaps that model, and selected_drive reads through it. So set_drive_list or refresh_drives must
 * run before selected_drive returns anything.
 */
#include "pages/drive_window.h"

#include <QPainter>

#include "i18n/language.h"
#include "pages/volume_window.h"
#include "shell/main_window.h"

drive_window_c::drive_window_c(QObject* main) : main_window(main) {
    setupUi(this);
    lv_drives->setItemDelegate(new drive_delegate_c(lv_drives));
    lv_drives->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (QPushButton* b : {btn_back, btn_refresh, btn_scan}) b->resize(100, 30);
    btn_back->setText(ui_text("btn_back"));
    btn_scan->setText(ui_text("btn_scan"));
    btn_refresh->setText(ui_text("btn_refresh"));
    lbl_empty = make_empty_note(this);

    // The QObject given to the constructor is cast to main_window_c, because the connections below
    // name its slots.
    auto* window = static_cast<main_window_c*>(main_window);
    connect(btn_refresh, &QPushButton::clicked, window, &main_window_c::on_click_drive_refresh);
    connect(btn_back, &QPushButton::clicked, window, &main_window_c::on_click_drive_back);
    connect(btn_scan, &QPushButton::clicked, window, &main_window_c::on_click_drive_scan);
}

// The view gets the new model before the old one is deleted, so the view never holds a deleted
// model. A list with at most the header row shows the empty note.
void drive_window_c::install_model(const std::vector<drive_item_s>& list) {
    auto* fresh = new drive_model_c(&list, this);
    lv_drives->setModel(fresh);
    delete model;
    model = fresh;
    lbl_empty->setVisible(list.size() <= 1);
}

void drive_window_c::set_drive_list(const std::vector<drive_item_s>& list) {
    install_model(list);
    // Row 1 is the first drive, because row 0 is the header item.
    lv_drives->setCurrentIndex(model->index(1, 0));
}

void drive_window_c::refresh_drives() {
    enumerate_physical_drives();
    install_model(drive_list);
}

const drive_item_s* drive_window_c::selected_drive() const {
    if (!model || model->list()->empty()) return nullptr;
    const QModelIndex current = lv_drives->currentIndex();
    // When no row is current, or the current row is past the end of the list, row 0 (the header
    // item) is returned.
    size_t row = current.isValid() ? static_cast<size_t>(current.row()) : 0;
    if (row >= model->list()->size()) row = 0;
    return &(*model->list())[row];
}

void drive_window_c::resizeEvent(QResizeEvent*) {
    const int w = width();
    const int h = height();
    btn_back->move(175, h - 54);
    btn_refresh->move(w / 2 - 50, h - 54);
    btn_scan->move(w - 275, h - 54);
    lv_drives->setGeometry(25, 45, w - 50, h - 140);
    place_empty_note(lbl_empty, lv_drives->geometry());
}

void drive_window_c::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    painter.fillRect(QRect(0, 0, width(), band.isNull() ? 50 : band.height()), QBrush(band));
    painter.setFont(QFont(QStringLiteral("Arial"), 12));
    painter.drawText(23, 30, ui_text("volume_select"));
}
