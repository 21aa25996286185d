#pragma once
// The partition page: runs the lost-partition search on the chosen drive, lists the
// partitions as they are found, and writes them into the drive's master boot record
// when the user asks for it.

#include <vector>

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include "devices/drive_list.h"
#include "partition/partition_item.h"
#include "partition/partition_repair.h"
#include "partition/progress_bar.h"
#include "ui_partition_form.h"

// The found partitions under a header row (row 0, an item with no file system). Holds
// its own copy: the search appends to its list from another thread.
class partition_model_c : public QAbstractListModel {
    Q_OBJECT
public:
    explicit partition_model_c(std::vector<partition_item_s> items, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const std::vector<partition_item_s>& items() const { return partitions; }

private:
    std::vector<partition_item_s> partitions;
};

class partition_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class partition_window_c : public QWidget, public Ui::PartitionForm {
    Q_OBJECT
public:
    // `main_window` is the receiver of the Back button; the main window connects it.
    explicit partition_window_c(QObject* main_window);
    ~partition_window_c() override;

    // Starts the search on a copy of `drive`. Returns 0.
    int start_search(const drive_item_s& drive);
    // Stops a running search and waits for it to end (it stops before its next read).
    void stop_search();

    partition_repair_c& search() { return search_thread; }
    const progress_bar_c& bar() const { return progress_bar; }
    partition_model_c* current_model() const { return model; }
    // Where repair backups go; the per-user data folder unless set.
    void set_backup_folder(const QString& folder) { backup_folder = folder; }
    // The backup file the last repair wrote, empty when none.
    QString last_backup() const { return backup_file; }

public slots:
    void on_partition_found();
    void on_thread_finished();
    void on_timer();
    void on_stop_clicked();
    void on_repair_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void install_model(std::vector<partition_item_s> items);

    QObject* main_window;
    partition_repair_c search_thread;
    progress_bar_c progress_bar;
    QTimer timer;
    partition_model_c* model = nullptr;
    QString backup_folder;
    QString backup_file;
};
