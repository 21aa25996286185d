#pragma once
// The scan results page: starts, watches, pauses and stops a scan; then shows the
// folder tree beside the found-file table, previews small files, copies the ticked
// files out, and saves or opens RAW scan files.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QDir>
#include <QImage>
#include <QMovie>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "devices/volume_list.h"
#include "partition/progress_bar.h"
#include "results/recovery_file.h"
#include "results/recovery_model.h"
#include "results/table_view.h"
#include "results/ticks.h"
#include "results/tree_model.h"
#include "scan/scan_driver.h"
#include "ui_recovery_form.h"

// Where the page's parts go for a page size: every placement and painting reads it.
struct recovery_layout_s {
    QRect status_frame;
    QRect preview_frame;  // the border
    QRect preview_area;   // inside the border
    QRect table;
    QRect tree;
    QPoint back, recovery, pause, stop, save;
};
recovery_layout_s recovery_layout(QSize page);

class recovery_window_c : public QWidget, public Ui::RecoveryForm {
    Q_OBJECT
public:
    // `main_window` is the receiver of the Back button; the main window connects it.
    explicit recovery_window_c(QObject* main_window);
    ~recovery_window_c() override;

    // 0 when the page is to be shown: the scan started, or the volume cannot be read and
    // the page is about to say why. -1 while a scan runs, or when the volume's file
    // system has no scanner (and `raw` is false; the user is told).
    int begin_scan(const volume_item_s& volume, bool raw);
    // Asks for a scan file and shows its results: 0, or -1 when cancelled or failed.
    int load_scan_file();
    // Leaving the page: a running scan ends and its results are thrown away.
    void abandon_scan();
    void clear_results();

    // Writes one row's file to `path`: 0, or negative. Any thread; one at a time.
    int extract_item(const QDir& folder, const recovery_item_s& row);
    int extract_to(const recovery_item_s& row, const QString& path);

    // The dialogs the page asks through; tests replace them.
    struct dialogs_s {
        std::function<QString(QWidget* parent)> choose_folder;
        std::function<QString(QWidget* parent)> save_file;
        std::function<QString(QWidget* parent)> open_file;
        std::function<void(const QString& folder)> open_folder;
    };
    dialogs_s dialogs;

    // State, for the main window and tests.
    const volume_item_s& scanned_volume() const { return volume; }
    bool raw_scan() const { return raw_requested; }
    int scan_kind() const { return driver.method(); }
    // A scan started by this page has not ended yet.
    bool scanning() const { return driver.running(); }
    scan_driver_c& scan_driver() { return driver; }
    recovery_base_c* scanner() { return driver.scanner(); }
    fat_recovery_c& fat() { return driver.fat(); }
    ntfs_recovery_c& ntfs() { return driver.ntfs(); }
    raw_recovery_c& raw() { return driver.raw(); }
    TreeModel* folder_model() const { return tree_model; }
    recovery_model_c* file_model() const { return table_model; }
    MyQTableView* table() const { return table_view; }
    MyHeaderView* header() const { return header_view; }
    const std::vector<recovery_item_s>& row_list() const { return rows; }
    // Every ticked file of the whole result, in tree order: what Recover copies.
    std::vector<recovery_item_s> ticked_items() const;
    recovery_file_c* recovery_worker() const { return worker; }
    // Files are being copied out (through the disk table, by drive number).
    bool copying() const { return worker && worker->isRunning(); }
    // Where the running copy writes, as the user chose it.
    QString copy_destination() const;
    bool preview_visible() const { return preview_shown; }
    const recovery_item_s& previewed() const { return preview_item; }
    const QImage& preview_picture() const { return preview_image_data; }
    const QString& preview_text() const { return preview_text_data; }
    QPlainTextEdit* preview_view() const { return preview_text_view; }
    const progress_bar_c& bar() const { return progress_bar; }
    // The page's progress line, as painted.
    QString progress_line() const;
    // Why the last scan failed, as painted under the bar; empty when it did not.
    const QString& failure_line() const { return failure; }
    // Files found so far, as painted.
    int64_t found_count() const;

public slots:
    void on_timer();
    void on_scan_finished();
    void on_tree_clicked(const QModelIndex& index);
    void on_list_clicked(const QModelIndex& index);
    void on_recovery_clicked();
    void on_stop_clicked();
    void on_pause_clicked();
    void on_save_result_clicked();
    void on_check_all(bool var);
    void on_sort_column(int col);
    void on_recovery_finished();
    void on_row_checked(int row);
    void on_ticks_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int rescan();
    // Starts the driver on the stored volume; false (and the page says why) on failure.
    bool start_driver();
    // "This volume could not be read: REASON" for a failed scan.
    QString failure_text(const scan_error_s& error) const;
    void update_scan_buttons();
    void reset_tree();
    void reset_table();
    void install_table_model();
    // False when the result is empty.
    bool build_tree();
    void fill_table(const TreeNode* node);
    // After a scan: the first folder (in tree order) that lists files is shown.
    void select_first_folder();
    // The header's box is ticked exactly when the table has rows and all are ticked.
    void update_header_box();
    void request_preview(const recovery_item_s& row);
    void paint_preview(QPainter& painter);
    void hide_preview();
    // Ends a running copy after its current file (before the results it reads go away).
    void stop_worker();

    QObject* main_window;
    bool raw_requested = false;
    volume_item_s volume;
    scan_driver_c driver;
    tick_set_c ticks{&driver.raw().hits()};
    MyQTableView* table_view = nullptr;
    TreeModel* tree_model = nullptr;
    recovery_model_c* table_model = nullptr;
    std::vector<recovery_item_s> rows;
    recovery_item_s preview_item;
    progress_bar_c progress_bar;
    QTimer timer;
    MyHeaderView* header_view = nullptr;
    QMovie* animation = nullptr;
    bool preview_shown = false;
    recovery_file_c* worker = nullptr;
    // Why the last scan failed, as the page shows it; empty when it did not.
    QString failure;
    // The page was left during a copy: the results go when the copy has stopped.
    bool clear_after_copy = false;
    // Files the built tree lists; -1 before a tree is built.
    int64_t files_listed = -1;
    // Preview copies live here and go when the page does.
    QTemporaryDir preview_dir;
    QImage preview_image_data;
    QString preview_text_data;
    // Text and hex previews, scrollable, over the preview area.
    QPlainTextEdit* preview_text_view = nullptr;
};
