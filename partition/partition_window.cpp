#include "partition/partition_window.h"

#include <QDateTime>
#include <QDir>
#include <QPainter>
#include <QStandardPaths>

#include "i18n/format.h"
#include "i18n/language.h"
#include "shell/messages.h"

partition_model_c::partition_model_c(std::vector<partition_item_s> items, QObject* parent)
    : QAbstractListModel(parent), partitions(std::move(items)) {}

int partition_model_c::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(partitions.size()) + 1;
}

QVariant partition_model_c::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0) return {};
    if (index.row() == 0) return QVariant::fromValue(partition_item_s{});  // the header row
    const auto row = static_cast<size_t>(index.row() - 1);
    if (row >= partitions.size()) return {};
    return QVariant::fromValue(partitions[row]);
}

QSize partition_delegate_c::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), 30};
}

void partition_delegate_c::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.canConvert<partition_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const partition_item_s item = value.value<partition_item_s>();
    const QRect r = option.rect;
    const double w = r.width();
    const int y = r.top();
    painter->save();
    if (index.row() % 2 == 0) painter->fillRect(r, QColor(241, 250, 255));
    if (option.state & QStyle::State_Selected) painter->fillRect(r, QColor(81, 149, 206));
    auto at = [&](double fraction) { return r.left() + static_cast<int>(fraction * w); };
    if (item.file_system.isEmpty()) {
        painter->fillRect(r, QColor(232, 246, 255));
        painter->setPen(QColor(211, 231, 255));
        for (double f : {0.2, 0.4, 0.6, 0.8}) painter->drawLine(at(f), y, at(f), y + r.height());
        painter->setFont(QFont(QStringLiteral("Verdana"), 10));
        painter->setPen(Qt::black);
        painter->drawText(r.left() + 15, y + 20, ui_text("partition_number"));
        painter->drawText(at(0.2) + 15, y + 20, ui_text("partition_fs"));
        painter->drawText(at(0.4) + 15, y + 20, ui_text("partition_ss"));
        painter->drawText(at(0.6) + 15, y + 20, ui_text("partition_es"));
        painter->drawText(at(0.8) + 15, y + 20, ui_text("drive_size"));
    } else {
        painter->setFont(QFont(QStringLiteral("Verdana"), 8));
        painter->setPen(Qt::black);
        // Row 0 is the header: the first partition found is number 0.
        painter->drawText(r.left() + 15, y + 20, QString::number(index.row() - 1));
        painter->drawText(at(0.2) + 15, y + 20, item.file_system);
        painter->drawText(at(0.4) + 15, y + 20, QString::number(item.start_sector));
        painter->drawText(at(0.6) + 15, y + 20, QString::number(item.end_sector));
        const uint64_t sectors =
            item.end_sector >= item.start_sector ? item.end_sector - item.start_sector + 1 : 0;
        painter->drawText(at(0.8) + 15, y + 20, format_size(sectors * 512));
    }
    painter->restore();
}

partition_window_c::partition_window_c(QObject* main) : main_window(main) {
    qRegisterMetaType<partition_item_s>("partition_item_s");
    setupUi(this);
    lv_volumes->setItemDelegate(new partition_delegate_c(lv_volumes));
    lv_volumes->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    install_model({});
    for (QPushButton* b : {btn_back, btn_stop, btn_repair}) b->resize(100, 30);
    btn_back->setText(ui_text("btn_back"));
    btn_stop->setText(ui_text("btn_stop"));
    btn_repair->setText(ui_text("btn_repair"));

    connect(&search_thread, &partition_repair_c::partition_found, this,
            &partition_window_c::on_partition_found);
    connect(&search_thread, &QThread::finished, this, &partition_window_c::on_thread_finished);
    connect(btn_stop, &QPushButton::clicked, this, &partition_window_c::on_stop_clicked);
    connect(&timer, &QTimer::timeout, this, &partition_window_c::on_timer);
    connect(btn_repair, &QPushButton::clicked, this, &partition_window_c::on_repair_clicked);
    timer.start(400);
    progress_bar.set_images(QStringLiteral(":/images/partition_search/loding_on.png"),
                            QColor(226, 240, 253));
}

partition_window_c::~partition_window_c() {
    stop_search();
}

void partition_window_c::install_model(std::vector<partition_item_s> items) {
    auto* fresh = new partition_model_c(std::move(items), this);
    lv_volumes->setModel(fresh);
    delete model;
    model = fresh;
}

int partition_window_c::start_search(const drive_item_s& drive) {
    stop_search();
    install_model({});
    backup_file.clear();
    progress_bar.set_value(0.0);
    btn_stop->setText(ui_text("btn_stop"));
    search_thread.start_search(drive);
    update();
    return 0;
}

void partition_window_c::stop_search() {
    if (!search_thread.isRunning()) return;
    // The search checks the request before each 128 KiB window, so this is short; a
    // forced end could leave the drive open mid-read.
    search_thread.request_stop();
    search_thread.wait();
    btn_stop->setText(ui_text("btn_start"));
}

void partition_window_c::on_partition_found() {
    install_model(search_thread.partitions());
}

void partition_window_c::on_thread_finished() {
    btn_stop->setText(ui_text("btn_start"));
    install_model(search_thread.partitions());
    progress_bar.set_value(search_thread.progress());
    update();
}

void partition_window_c::on_timer() {
    progress_bar.set_value(search_thread.progress());
    update();
}

void partition_window_c::on_stop_clicked() {
    if (search_thread.isRunning()) {
        stop_search();
        return;
    }
    const drive_item_s drive = search_thread.drive();
    if (drive.path.isEmpty()) return;  // never started: no drive to search again
    start_search(drive);
}

void partition_window_c::on_repair_clicked() {
    if (search_thread.isRunning()) return;
    if (search_thread.partition_count() == 0) {
        show_warning("partition_none_found", short_title(), warning_buttons::ok, this);
        return;
    }
    if (show_warning("partition_query", short_title(), warning_buttons::yes_no, this) !=
        QMessageBox::Yes)
        return;

    QString folder = backup_folder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString file = QDir(folder).filePath(QStringLiteral("partition-backup-%1.bin").arg(stamp));
    for (int n = 2; QFileInfo::exists(file) && n < 1000; ++n)
        file = QDir(folder).filePath(QStringLiteral("partition-backup-%1-%2.bin").arg(stamp).arg(n));

    QString why;
    if (search_thread.repair(file, &why) == 0) {
        backup_file = file;
        show_message(ui_text("partition_backup_saved").arg(QDir::toNativeSeparators(file)),
                     short_title(), warning_buttons::ok, this);
    } else {
        QString text = ui_text("partition_repair_failed");
        if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
        show_message(text, short_title(), warning_buttons::ok, this);
    }
}

void partition_window_c::resizeEvent(QResizeEvent*) {
    const int w = width(), h = height();
    btn_back->move(200, h - 54);
    btn_repair->move(w - 300, h - 54);
    btn_stop->move(w - 168, 42);
    lv_volumes->setGeometry(25, 120, w - 50, h - 180);
}

void partition_window_c::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    painter.fillRect(QRect(0, 0, width(), band.isNull() ? 50 : band.height()), QBrush(band));
    painter.drawPixmap(45, 30,
                       QPixmap(QStringLiteral(":/images/partition_search/icon_found1.png")));
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(25, 12, width() - 50, 92);
    progress_bar.draw(&painter, QRect(120, 50, 450, 12));
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    if (search_thread.isRunning()) {
        painter.drawText(120, 40, ui_text("partition_text1"));
    } else if (const auto end = search_thread.last_end();
               end == partition_repair_c::search_end::open_failed ||
               end == partition_repair_c::search_end::read_error) {
        // Why the list may be short or empty.
        painter.setPen(Qt::red);
        painter.drawText(120, 40, search_thread.last_error());
    }
}
