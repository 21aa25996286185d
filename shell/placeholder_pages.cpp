/*
 * Stands in for the partition page and the scan results page inside the main window. Each page
 * builds a back button wired to a main-window slot, keeps that button 54 pixels above its bottom
 * edge and paints a caption band. The partition page remembers the drive path it was given. The
 * results page accepts or refuses a scan request by file system, stores the volume and the mode,
 * and can clear them again.
 */
#include "shell/placeholder_pages.h"

#include <QPainter>

#include "i18n/language.h"
#include "shell/main_window.h"

bool scan_running = false;

namespace {

// The page is the parent, so the page deletes the button; each page places it itself in
// resizeEvent.
QPushButton* make_back_button(QWidget* page) {
    auto* button = new QPushButton(ui_text("btn_back"), page);
    button->setObjectName(QStringLiteral("btn_back"));
    QFont font(QStringLiteral("Arial"), 11);
    font.setBold(true);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral(
        "QPushButton{ border-image: url(:/images/partition_search/btn_wai_1.png); color: white; }\n"
        "QPushButton:hover{ border-image: url(:/images/partition_search/btn_wai_2.png);}\n"
        "QPushButton:pressed{  border-image: url(:/images/partition_search/btn_wai_3.png);}"));
    button->resize(100, 30);
    return button;
}

void paint_band(QWidget* page, const QString& caption) {
    QPainter painter(page);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    // The band height follows the picture; if the resource is missing, the band falls back to 50
    // pixels.
    painter.fillRect(QRect(0, 0, page->width(), band.isNull() ? 50 : band.height()), QBrush(band));
    painter.setFont(QFont(QStringLiteral("Arial"), 12));
    painter.drawText(23, 30, caption);
}

}  // namespace

// The cast assumes `main_window` really is a main_window_c; a click then runs its partition back
// slot.
partition_window_c::partition_window_c(QObject* main_window) {
    setObjectName(QStringLiteral("PartitionForm"));
    btn_back = make_back_button(this);
    connect(btn_back, &QPushButton::clicked, static_cast<main_window_c*>(main_window),
            &main_window_c::on_click_partition_back);
}

void partition_window_c::start_search(const drive_item_s& drive) {
    drive_path = drive.path;
    update();
}

void partition_window_c::stop_search() {}

void partition_window_c::resizeEvent(QResizeEvent*) {
    // For a page 500 pixels high, the 30-pixel button sits at y 446, which leaves 24 pixels below
    // it.
    btn_back->move(175, height() - 54);
}

void partition_window_c::paintEvent(QPaintEvent*) {
    paint_band(this, ui_text("partition_text1") + u' ' + drive_path);
}

recovery_window_c::recovery_window_c(QObject* main_window) {
    setObjectName(QStringLiteral("RecoveryForm"));
    btn_back = make_back_button(this);
    connect(btn_back, &QPushButton::clicked, static_cast<main_window_c*>(main_window),
            &main_window_c::on_click_recovery_back);
}

int recovery_window_c::begin_scan(const volume_item_s& scan_volume, bool raw_mode) {
    // The results page refuses a file-system scan of a file system it cannot read.
    if (!raw_mode && scan_volume.file_system != QLatin1String("NTFS") &&
        !scan_volume.file_system.startsWith(QLatin1String("FAT")))
        return -1;
    // Only an accepted request replaces the stored volume and mode; a refused one leaves them as
    // they were. Without raw mode, "exFAT" is refused because it does not start with "FAT".
    volume = scan_volume;
    raw = raw_mode;
    update();
    return 0;
}

int recovery_window_c::load_scan_file() {
    return -1;
}

void recovery_window_c::abandon_scan() {
    if (!scan_running) return;
    scan_running = false;
}

void recovery_window_c::clear_results() {
    volume = volume_item_s{};
    raw = false;
}

void recovery_window_c::resizeEvent(QResizeEvent*) {
    btn_back->move(175, height() - 54);
}

void recovery_window_c::paintEvent(QPaintEvent*) {
    paint_band(this, volume.path);
}
