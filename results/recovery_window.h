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
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "devices/volume_list.h"
#include "partition/progress_bar.h"
#include "results/recovery_file.h"
#include "results/recovery_model.h"
#include "results/table_view.h"
#include "results/tree_model.h"
#include "scan/fat_recovery.h"
#include "scan/ntfs_recovery.h"
#include "scan/raw_recovery.h"
#include "ui_recovery_form.h"

// A scan thread started by the results page is running. GUI thread only.
extern bool scan_running;

inline constexpr int kScanFat = 0;
inline constexpr int kScanNtfs = 1;
inline constexpr int kScanRaw = 2;

class recovery_window_c : public QWidget, public Ui::RecoveryForm {
    Q_OBJECT
public:
    // `main_window` is the receiver of the Back button; the main window connects it.
    explicit recovery_window_c(QObject* main_window);
    ~recovery_window_c() override;

    // 0 when the scan started; -1 while a scan runs or when the volume's file system has
    // no scanner (and `raw` is false).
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
    int scan_kind() const { return scan_type; }
    recovery_base_c* scanner() const { return current_scanner; }
    fat_recovery_c& fat() { return fat_scanner; }
    ntfs_recovery_c& ntfs() { return ntfs_scanner; }
    raw_recovery_c& raw() { return raw_scanner; }
    TreeModel* folder_model() const { return tree_model; }
    recovery_model_c* file_model() const { return table_model; }
    MyQTableView* table() const { return table_view; }
    MyHeaderView* header() const { return header_view; }
    const std::vector<recovery_item_s>& row_list() const { return rows; }
    recovery_file_c* recovery_worker() const { return worker; }
    // Files are being copied out (through the disk table, by drive number).
    bool copying() const { return worker && worker->isRunning(); }
    bool preview_visible() const { return preview_shown; }
    const recovery_item_s& previewed() const { return preview_item; }
    const QImage& preview_picture() const { return preview_image_data; }
    const QString& preview_text() const { return preview_text_data; }
    const progress_bar_c& bar() const { return progress_bar; }
    // The page's progress line, as painted.
    QString progress_line() const;
    // Files found so far, as painted.
    int64_t found_count() const;

public slots:
    void on_timer();
    void on_thread_finished();
    void on_tree_clicked(const QModelIndex& index);
    void on_list_clicked(const QModelIndex& index);
    void on_recovery_clicked();
    void on_stop_clicked();
    void on_pause_clicked();
    void on_save_result_clicked();
    void on_check_all(bool var);
    void on_sort_column(int col);
    void on_recovery_finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int rescan();
    // The scanner for the stored volume and raw_requested; null when there is none.
    recovery_base_c* choose_scanner();
    void start_current();
    void update_scan_buttons();
    void reset_tree();
    void reset_table();
    void install_table_model();
    // False when the result is empty.
    bool build_tree();
    void fill_table(const TreeNode* node);
    void request_preview(const recovery_item_s& row);
    void paint_preview(QPainter& painter);
    // Ends a running copy after its current file (before the results it reads go away).
    void stop_worker();

    QObject* main_window;
    bool raw_requested = false;
    volume_item_s volume;
    ntfs_recovery_c ntfs_scanner;
    fat_recovery_c fat_scanner;
    raw_recovery_c raw_scanner;
    recovery_stop_c idle_scanner;
    recovery_base_c* current_scanner = nullptr;
    MyQTableView* table_view = nullptr;
    TreeModel* tree_model = nullptr;
    recovery_model_c* table_model = nullptr;
    std::vector<recovery_item_s> rows;
    recovery_item_s preview_item;
    progress_bar_c progress_bar;
    QTimer timer;
    int scan_type = -1;
    MyHeaderView* header_view = nullptr;
    QMovie* animation = nullptr;
    bool preview_shown = false;
    recovery_file_c* worker = nullptr;
    // What the user asked of the running scan; the scanner's own fields may miss a
    // request made just as its thread began.
    int requested_stop = kStopNone;
    int requested_pause = 0;

    // The scanners' extract is not made for two threads at once (the copy worker and a
    // preview on the GUI thread).
    std::mutex extract_mutex;
    // Preview copies live here and go when the page does.
    QTemporaryDir preview_dir;
    QImage preview_image_data;
    QString preview_text_data;
};
