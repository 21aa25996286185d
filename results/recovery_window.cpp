#include "results/recovery_window.h"

#include <cmath>

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QPainter>
#include <QTextOption>
#include <QUrl>

#include "i18n/format.h"
#include "i18n/language.h"
#include "results/preview.h"
#include "scan/output_names.h"
#include "scan/raw_scan_file.h"
#include "shell/messages.h"

bool scan_running = false;

namespace {

const QString kScanFileFilter = QStringLiteral("Kestrafind Scan files (*.sav);;All files (*.*)");
const QString kScanFileSelected = QStringLiteral("Kestrafind Scan files (*.sav)");

// The preview area's height for a page height: 0.4 x (H - 143), cut towards zero.
int preview_height(int h) {
    return static_cast<int>(std::trunc(0.4 * (h - 143)));
}

// Pictures are decoded at most this many pixels wide and high.
constexpr int kPreviewPictureSide = 2048;

}  // namespace

recovery_window_c::recovery_window_c(QObject* main) : main_window(main) {
    register_recovery_item_type();
    setupUi(this);

    animation = new QMovie(QStringLiteral(":/images/recovery/ani.gif"), QByteArray(), this);
    // Half size, inside the status frame left of the progress line: at full size in
    // the corner the picture would cover the line and the found count.
    animation->setScaledSize(QSize(64, 43));
    lbl_anime->setGeometry(16, 22, 64, 43);
    lbl_anime->setMovie(animation);

    table_view = new MyQTableView(this);
    table_view->setObjectName(QStringLiteral("tv_files"));
    table_view->setStyleSheet(
        QStringLiteral("QTableView{border-style: none;border: 1px solid #8bb8fe;}"));
    tree_model = new TreeModel(this);
    current_scanner = &idle_scanner;
    tv_dirtree->setModel(tree_model);
    tv_dirtree->setHeaderHidden(true);
    tv_dirtree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tv_dirtree->header()->setStretchLastSection(false);
    tv_dirtree->header()->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tv_dirtree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    header_view = new MyHeaderView(this);
    table_view->setHorizontalHeader(header_view);
    install_table_model();
    table_view->setItemDelegate(new recovery_delegate_c(table_view));
    table_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_view->verticalHeader()->hide();
    // Rows of one height: a folder may list a million lost files.
    table_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    header_view->resizeSection(kColumnCheck, 33);
    header_view->resizeSection(kColumnName, 235);

    btn_back->resize(100, 30);
    btn_recovery->resize(100, 30);
    for (QPushButton* b : {btn_pause, btn_stop, btn_filter}) b->resize(80, 30);
    btn_back->setText(ui_text("btn_back"));
    btn_recovery->setText(ui_text("btn_recovery"));
    btn_pause->setText(ui_text("btn_pause"));
    btn_stop->setText(ui_text("btn_stop"));
    btn_filter->setText(ui_text("btn_save_result"));
    btn_filter->hide();

    for (recovery_base_c* s :
         {static_cast<recovery_base_c*>(&ntfs_scanner), static_cast<recovery_base_c*>(&fat_scanner),
          static_cast<recovery_base_c*>(&raw_scanner)})
        connect(s, &QThread::finished, this, &recovery_window_c::on_thread_finished);
    connect(&timer, &QTimer::timeout, this, &recovery_window_c::on_timer);
    connect(tv_dirtree, &QTreeView::clicked, this, &recovery_window_c::on_tree_clicked);
    connect(table_view, &QTableView::clicked, this, &recovery_window_c::on_list_clicked);
    connect(btn_recovery, &QPushButton::clicked, this, &recovery_window_c::on_recovery_clicked);
    connect(btn_stop, &QPushButton::clicked, this, &recovery_window_c::on_stop_clicked);
    connect(btn_pause, &QPushButton::clicked, this, &recovery_window_c::on_pause_clicked);
    connect(btn_filter, &QPushButton::clicked, this, &recovery_window_c::on_save_result_clicked);
    connect(header_view, &MyHeaderView::check_all, this, &recovery_window_c::on_check_all);
    connect(header_view, &MyHeaderView::sort_column, this, &recovery_window_c::on_sort_column);
    timer.start(200);

    progress_bar.set_images(QStringLiteral(":/images/partition_search/loding_on.png"),
                            QColor(226, 240, 253));
    raw_recovery_c::load_signature_config();

    dialogs.choose_folder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(
            parent, ui_text("recovery_select"), QDir::homePath(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    dialogs.save_file = [](QWidget* parent) {
        QString selected = kScanFileSelected;
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save"), QDir::currentPath(),
                                            kScanFileFilter, &selected);
    };
    dialogs.open_file = [](QWidget* parent) {
        QString selected = kScanFileSelected;
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Save"), QDir::currentPath(),
                                            kScanFileFilter, &selected);
    };
    dialogs.open_folder = [](const QString& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
}

recovery_window_c::~recovery_window_c() {
    stop_worker();
    // No thread may outlive the scanner it runs in.
    for (recovery_base_c* s :
         {static_cast<recovery_base_c*>(&ntfs_scanner), static_cast<recovery_base_c*>(&fat_scanner),
          static_cast<recovery_base_c*>(&raw_scanner)}) {
        disconnect(s, nullptr, this, nullptr);
        if (s->isRunning()) {
            s->set_paused(0);
            s->set_stop_state(kStopAbandon);
            s->wait();
        }
    }
    scan_running = false;
    tv_dirtree->setModel(nullptr);
    delete tree_model;
}

// --- scans -----------------------------------------------------------------------------

recovery_base_c* recovery_window_c::choose_scanner() {
    if (raw_requested) {
        scan_type = kScanRaw;
        return &raw_scanner;
    }
    if (volume.file_system == QLatin1String("NTFS")) {
        scan_type = kScanNtfs;
        return &ntfs_scanner;
    }
    if (volume.file_system.left(3) == QLatin1String("FAT")) {
        scan_type = kScanFat;
        return &fat_scanner;
    }
    return nullptr;
}

void recovery_window_c::update_scan_buttons() {
    btn_pause->setText(ui_text("btn_pause"));
    btn_pause->show();
    btn_stop->show();
}

void recovery_window_c::start_current() {
    requested_stop = kStopNone;
    requested_pause = 0;
    current_scanner->reset();
    current_scanner->set_volume(volume);
    scan_running = true;
    current_scanner->start();
    timer.start(200);
    animation->start();
}

int recovery_window_c::begin_scan(const volume_item_s& scan_volume, bool raw) {
    if (scan_running) return -1;
    stop_worker();
    update_scan_buttons();
    reset_tree();
    raw_requested = raw;
    btn_filter->hide();
    volume = scan_volume;
    current_scanner->reset();
    recovery_base_c* chosen = choose_scanner();
    if (!chosen) return -1;
    current_scanner = chosen;
    start_current();
    return 0;
}

int recovery_window_c::rescan() {
    if (scan_running) return -1;
    stop_worker();
    current_scanner->reset();
    recovery_base_c* chosen = choose_scanner();
    if (!chosen) return -1;
    current_scanner = chosen;
    start_current();
    update_scan_buttons();
    return 0;
}

void recovery_window_c::abandon_scan() {
    if (!scan_running) return;
    requested_pause = 0;
    requested_stop = kStopAbandon;
    current_scanner->set_paused(0);  // a paused scan would never see the request
    current_scanner->set_stop_state(kStopAbandon);
    // No thread left to report its end: nothing is running any more.
    if (!current_scanner->isRunning()) scan_running = false;
}

void recovery_window_c::clear_results() {
    stop_worker();
    reset_tree();
    reset_table();
    if (!scan_running) current_scanner->reset();
    progress_bar.set_value(0.0);
    timer.stop();
}

void recovery_window_c::on_timer() {
    // A scanner clears its status block when its thread begins; a request made in the
    // moment before that is made again here.
    if (scan_running && current_scanner->isRunning()) {
        if (requested_stop != kStopNone && current_scanner->stop_state() != requested_stop)
            current_scanner->set_stop_state(requested_stop);
        if (requested_stop == kStopNone && current_scanner->is_paused() != requested_pause)
            current_scanner->set_paused(requested_pause);
    }
    progress_bar.set_value(current_scanner->progress());
    update();
}

void recovery_window_c::on_thread_finished() {
    // Only the scan this page is waiting for; a scanner abandoned earlier may end late.
    if (sender() && sender() != current_scanner) return;
    btn_pause->setText(ui_text("btn_start"));
    btn_stop->hide();
    const int stop = requested_stop != kStopNone ? requested_stop : current_scanner->stop_state();
    bool empty = false;
    if (stop == kStopAbandon) {
        current_scanner->reset();
    } else {
        current_scanner->set_progress(1.0);
        empty = !build_tree();
    }
    progress_bar.set_value(current_scanner->progress());
    scan_running = false;
    animation->stop();
    update();
    if (empty && stop != kStopKeep && !raw_requested && isVisible()) {
        if (show_warning("deep_scan_query", short_title(), warning_buttons::yes_no, this) ==
            QMessageBox::Yes) {
            current_scanner->reset();
            current_scanner = &raw_scanner;
            scan_type = kScanRaw;
            raw_requested = true;
            rescan();
        }
    }
}

void recovery_window_c::on_stop_clicked() {
    if (!scan_running) return;
    if (requested_stop == kStopNone) requested_stop = kStopKeep;
    requested_pause = 0;
    current_scanner->set_paused(0);
    current_scanner->set_stop_state(kStopKeep);
    btn_stop->hide();
}

void recovery_window_c::on_pause_clicked() {
    if (current_scanner->isRunning()) {
        requested_pause = requested_pause ? 0 : 1;
        current_scanner->set_paused(requested_pause);
        btn_pause->setText(ui_text(requested_pause ? "btn_resume" : "btn_pause"));
        return;
    }
    if (scan_running) return;  // ended, but its end has not been handled yet
    stop_worker();
    reset_tree();
    reset_table();
    btn_pause->setText(ui_text("btn_pause"));
    btn_stop->show();
    rescan();
}

// --- scan files ------------------------------------------------------------------------

void recovery_window_c::on_save_result_clicked() {
    if (scan_running || scan_type != kScanRaw) return;
    const QString path = dialogs.save_file ? dialogs.save_file(this) : QString();
    if (path.isEmpty()) return;
    QString why;
    if (raw_scanner.write_scan_file(QFile::encodeName(path).constData(), &why) != 0)
        show_message(ui_text("scan_file_save_failed").arg(QDir::toNativeSeparators(path), why),
                     short_title(), warning_buttons::ok, this);
}

int recovery_window_c::load_scan_file() {
    if (scan_running) return -1;
    stop_worker();
    reset_tree();
    reset_table();
    current_scanner->reset();
    progress_bar.set_value(0.0);
    timer.stop();

    const QString path = dialogs.open_file ? dialogs.open_file(this) : QString();
    if (path.isEmpty()) return -1;
    QString why;
    const QString device = raw_scanner.read_scan_file(QFile::encodeName(path).constData(), &why);
    if (device.isEmpty()) {
        show_message(ui_text("scan_file_load_failed").arg(QDir::toNativeSeparators(path), why),
                     short_title(), warning_buttons::ok, this);
        return -1;
    }
    const std::vector<volume_item_s> volumes = volume_list;
    const int found = scan::find_scanned_volume(device, volumes);
    if (found < 0) {
        raw_scanner.reset();
        show_message(ui_text("scan_file_no_volume").arg(device), short_title(), warning_buttons::ok,
                     this);
        return -1;
    }
    volume = volumes[static_cast<size_t>(found)];
    scan_type = kScanRaw;
    current_scanner = &raw_scanner;
    raw_scanner.set_volume(volume);
    requested_stop = kStopNone;
    on_thread_finished();
    btn_pause->hide();
    btn_filter->hide();
    return 0;
}

// --- tree and table --------------------------------------------------------------------

void recovery_window_c::reset_tree() {
    auto* fresh = new TreeModel(this);
    QItemSelectionModel* old_selection = tv_dirtree->selectionModel();
    tv_dirtree->setModel(fresh);
    delete old_selection;
    delete tree_model;
    tree_model = fresh;
}

bool recovery_window_c::build_tree() {
    std::unique_ptr<TreeModel> built;
    const QString lost = ui_text("recovery_lost_files");
    switch (scan_type) {
        case kScanNtfs:
            built = build_ntfs_tree(ntfs_scanner.entries(), lost);
            break;
        case kScanFat:
            built = build_fat_tree(fat_scanner.result_table(), lost);
            break;
        case kScanRaw:
            built = build_raw_tree(raw_scanner.type_groups());
            btn_filter->show();
            break;
        default:
            break;
    }
    if (!built) {
        reset_tree();
        return false;
    }
    built->setParent(this);
    TreeModel* fresh = built.release();
    QItemSelectionModel* old_selection = tv_dirtree->selectionModel();
    tv_dirtree->setModel(fresh);
    delete old_selection;
    tv_dirtree->expandToDepth(0);
    delete tree_model;
    tree_model = fresh;
    return true;
}

void recovery_window_c::install_table_model() {
    auto* fresh = new recovery_model_c(&rows, this);
    QItemSelectionModel* old_selection = table_view->selectionModel();
    table_view->setModel(fresh);
    delete old_selection;
    delete table_model;
    table_model = fresh;
}

void recovery_window_c::reset_table() {
    rows.clear();
    preview_shown = false;
    install_table_model();
}

void recovery_window_c::fill_table(const TreeNode* node) {
    preview_shown = false;
    rows.clear();
    node_rows(node, raw_scanner.hits(), &rows);
    install_table_model();
    header_view->check_all_state = false;
    header_view->viewport()->update();
}

void recovery_window_c::on_tree_clicked(const QModelIndex& index) {
    if (scan_running) return;  // the scanner's containers are being written
    fill_table(TreeModel::node_of(index));
    update();
}

void recovery_window_c::on_list_clicked(const QModelIndex& index) {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= rows.size()) return;
    preview_shown = false;
    const auto row = static_cast<size_t>(index.row());
    if (index.column() == kColumnCheck) table_model->set_checked(index.row(), !rows[row].checked);
    request_preview(rows[row]);
    update();
}

void recovery_window_c::on_check_all(bool var) {
    for (auto& r : rows) r.checked = var;
    install_table_model();
}

void recovery_window_c::on_sort_column(int col) {
    table_model->sort_by_column(col);
}

// --- recovery --------------------------------------------------------------------------

int recovery_window_c::extract_item(const QDir& folder, const recovery_item_s& row) {
    return extract_to(row, folder.filePath(scan::safe_file_name(row.name)));
}

int recovery_window_c::extract_to(const recovery_item_s& row, const QString& path) {
    std::lock_guard lock(extract_mutex);
    switch (scan_type) {
        case kScanNtfs: {
            if (!(row.flags & kNtfsFlagDeleted)) {
                // A file still in place is copied from the mounted volume when it can be.
                std::wstring live;
                if (ntfs_scanner.source_path(row.item_id, &live) == 0) {
                    QString source = QString::fromStdWString(live);
                    source.replace(u'\\', u'/');
                    if (QFileInfo(source).isFile() && copy_file(source, path) == 0) return 0;
                }
            }
            return ntfs_scanner.extract(row.item_id, path);
        }
        case kScanFat:
            return fat_scanner.extract(row.item_id, path);
        case kScanRaw:
            return raw_scanner.extract(row.item_id, path);
        default:
            return -1;
    }
}

void recovery_window_c::on_recovery_clicked() {
    if (rows.empty()) return;
    if (worker && worker->isRunning()) return;
    if (std::none_of(rows.begin(), rows.end(),
                     [](const recovery_item_s& r) { return r.checked; })) {
        show_warning("recovery_check_warning", short_title(), warning_buttons::ok, this);
        return;
    }
    const QString folder = dialogs.choose_folder ? dialogs.choose_folder(this) : QString();
    if (folder.isEmpty()) return;
    if (folder_on_volume(folder, volume) &&
        show_warning("recovery_same_volume_warning", short_title(), warning_buttons::yes_no,
                     this) != QMessageBox::Yes)
        return;
    if (!worker) {
        worker = new recovery_file_c(this);
        connect(worker, &QThread::finished, this, &recovery_window_c::on_recovery_finished);
    }
    worker->prepare(QDir(folder), rows, [this](const recovery_item_s& row, const QString& path) {
        return extract_to(row, path);
    });
    btn_recovery->setEnabled(false);
    worker->start();
    update();
}

void recovery_window_c::on_recovery_finished() {
    btn_recovery->setEnabled(true);
    update();
    const QString folder = worker->destination_folder().path();
    show_message(ui_text("recovery_done").arg(worker->recovered()).arg(worker->failed()),
                 short_title(), warning_buttons::ok, this);
    if (worker->recovered() > 0 && dialogs.open_folder) dialogs.open_folder(folder);
}

void recovery_window_c::stop_worker() {
    if (!worker || !worker->isRunning()) return;
    worker->request_stop();
    worker->wait();
}

// --- preview ---------------------------------------------------------------------------

void recovery_window_c::request_preview(const recovery_item_s& row) {
    preview_shown = false;
    preview_image_data = QImage();
    preview_text_data.clear();
    if (row.size > kPreviewMaxBytes || !preview_dir.isValid()) return;
    // A running copy holds the scanner; the preview waits for the next click.
    if (worker && worker->isRunning()) return;
    const QString path = QDir(preview_dir.path()).filePath(scan::safe_file_name(row.name));
    QFile::remove(path);
    if (extract_to(row, path) != 0) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    if (is_preview_image_name(row.name)) {
        // The file is at most 5 MiB, but its picture may claim any size: read it scaled
        // down to what the preview area can show.
        QImageReader reader(&file);
        QSize size = reader.size();
        if (size.isValid() &&
            (size.width() > kPreviewPictureSide || size.height() > kPreviewPictureSide)) {
            size.scale(kPreviewPictureSide, kPreviewPictureSide, Qt::KeepAspectRatio);
            reader.setScaledSize(size.expandedTo(QSize(1, 1)));
        }
        preview_image_data = reader.read();
    } else {
        preview_text_data = decode_preview_text(file.read(kPreviewTextBytes));
    }
    preview_item = row;
    preview_shown = true;
}

void recovery_window_c::paint_preview(QPainter& painter) {
    const int w = width(), h = height();
    if (is_preview_image_name(preview_item.name)) {
        if (preview_image_data.width() == 0 || preview_image_data.height() == 0) return;
        const int a = static_cast<int>(std::trunc(0.4 * (h - 143) - 10));
        const int b =
            static_cast<int>(int64_t(a) * preview_image_data.width() / preview_image_data.height());
        painter.save();
        painter.setClipRect(QRect(213, 80, w - 223, preview_height(h) - 1));
        painter.drawImage(QRect((w - b - 222) / 2 + 212, 84, b, a), preview_image_data);
        painter.restore();
        return;
    }
    if (preview_text_data.isEmpty()) return;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    painter.save();
    painter.setClipRect(QRect(213, 80, w - 223, preview_height(h) - 1));
    painter.drawText(QRectF(217, 84, w - 232, static_cast<int>(std::trunc(0.4 * (h - 143) - 10))),
                     preview_text_data, option);
    painter.restore();
}

// --- painting --------------------------------------------------------------------------

int64_t recovery_window_c::found_count() const {
    // The RAW scanner counts hits apart from the other scanners' status block; its hit
    // list may only be read once its thread has ended.
    if (current_scanner == &raw_scanner)
        return scan_running ? raw_scanner.hits_so_far()
                            : static_cast<int64_t>(raw_scanner.hits().size());
    return current_scanner->found_count();
}

QString recovery_window_c::progress_line() const {
    if (raw_requested) {
        const double done = current_scanner->progress() * static_cast<double>(volume.total_bytes);
        return QStringLiteral("%1 %2").arg(ui_text("raw_progress"),
                                           format_size(static_cast<uint64_t>(done)));
    }
    return ui_text("recovery_reading") + QString::number(current_scanner->entries_read());
}

void recovery_window_c::resizeEvent(QResizeEvent*) {
    const int w = width(), h = height();
    btn_back->move(200, h - 49);
    btn_recovery->move(w - 300, h - 49);
    btn_pause->move(360, 29);
    btn_stop->move(470, 29);
    btn_filter->move(w - 130, 29);
    const int top = static_cast<int>(std::trunc(0.4 * (h - 143) + 79 + 7));
    table_view->setGeometry(212, top, w - 222, static_cast<int>(std::trunc(0.6 * (h - 143))));
    tv_dirtree->setGeometry(10, 79, 193, h - 137);
}

void recovery_window_c::paintEvent(QPaintEvent*) {
    if (!isVisible()) return;
    const int w = width(), h = height();
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    painter.fillRect(QRect(0, 0, w, band.isNull() ? 50 : band.height()), QBrush(band));
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(10, 13, w - 20, 60);
    painter.drawRect(212, 79, w - 222, preview_height(h));
    progress_bar.draw(&painter, QRect(90, 38, 250, 12));
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    painter.drawText(90, 30, progress_line());
    if (preview_shown)
        paint_preview(painter);
    else
        painter.fillRect(QRect(213, 80, w - 223, static_cast<int>(std::trunc(0.4 * (h - 143) - 1))),
                         Qt::white);
    if (const int64_t found = found_count(); found > 0) {
        painter.setPen(Qt::red);
        painter.drawText(90, 65,
                         QStringLiteral("%1 %2").arg(ui_text("recovery_total_files")).arg(found));
    }
    if (worker && worker->isRunning()) {
        painter.setPen(Qt::black);
        painter.drawText(310, h - 29,
                         ui_text("recovery_copying").arg(worker->done()).arg(worker->total()));
    }
}
