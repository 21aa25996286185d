/*
 * Builds the first page from its form and draws most of it by hand. The two buttons get fixed
 * geometry and three-image skins, and their clicks go to the main window's slots. The text label
 * is hidden, and paintEvent draws the top band, an image and three translated lines in its place.
 * resizeEvent keeps the buttons and the label at heights measured from the bottom edge, so they
 * stay in line with the painted text as the window grows.
 */
#include "shell/home_window.h"

#include <utility>

#include <QPainter>

#include "i18n/language.h"
#include "shell/main_window.h"

QString three_state_sheet(const QString& normal, const QString& hover, const QString& pressed) {
    // The three-argument arg fills %1, %2 and %3 in one pass, so a path that itself contains "%2"
    // is left as it is.
    return QStringLiteral(
               "QPushButton{ border-image: url(:%1); }QPushButton:hover{ border-image: "
               "url(:%2);}QPushButton:pressed{  border-image: url(:%3);}")
        .arg(normal, hover, pressed);
}

home_window_c::home_window_c(main_window_c* main) : QWidget(nullptr), main_window(main) {
    form.setupUi(this);
    form.lbl_wenzi->setGeometry(55, 262, 692, 188);
    form.btn_start->setGeometry(40, 105, 330, 106);
    form.btn_resume->setGeometry(425, 105, 323, 106);
    const QString one = QStringLiteral("1"), two = QStringLiteral("2"), three = QStringLiteral("3");
    form.btn_start->setStyleSheet(
        three_state_sheet(start_scan_image(one), start_scan_image(two), start_scan_image(three)));
    form.btn_resume->setStyleSheet(three_state_sheet(
        resume_recovery_image(one), resume_recovery_image(two), resume_recovery_image(three)));
    connect(form.btn_start, &QPushButton::clicked, main_window,
            &main_window_c::on_click_home_start);
    connect(form.btn_resume, &QPushButton::clicked, main_window,
            &main_window_c::on_click_home_resume);
    // The panel is painted directly; the label only keeps the form's layout.
    form.lbl_wenzi->hide();
}

void home_window_c::resizeEvent(QResizeEvent*) {
    const int h = height();
    for (QPushButton* b : {form.btn_start, form.btn_resume})
        b->move(b->x(), static_cast<int>(h - (0.55 * h + b->height())));
    form.lbl_wenzi->move(form.lbl_wenzi->x(), h - form.lbl_wenzi->height() - 60);
}

void home_window_c::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    // Without the image the band is 50 pixels high; a pixmap brush repeats the image across the
    // whole width.
    painter.fillRect(QRect(0, 0, w, band.isNull() ? 50 : band.height()), QBrush(band));
    painter.drawPixmap(55, h - 240, QPixmap(QStringLiteral(":/images/home/wenzi.png")));
    painter.setFont(QFont(QStringLiteral("arial"), 8));
    painter.setPen(QColor(91, 135, 201));
    const std::pair<int, const char*> lines[] = {
        {h - 190, "home_text1"}, {h - 140, "home_text2"}, {h - 90, "home_text3"}};
    // Each text is looked up again on every paint, and the direction is set for each line so that
    // no line inherits the previous line's direction.
    for (const auto& [baseline, key] : lines) {
        const QString text = ui_text(key);
        // An Arabic sentence keeps its full stop at its end, on the left.
        painter.setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        painter.drawText(70, baseline, text);
    }
}
