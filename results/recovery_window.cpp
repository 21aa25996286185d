/*
 * Runs the results page. It starts or loads a scan through the scan driver, builds the folder tree
 * from the finished results, and lists a clicked node's files in the table. It also previews one
 * file and copies the ticked files out on a worker thread. The page owns the rows, the tree model
 * and the tick set: the table model only points at rows, and ticks is shared with the tree model
 * and matched to rows by item_id. Before each new scan or load, any running copy is stopped first,
 * because it reads the results that are about to be dropped.
 */
#include "results/recovery_window.h"

#include <algorithm>
#include <cmath>

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImageReader>
#include <QPainter>
#include <QTextOption>
#include <QUrl>

#include "i18n/format.h"
#include "i18n/language.h"
#include "i18n/settings.h"
#include "results/preview.h"
#include "scan/output_names.h"
#include "scan/raw_scan_file.h"
#include "shell/messages.h"

namespace {

const QString kScanFileFilter = QStringLiteral("Kestrafind Scan files (*.sav);;All files (*.*)");
const QString kScanFileSelected = QStringLiteral("Kestrafind Scan files (*.sav)");

// Pictures are decoded at most this many pixels wide and high.
constexpr int kPreviewPictureSide = 2048;

// Where the file dialogs open: the folder used last (kept in the settings file), else
// the home folder.
QString last_folder() {
    // A stored folder that no longer exists, or an empty setting, falls back to the home folder.
    return !recovery_folder_value.isEmpty() && QFileInfo(recovery_folder_value).isDir()
               ? recovery_folder_value
               : QDir::homePath();
}

// Keeps the folder of a chosen path (the path itself when it is a folder) for the next
// dialog, and passes the path on.
QString remember_folder(const QString& chosen, bool is_folder) {
    // A cancelled dialog returns an empty string, which leaves the stored folder unchanged.
    if (chosen.isEmpty()) return chosen;
    // For a file, only its folder is kept: "/data/scans/a.sav" stores "/data/scans".
    recovery_folder_value = is_folder ? chosen : QFileInfo(chosen).absolutePath();
    save_settings();
    return chosen;
}

// The volume as the volume page names it: "Data (/media/data)".
QString shown_volume(const volume_item_s& v) {
    QString path = v.path.isEmpty() ? v.device_name : v.path;
    // A trailing separator is dropped unless the path is a lone "/", so "/media/data/" shows as
    // "/media/data".
    if (path.size() > 1 && (path.endsWith(u'\\') || path.endsWith(u'/'))) path.chop(1);
    return (v.label.isEmpty() ? ui_text("local_disk") : v.label) + QStringLiteral(" (") + path + u')';
}

}  // namespace

recovery_layout_s recovery_layout(QSize page) {
    const int w = page.width(), h = page.height();
    // The preview takes 40 % of what the bars and buttons leave, the table the rest.
    const int preview_h = static_cast<int>(std::trunc(0.4 * (h - 143)));
    const int table_h = static_cast<int>(std::trunc(0.6 * (h - 143)));
    recovery_layout_s l;
    l.status_frame = QRect(10, 13, w - 20, 60);
    l.preview_frame = QRect(212, 79, w - 222, preview_h);
    // The area starts one pixel inside the frame's left and top edges, so filling it keeps the
    // frame line that paintEvent draws.
    l.preview_area = QRect(213, 80, w - 223, preview_h - 1);
    l.table = QRect(212, 79 + preview_h + 7, w - 222, table_h);
    l.tree = QRect(10, 79, 193, h - 137);
    l.back = QPoint(200, h - 49);
    l.recovery = QPoint(w - 300, h - 49);
    l.pause = QPoint(360, 29);
    l.stop = QPoint(470, 29);
    l.save = QPoint(w - 130, 29);
    return l;
}

recovery_window_c::recovery_window_c(QObject* main) : main_window(main) {
    register_recovery_item_type();
    setupUi(this);

    animation = new QMovie(QStringLiteral(":/images/recovery/ani.gif"), QByteArray(), this);
    // Half size, inside the status frame left of the progress line: at full size in
    // the corner the picture would cover the line and the found count.
    animation->setScaledSize(QSize(64, 43));
    lbl_anime->setGeometry(16, 22, 64, 43);
    lbl_anime->setMovie(animation);

    // The text view is created hidden. It is placed over the preview area only when a text or hex
    // preview is shown.
    preview_text_view = new QPlainTextEdit(this);
    preview_text_view->setObjectName(QStringLiteral("te_preview"));
    preview_text_view->setReadOnly(true);
    preview_text_view->setFrameShape(QFrame::NoFrame);
    preview_text_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    preview_text_view->hide();

    table_view = new MyQTableView(this);
    table_view->setObjectName(QStringLiteral("tv_files"));
    table_view->setStyleSheet(
        QStringLiteral("QTableView{border-style: none;border: 1px solid #8bb8fe;}"));
    // The tree starts with an empty model, which reset_tree and build_tree later replace.
    tree_model = new TreeModel(this);
    tv_dirtree->setModel(tree_model);
    tv_dirtree->setHeaderHidden(true);
    tv_dirtree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tv_dirtree->header()->setStretchLastSection(false);
    tv_dirtree->header()->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tv_dirtree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    header_view = new MyHeaderView(this);
    table_view->setHorizontalHeader(header_view);
    // A model is installed over the still empty rows, so the header has its five columns before
    // their widths are set.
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
    // The save-results button stays hidden until build_tree shows it for a RAW tree.
    btn_filter->hide();

    connect(&driver, &scan_driver_c::finished, this, &recovery_window_c::on_scan_finished);
    connect(&timer, &QTimer::timeout, this, &recovery_window_c::on_timer);
    connect(tv_dirtree, &QTreeView::clicked, this, &recovery_window_c::on_tree_clicked);
    connect(table_view, &QTableView::clicked, this, &recovery_window_c::on_list_clicked);
    connect(btn_recovery, &QPushButton::clicked, this, &recovery_window_c::on_recovery_clicked);
    connect(btn_stop, &QPushButton::clicked, this, &recovery_window_c::on_stop_clicked);
    connect(btn_pause, &QPushButton::clicked, this, &recovery_window_c::on_pause_clicked);
    connect(btn_filter, &QPushButton::clicked, this, &recovery_window_c::on_save_result_clicked);
    connect(header_view, &MyHeaderView::check_all, this, &recovery_window_c::on_check_all);
    connect(header_view, &MyHeaderView::sort_column, this, &recovery_window_c::on_sort_column);
    // The timer runs from construction. clear_results and load_scan_file stop it, and start_driver
    // restarts it.
    timer.start(200);

    progress_bar.set_images(QStringLiteral(":/images/partition_search/loding_on.png"),
                            QColor(226, 240, 253));
    raw_recovery_c::load_signature_config();

    // Dialogs are held as replaceable functions. Each caller treats an empty one as a cancelled
    // dialog.
    dialogs.choose_folder = [](QWidget* parent) {
        return remember_folder(QFileDialog::getExistingDirectory(
            parent, ui_text("recovery_select"), last_folder(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks), true);
    };
    dialogs.save_file = [](QWidget* parent) {
        QString selected = kScanFileSelected;
        // The page asks itself, once ".sav" is on the name, and with No as the default.
        return remember_folder(QFileDialog::getSaveFileName(parent, QStringLiteral("Save"), last_folder(),
                                                            kScanFileFilter, &selected,
                                                            QFileDialog::DontConfirmOverwrite),
                               false);
    };
    dialogs.open_file = [](QWidget* parent) {
        QString selected = kScanFileSelected;
        return remember_folder(QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), last_folder(),
                                                            kScanFileFilter, &selected), false);
    };
    dialogs.open_folder = [](const QString& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
}

recovery_window_c::~recovery_window_c() {
    // A running copy is stopped and waited for first, because its extract callback uses driver, a
    // member that goes with the page.
    stop_worker();
    // The driver stops and waits for a running scan when it goes; its end is no longer
    // this page's business.
    disconnect(&driver, nullptr, this, nullptr);
    // The view is detached before the tree model is deleted, so it never points at a freed model.
    tv_dirtree->setModel(nullptr);
    delete tree_model;
}

// --- scans -----------------------------------------------------------------------------

void recovery_window_c::update_scan_buttons() {
    // A new scan always starts unpaused, so the button reads "pause" again after on_scan_finished
    // changed it to "start".
    btn_pause->setText(ui_text("btn_pause"));
    btn_pause->show();
    btn_stop->show();
}

QString recovery_window_c::failure_text(const scan_error_s& error) const {
    QString reason;
    switch (error.kind) {
        // Only an unrecognised file system names the expected one, taken from the driver's current
        // method; other kinds pass on the driver's detail text.
        case scan_error_kind::cannot_open:
            reason = ui_text("reason_cannot_open").arg(error.detail);
            break;
        case scan_error_kind::not_recognised:
            reason = ui_text("reason_not_recognised")
                         .arg(driver.method() == kScanNtfs ? QStringLiteral("NTFS") : QStringLiteral("FAT"));
            break;
        default:
            reason = ui_text("reason_unreadable").arg(error.detail);
            break;
    }
    return ui_text("volume_unreadable").arg(reason);
}

bool recovery_window_c::start_driver() {
    failure.clear();
    // raw_requested selects the deep scan; otherwise the undelete scan runs for the volume's file
    // system.
    const scan_mode mode = raw_requested ? scan_mode::deep : scan_mode::undelete;
    const scan_error_s error = driver.start(volume, mode);
    if (!error) {
        // The timer and the animation restart here, because clear_results or on_scan_finished may
        // have stopped them.
        timer.start(200);
        animation->start();
        update_scan_buttons();
        return true;
    }
    // With no scanner for the file system, the user is told and false is returned, so begin_scan
    // and rescan return -1.
    if (error.kind == scan_error_kind::no_scanner) {
        show_message(ui_text("scan_no_scanner").arg(volume.file_system), short_title(),
                     warning_buttons::ok, this);
        return false;
    }
    // A scan that is already running is refused without a message.
    if (error.kind == scan_error_kind::busy) return false;
    // The device cannot be opened: the page is shown and then says why, as for a scan
    // that fails once started.
    update_scan_buttons();
    // The call is queued, so on_scan_finished runs after the caller has shown the page and its
    // isVisible check lets the failure message through.
    QMetaObject::invokeMethod(this, &recovery_window_c::on_scan_finished, Qt::QueuedConnection);
    return true;
}

int recovery_window_c::begin_scan(const volume_item_s& scan_volume, bool raw) {
    // Returns 0 when the page should show the scan and -1 otherwise, including while a scan runs.
    if (driver.running()) return -1;
    // This check runs before anything is cleared, so an unsupported volume leaves the previous
    // results in place. A deep scan skips the check.
    if (!raw && scan_driver_c::method_for(scan_volume, scan_mode::undelete) == kScanNone) {
        show_message(ui_text("scan_no_scanner")
                         .arg(scan_volume.file_system.isEmpty() ? QStringLiteral("?")
                                                                : scan_volume.file_system),
                     short_title(), warning_buttons::ok, this);
        return -1;
    }
    // The copy is stopped before the tree and rows go, because it reads the scan results.
    stop_worker();
    reset_tree();
    reset_table();
    raw_requested = raw;
    btn_filter->hide();
    volume = scan_volume;
    progress_bar.set_value(0.0);
    return start_driver() ? 0 : -1;
}

// Keeps volume and raw_requested as they are. This is how on_scan_finished turns an empty undelete
// scan into a deep scan of the same volume.
int recovery_window_c::rescan() {
    if (driver.running()) return -1;
    stop_worker();
    return start_driver() ? 0 : -1;
}

void recovery_window_c::abandon_scan() {
    driver.abandon();
}

void recovery_window_c::clear_results() {
    // A copy in progress is asked to stop and not waited for: it reads the scan results,
    // so they go when it ends.
    if (copying()) {
        worker->request_stop();
        // The flag makes on_recovery_finished clear the driver once the copy ends.
        clear_after_copy = true;
    }
    reset_tree();
    reset_table();
    // While a copy still uses them, the driver keeps its results.
    if (!copying()) driver.clear();
    failure.clear();
    progress_bar.set_value(0.0);
    timer.stop();
}

void recovery_window_c::on_timer() {
    // Progress is polled every 200 ms; update() repaints the progress line and the found count.
    progress_bar.set_value(driver.progress());
    update();
}

void recovery_window_c::on_scan_finished() {
    // The pause button becomes the start button, since on_pause_clicked rescans when no scan runs.
    btn_pause->setText(ui_text("btn_start"));
    btn_stop->hide();
    animation->stop();
    const scan_end end = driver.end();
    bool empty = false;
    // A failed scan keeps no tree, while a completed or stopped scan builds one from what was
    // found. Any other end leaves the tree as it is.
    if (end == scan_end::failed) {
        failure = failure_text(driver.error());
    } else if (end == scan_end::completed || end == scan_end::stopped) {
        empty = !build_tree();
    }
    progress_bar.set_value(driver.progress());
    update();
    // Results are built even when the page is hidden; only the messages need a visible page.
    if (!isVisible()) return;
    if (end == scan_end::failed) {
        show_message(failure, short_title(), warning_buttons::ok, this);
        return;
    }
    // Only a completed undelete scan that listed no files offers the deep scan. Answering yes
    // switches to deep mode and rescans the same volume.
    if (empty && end == scan_end::completed && !raw_requested) {
        if (show_warning("deep_scan_query", short_title(), warning_buttons::yes_no, this) ==
            QMessageBox::Yes) {
            raw_requested = true;
            rescan();
        }
    }
}

void recovery_window_c::on_stop_clicked() {
    if (!driver.running()) return;
    driver.stop();
    // Only the stop button hides here; the pause button's text changes in on_scan_finished when
    // the driver finishes.
    btn_stop->hide();
}

void recovery_window_c::on_pause_clicked() {
    if (driver.running()) {
        // The button text follows the driver's paused state read after the toggle.
        driver.set_paused(!driver.paused());
        btn_pause->setText(ui_text(driver.paused() ? "btn_resume" : "btn_pause"));
        return;
    }
    // Start throws the results away: a copy still reading them is asked about first.
    if (copying() &&
        show_message(ui_text("copy_leave_warning").arg(copy_destination()), short_title(),
                     warning_buttons::careful, this) != QMessageBox::Yes)
        return;
    // stop_worker waits for the copy to end before reset_tree and reset_table drop the data it
    // reads.
    stop_worker();
    reset_tree();
    reset_table();
    rescan();
}

// --- scan files ------------------------------------------------------------------------

void recovery_window_c::on_save_result_clicked() {
    // A scan file is saved only when no scan runs and the results come from the RAW scan.
    if (driver.running() || driver.method() != kScanRaw) return;
    const QString chosen = dialogs.save_file ? dialogs.save_file(this) : QString();
    if (chosen.isEmpty()) return;
    QString path, why;
    bool replace = false;
    // scan_file_target fills path with the name it settled on and says whether that name is
    // refused, already taken, or free.
    switch (scan::scan_file_target(chosen, driver.raw().device_path(), &path, &why)) {
        case scan::save_target::refused:
            show_message(ui_text("scan_file_save_failed").arg(QDir::toNativeSeparators(path), why),
                         short_title(), warning_buttons::ok, this);
            return;
        case scan::save_target::exists:
            if (show_message(ui_text("scan_file_replace").arg(QDir::toNativeSeparators(path)), short_title(),
                             warning_buttons::careful, this) != QMessageBox::Yes)
                return;
            // An existing file is replaced only after a yes to the careful question, and only then
            // does the driver get replace set.
            replace = true;
            break;
        case scan::save_target::ok:
            break;
    }
    if (!driver.save_scan_file(path, &why, replace))
        show_message(ui_text("scan_file_save_failed").arg(QDir::toNativeSeparators(path), why),
                     short_title(), warning_buttons::ok, this);
}

int recovery_window_c::load_scan_file() {
    if (driver.running()) return -1;
    // The previous scan is dropped before the dialog opens, so a cancelled dialog still leaves an
    // empty page.
    stop_worker();
    reset_tree();
    reset_table();
    driver.clear();
    failure.clear();
    progress_bar.set_value(0.0);
    timer.stop();

    const QString path = dialogs.open_file ? dialogs.open_file(this) : QString();
    if (path.isEmpty()) return -1;
    scan_error_s error = driver.load_scan_file(path, volume_list);
    // The same path may name another device or image now; its offsets would recover
    // other data.
    if (error.kind == scan_error_kind::volume_changed &&
        show_message(ui_text("scan_file_other_volume").arg(error.volume, error.detail),
                     short_title(), warning_buttons::careful, this) == QMessageBox::Yes)
        error = driver.load_scan_file(path, volume_list, true);
    // A declined question, or a second volume_changed after yes, ends the load without another
    // message.
    if (error.kind == scan_error_kind::volume_changed) return -1;
    if (error) {
        const QString shown = QDir::toNativeSeparators(path);
        // A missing volume, a file that is not a scan file, and any other failure each get their
        // own text.
        const QString text =
            error.kind == scan_error_kind::volume_missing ? ui_text("scan_file_no_volume").arg(error.detail)
            : error.kind == scan_error_kind::not_scan_file ? ui_text("scan_file_not_scan_file").arg(shown)
                                                           : ui_text("scan_file_load_failed").arg(shown, error.detail);
        show_message(text, short_title(), warning_buttons::ok, this);
        return -1;
    }
    // A loaded scan always counts as RAW, so the progress line shows bytes scanned, and the tree
    // is built as for a finished scan.
    volume = driver.volume();
    raw_requested = true;
    on_scan_finished();
    // The pause button would start a rescan, so it is hidden for a loaded scan.
    btn_pause->hide();
    // build_tree, called from on_scan_finished, shows the save button for RAW results; a loaded
    // scan hides it again.
    btn_filter->hide();
    return 0;
}

// --- tree and table --------------------------------------------------------------------

void recovery_window_c::reset_tree() {
    // files_listed of -1 means no tree is built, so found_count falls back to the driver's running
    // count.
    ticks.clear();
    files_listed = -1;
    auto* fresh = new TreeModel(this);
    // setModel does not delete the old selection model, so it is freed here once the view uses the
    // new model, and the old tree model after that.
    QItemSelectionModel* old_selection = tv_dirtree->selectionModel();
    tv_dirtree->setModel(fresh);
    delete old_selection;
    delete tree_model;
    tree_model = fresh;
}

bool recovery_window_c::build_tree() {
    std::unique_ptr<TreeModel> built;
    const QString lost = ui_text("recovery_lost_files");
    switch (driver.method()) {
        case kScanNtfs:
            built = build_ntfs_tree(driver.ntfs().entries(), lost);
            break;
        case kScanFat:
            built = build_fat_tree(driver.fat().result_table(), lost);
            break;
        case kScanRaw:
            built = build_raw_tree(driver.raw().type_groups());
            btn_filter->show();
            break;
        default:
            break;
    }
    // No builder, or a builder that returns nothing, leaves an empty tree and returns false.
    // on_scan_finished treats that as a scan that found nothing.
    if (!built) {
        reset_tree();
        return false;
    }
    // The page takes ownership through Qt's parent, and release hands the model over from the
    // unique_ptr.
    built->setParent(this);
    TreeModel* fresh = built.release();
    ticks.clear();
    // Ticks are emptied for the new results and shared with the model. Its ticks_changed signal
    // then updates the table's rows.
    fresh->set_ticks(&ticks);
    connect(fresh, &TreeModel::ticks_changed, this, &recovery_window_c::on_ticks_changed);
    QItemSelectionModel* old_selection = tv_dirtree->selectionModel();
    tv_dirtree->setModel(fresh);
    delete old_selection;
    tv_dirtree->expandToDepth(0);
    delete tree_model;
    tree_model = fresh;
    // files_listed is counted over the whole tree and stays until the next reset_tree.
    files_listed = static_cast<int64_t>(ticks.count_under(fresh->root_node()));
    select_first_folder();
    return true;
}

void recovery_window_c::select_first_folder() {
    // Depth first, in the order the tree shows: the first folder that lists files.
    std::vector<QModelIndex> stack;
    // Top-level rows are pushed in reverse, so the first row is popped first and the search
    // follows the tree's visible order.
    for (int r = tree_model->rowCount() - 1; r >= 0; --r) stack.push_back(tree_model->index(r, 0));
    std::vector<recovery_item_s> probe;
    while (!stack.empty()) {
        const QModelIndex at = stack.back();
        stack.pop_back();
        probe.clear();
        // Each node is tested by listing its rows into a scratch vector. The first non-empty node
        // is selected, and fill_table lists its rows again.
        node_rows(TreeModel::node_of(at), driver.raw().hits(), &probe);
        if (!probe.empty()) {
            tv_dirtree->setCurrentIndex(at);
            tv_dirtree->scrollTo(at);
            fill_table(TreeModel::node_of(at));
            return;
        }
        for (int r = tree_model->rowCount(at) - 1; r >= 0; --r)
            stack.push_back(tree_model->index(r, 0, at));
    }
}

void recovery_window_c::install_table_model() {
    // A new model is made for every change of the rows. The view's old selection model and the old
    // table model are freed, and checked_changed is connected on the new one.
    auto* fresh = new recovery_model_c(&rows, this);
    connect(fresh, &recovery_model_c::checked_changed, this, &recovery_window_c::on_row_checked);
    QItemSelectionModel* old_selection = table_view->selectionModel();
    table_view->setModel(fresh);
    delete old_selection;
    delete table_model;
    table_model = fresh;
}

void recovery_window_c::reset_table() {
    rows.clear();
    hide_preview();
    install_table_model();
    update_header_box();
}

void recovery_window_c::fill_table(const TreeNode* node) {
    hide_preview();
    rows.clear();
    node_rows(node, driver.raw().hits(), &rows);
    // Ticks live in the shared set by item_id, so a row's tick survives leaving its node and
    // coming back.
    for (auto& r : rows) r.checked = ticks.ticked(r.item_id);
    install_table_model();
    update_header_box();
}

void recovery_window_c::update_header_box() {
    // The header box is ticked only when every shown row is ticked; an empty table shows it
    // unticked.
    header_view->check_all_state =
        !rows.empty() &&
        std::all_of(rows.begin(), rows.end(), [](const recovery_item_s& r) { return r.checked; });
    header_view->viewport()->update();
}

void recovery_window_c::on_row_checked(int row) {
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) return;
    const recovery_item_s& r = rows[static_cast<size_t>(row)];
    // The model has already set the row's flag; this copies it to the tick set so the tree and
    // other nodes see it.
    ticks.set(r.item_id, r.checked);
    update_header_box();
    tv_dirtree->viewport()->update();
}

void recovery_window_c::on_ticks_changed() {
    // A tick set in the tree may cover the shown rows, so each row reads its state again.
    for (auto& r : rows) r.checked = ticks.ticked(r.item_id);
    table_view->viewport()->update();
    update_header_box();
    tv_dirtree->viewport()->update();
}

void recovery_window_c::on_tree_clicked(const QModelIndex& index) {
    if (driver.running()) return;  // the scanner's containers are being written
    fill_table(TreeModel::node_of(index));
    update();
}

void recovery_window_c::on_list_clicked(const QModelIndex& index) {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= rows.size()) return;
    hide_preview();
    const auto row = static_cast<size_t>(index.row());
    // A click on the check column toggles the tick and still previews the row.
    if (index.column() == kColumnCheck) table_model->set_checked(index.row(), !rows[row].checked);
    request_preview(rows[row]);
    update();
}

void recovery_window_c::on_check_all(bool var) {
    // Only the shown rows change, both in the table and in the tick set.
    for (auto& r : rows) {
        r.checked = var;
        ticks.set(r.item_id, var);
    }
    table_view->viewport()->update();
    update_header_box();
    tv_dirtree->viewport()->update();
}

void recovery_window_c::on_sort_column(int col) {
    table_model->sort_by_column(col);
}

// --- recovery --------------------------------------------------------------------------

int recovery_window_c::extract_item(const QDir& folder, const recovery_item_s& row) {
    return extract_to(row, folder.filePath(scan::safe_file_name(row.name)));
}

int recovery_window_c::extract_to(const recovery_item_s& row, const QString& path) {
    // The row's flags go to the driver's extract with its item_id. A result of 0 means success,
    // which is what recovery_file_c counts as recovered.
    return driver.extract(row.item_id, row.flags, path);
}

std::vector<recovery_item_s> recovery_window_c::ticked_items() const {
    // Ticked rows come from the tick set over the whole tree, not only from the node shown.
    return ticks.ticked_under(tree_model->root_node());
}

void recovery_window_c::on_recovery_clicked() {
    // Refused while a scan runs, when there is no tree, or while a copy runs.
    if (driver.running() || !tree_model->top_node()) return;
    if (worker && worker->isRunning()) return;
    const std::vector<recovery_item_s> items = ticked_items();
    if (items.empty()) {
        show_warning("recovery_check_warning", short_title(), warning_buttons::ok, this);
        return;
    }
    uint64_t bytes = 0;
    for (const auto& r : items) bytes += r.size;
    if (show_message(ui_text("recovery_confirm")
                         .arg(items.size())
                         .arg(ltr_run(format_size(bytes))),
                     short_title(), warning_buttons::yes_no, this) != QMessageBox::Yes)
        return;
    const QString folder = dialogs.choose_folder ? dialogs.choose_folder(this) : QString();
    if (folder.isEmpty()) return;
    // A folder on the scanned volume is used only after a yes to the careful question.
    if (folder_on_volume(folder, volume) &&
        show_message(ui_text("recovery_same_volume_question")
                         .arg(QDir::toNativeSeparators(folder), shown_volume(volume)),
                     short_title(), warning_buttons::careful, this) != QMessageBox::Yes)
        return;
    // Checked before the first file: the folder must be able to hold every ticked file,
    // and (on the worker, since it reads the device) the volume must still be the one
    // scanned.
    std::vector<scan::planned_file> plan;
    for (const auto& r : items) plan.push_back({r.name, r.size});
    if (const QString problem = scan::room_problem(folder, plan); !problem.isEmpty()) {
        show_message(ui_text("recovery_not_started").arg(problem), short_title(), warning_buttons::ok, this);
        return;
    }
    // One worker is made on first use and kept, so its finished signal is connected only once.
    if (!worker) {
        worker = new recovery_file_c(this);
        connect(worker, &QThread::finished, this, &recovery_window_c::on_recovery_finished);
    }
    // The extract lambda captures the worker so that the driver can watch its stop flag while a
    // file is written.
    recovery_file_c* copier = worker;
    worker->prepare(QDir(folder), items, [this, copier](const recovery_item_s& row, const QString& path) {
        return driver.extract(row.item_id, row.flags, path, copier->stop_flag());
    }, [this] { return driver.source_problem(); });
    // The button stays disabled until on_recovery_finished, whatever the outcome.
    btn_recovery->setEnabled(false);
    worker->start();
    update();
}

void recovery_window_c::on_recovery_finished() {
    btn_recovery->setEnabled(true);
    // A clear_results during the copy put off clearing the driver until now; a scan started since
    // then keeps its data.
    if (clear_after_copy) {
        clear_after_copy = false;
        if (!driver.running()) driver.clear();
    }
    update();
    // A refusal means no file was attempted, so its reason is shown instead of the counts.
    if (!worker->refusal().isEmpty()) {
        show_message(ui_text("recovery_not_started").arg(worker->refusal()), short_title(), warning_buttons::ok,
                     window());
        return;
    }
    const QString folder = worker->destination_folder().path();
    // A stop that comes after the last file was attempted leaves not_attempted at 0 and reports as
    // a normal finish.
    const bool cut_short = worker->stopped() && worker->not_attempted() > 0;
    const QString text = cut_short ? ui_text("recovery_stopped")
                                         .arg(worker->recovered())
                                         .arg(worker->failed())
                                         .arg(worker->not_attempted())
                                   : ui_text("recovery_done").arg(worker->recovered()).arg(worker->failed());
    // The user may have left the page meanwhile: the message goes to the window showing.
    show_message(text, short_title(), warning_buttons::ok, window());
    // The folder opens only after a full run that recovered at least one file.
    if (!cut_short && worker->recovered() > 0 && dialogs.open_folder) dialogs.open_folder(folder);
}

QString recovery_window_c::copy_destination() const {
    return worker ? QDir::toNativeSeparators(worker->destination_folder().path()) : QString();
}

void recovery_window_c::stop_worker() {
    // Blocks the calling thread until the worker's run returns.
    if (!worker || !worker->isRunning()) return;
    worker->request_stop();
    worker->wait();
}

// --- preview ---------------------------------------------------------------------------

void recovery_window_c::request_preview(const recovery_item_s& row) {
    hide_preview();
    // Old preview data is cleared first, so an early return leaves the area blank.
    preview_image_data = QImage();
    preview_text_data.clear();
    // Files above kPreviewMaxBytes (5 MiB), or an invalid preview folder, give no preview.
    if (row.size > kPreviewMaxBytes || !preview_dir.isValid()) return;
    // A running copy holds the scanner; the preview waits for the next click.
    if (worker && worker->isRunning()) return;
    const QString path = QDir(preview_dir.path()).filePath(scan::safe_file_name(row.name));
    // Any earlier preview under the same name is removed first, so the file read below is the one
    // just extracted.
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
            // Example: a picture of 8000 by 4000 is read as 2048 by 1024. expandedTo keeps each
            // side at least 1 for very thin pictures.
            size.scale(kPreviewPictureSide, kPreviewPictureSide, Qt::KeepAspectRatio);
            reader.setScaledSize(size.expandedTo(QSize(1, 1)));
        }
        // A picture that fails to decode leaves a null image, which paint_preview skips.
        preview_image_data = reader.read();
    } else {
        // Text scrolls in its own view; anything else shows as a hex dump of its start.
        const QByteArray head = file.read(kPreviewTextBytes);
        // Text is decoded and shown in a proportional font. Anything else becomes a hex dump in
        // the system's fixed font, so its columns line up.
        preview_text_data = looks_like_text(head) ? decode_preview_text(head) : hex_dump(head);
        preview_text_view->setFont(looks_like_text(head)
                                       ? QFont(QStringLiteral("Verdana"), 10)
                                       : QFontDatabase::systemFont(QFontDatabase::FixedFont));
        preview_text_view->setPlainText(preview_text_data);
        preview_text_view->setGeometry(recovery_layout(size()).preview_area);
        preview_text_view->show();
    }
    // preview_item keeps the row, so paint_preview can tell from its name whether to draw a
    // picture.
    preview_item = row;
    preview_shown = true;
}

void recovery_window_c::paint_preview(QPainter& painter) {
    const QRect area = recovery_layout(size()).preview_area;
    // 4 pixels of margin inside the area on every side.
    const QRect inner = area.adjusted(4, 4, -4, -4);
    if (is_preview_image_name(preview_item.name)) {
        if (preview_image_data.width() == 0 || preview_image_data.height() == 0) return;
        // The picture is drawn inner.height() - 1 high and as wide as its aspect ratio gives,
        // centred across the area. Example: a = 191 and a 400 by 300 picture give b = 254. int64_t
        // keeps a * width from overflowing.
        const int a = inner.height() - 1;
        const int b =
            static_cast<int>(int64_t(a) * preview_image_data.width() / preview_image_data.height());
        painter.save();
        // The clip keeps a wide picture, whose width may exceed the area, inside it.
        painter.setClipRect(area);
        painter.drawImage(QRect(area.left() + (area.width() - b) / 2, inner.top(), b, a),
                          preview_image_data);
        painter.restore();
        return;
    }
    // Text is shown by preview_text_view.
}

void recovery_window_c::hide_preview() {
    preview_shown = false;
    preview_text_view->hide();
}

// --- painting --------------------------------------------------------------------------

int64_t recovery_window_c::found_count() const {
    // Once the tree is built, the files it lists: the scanners count folders too.
    if (!driver.running() && files_listed >= 0) return files_listed;
    return driver.found_so_far();
}

QString recovery_window_c::progress_line() const {
    // Deep scans report bytes scanned; undelete scans report entries read.
    if (raw_requested)
        return QStringLiteral("%1 %2").arg(ui_text("raw_progress"),
                                           ltr_run(format_size(driver.bytes_scanned())));
    return ui_text("recovery_reading") + QString::number(driver.entries_read());
}

void recovery_window_c::resizeEvent(QResizeEvent*) {
    const recovery_layout_s l = recovery_layout(size());
    btn_back->move(l.back);
    btn_recovery->move(l.recovery);
    btn_pause->move(l.pause);
    btn_stop->move(l.stop);
    btn_filter->move(l.save);
    table_view->setGeometry(l.table);
    tv_dirtree->setGeometry(l.tree);
    // The text view follows the preview area even while hidden, so a later preview appears in
    // place.
    preview_text_view->setGeometry(l.preview_area);
}

void recovery_window_c::paintEvent(QPaintEvent*) {
    if (!isVisible()) return;
    const recovery_layout_s l = recovery_layout(size());
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    // The top band takes the background picture's height, or 50 pixels when the image cannot be
    // loaded.
    painter.fillRect(QRect(0, 0, width(), band.isNull() ? 50 : band.height()), QBrush(band));
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(l.status_frame);
    painter.drawRect(l.preview_frame);
    progress_bar.draw(&painter, QRect(90, 38, 250, 12));
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    painter.drawText(90, 30, progress_line());
    if (preview_shown)
        paint_preview(painter);
    else
        painter.fillRect(l.preview_area, Qt::white);
    // A failure line takes the place of the found count, and a count of 0 draws nothing.
    if (!failure.isEmpty()) {
        // Why the scan failed, in the line below the bar, cut to the frame.
        painter.setPen(Qt::red);
        // The text's width stops 100 pixels short of the frame's right edge, with the line
        // starting at x 90.
        const int room = l.status_frame.right() - 100;
        painter.drawText(90, 65, painter.fontMetrics().elidedText(failure, Qt::ElideRight, room));
    } else if (const int64_t found = found_count(); found > 0) {
        painter.setPen(Qt::red);
        painter.drawText(90, 65,
                         QStringLiteral("%1 %2").arg(ui_text("recovery_total_files")).arg(found));
    }
    // Copy progress is painted beside the back button only while the worker runs.
    if (worker && worker->isRunning()) {
        painter.setPen(Qt::black);
        painter.drawText(l.back.x() + 110, l.back.y() + 20,
                         ui_text("recovery_copying").arg(worker->done()).arg(worker->total()));
    }
}
