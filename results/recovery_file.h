#pragma once
// Copying the ticked files out: a worker thread that writes each ticked row into the
// chosen folder under a safe, distinct name and counts what worked.

#include <atomic>
#include <functional>
#include <vector>

#include <QDir>
#include <QString>
#include <QThread>

#include "devices/volume_list.h"
#include "results/recovery_model.h"
#include "scan/scan_driver.h"

class recovery_window_c;

class recovery_file_c : public QThread {
    Q_OBJECT
public:
    // Writes one row to a full path; 0 on success. Called on the worker thread.
    using extract_fn = std::function<int(const recovery_item_s&, const QString&)>;
    // Asked on the worker thread before the first file (it may read the device): empty,
    // or why nothing may be copied.
    using check_fn = std::function<QString()>;

    explicit recovery_file_c(QObject* parent = nullptr);
    ~recovery_file_c() override;

    // Takes its own copy of the ticked rows, so that the table may be sorted or rebuilt
    // while the copy runs. Only while the thread is not running.
    void prepare(const QDir& destination, const std::vector<recovery_item_s>& rows,
                 extract_fn extract, check_fn check = {});
    // Why the copy did not start (what the check said); empty when it did. Read once the
    // thread has ended.
    const QString& refusal() const { return refusal_; }
    // Asks the copy to stop. The file in hand stops too where the extract function
    // watches stop_flag(); a file left unfinished is removed and, with the rest, counts
    // as not attempted.
    void request_stop() { stop_requested = true; }
    const std::atomic<bool>* stop_flag() const { return &stop_requested; }
    bool stopped() const { return stop_requested.load(); }

    int total() const { return static_cast<int>(items.size()); }
    int done() const { return done_count.load(); }
    int recovered() const { return ok_count.load(); }
    int failed() const { return failed_count.load(); }
    int not_attempted() const { return total() - done(); }
    const QDir& destination_folder() const { return destination; }

protected:
    void run() override;

private:
    QDir destination;
    std::vector<recovery_item_s> items;
    extract_fn extract;
    check_fn check;
    QString refusal_;
    std::atomic<int> done_count{0};
    std::atomic<int> ok_count{0};
    std::atomic<int> failed_count{0};
    std::atomic<bool> stop_requested{false};
};

// Gives a recovered file the modification time the scan found (seconds since 1970;
// 0 or less: none known, the file keeps its own).
void keep_modification_time(const QString& path, int64_t seconds);

// Whether `folder` lies on the volume being recovered from, so that writing there could
// overwrite the data still to be recovered.
bool folder_on_volume(const QString& folder, const volume_item_s& volume);
