#pragma once
// The scanner contract: every scan method is a QThread subclass driven through the
// same twelve operations by the results page and the command-line tool.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <QString>
#include <QThread>

#include "devices/volume_list.h"

// Stop states.
inline constexpr int kStopNone = 0;
inline constexpr int kStopAbandon = 2;  // leave the page: results are discarded
inline constexpr int kStopKeep = 3;  // stop button: keep what was found

class recovery_base_c : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

    virtual void set_volume(const volume_item_s& volume) = 0;
    virtual double progress() = 0;
    virtual void set_progress(double value) = 0;
    virtual void set_stop_state(int state) = 0;
    virtual int stop_state() { return 1; }
    virtual int is_paused() = 0;
    virtual void set_paused(int paused) = 0;
    virtual int64_t entries_read() = 0;
    virtual void reset() = 0;
    // Writes the found item's data to `path`; 0 on success, negative on failure.
    virtual int extract(int64_t id, QString path) = 0;
    // The item's full path on the live volume; 0, or -1 when the chain of parents
    // does not reach the root. `out` is untouched on failure.
    virtual int source_path(int64_t id, std::wstring* out) {
        (void)id;
        (void)out;
        return 0;
    }
    virtual int64_t found_count() { return 0; }

    // While `flag` is set and true, extract stops between chunks of the file it copies
    // and fails (the caller removes the part written). Null: never.
    void set_extract_cancel(const std::atomic<bool>* flag) { extract_cancel_ = flag; }

    // Empty when the device the results came from can still be read as it was scanned;
    // otherwise one line saying why not (gone, or another device at its place). Front
    // ends ask before recovering.
    virtual QString source_problem() { return QString(); }

    // Why the last extract failed, in words ("out/a.txt: no space left on device");
    // empty after a success.
    QString extract_error() const {
        std::lock_guard lock(extract_error_mutex_);
        return extract_error_;
    }

protected:
    bool extract_cancelled() const {
        return extract_cancel_ && extract_cancel_->load(std::memory_order_relaxed);
    }
    // extract sets this on every call; returns `result` for a one-line tail call.
    int set_extract_error(int result, const QString& why = QString()) {
        std::lock_guard lock(extract_error_mutex_);
        extract_error_ = why;
        return result;
    }

private:
    const std::atomic<bool>* extract_cancel_ = nullptr;
    mutable std::mutex extract_error_mutex_;
    QString extract_error_;
};

// The do-nothing scanner the results page holds before any scan.
class recovery_stop_c final : public recovery_base_c {
    Q_OBJECT
public:
    using recovery_base_c::recovery_base_c;
    void set_volume(const volume_item_s&) override {}
    double progress() override { return 0.0; }
    void set_progress(double) override {}
    void set_stop_state(int) override {}
    int stop_state() override { return 1; }
    int is_paused() override { return 0; }
    void set_paused(int) override {}
    int64_t entries_read() override { return 0; }
    void reset() override {}
    int extract(int64_t, QString) override { return 0; }
    int source_path(int64_t, std::wstring*) override { return 0; }
};

// The status block of the FAT and NTFS scanners. Written by the scan thread, polled
// by the GUI thread; every field is atomic so each read sees a whole value.
struct scan_status_s {
    std::atomic<double> progress{0.0};
    std::atomic<int32_t> paused{0};
    std::atomic<int32_t> stop{0};
    std::atomic<int64_t> entries_read{0};
    std::atomic<int64_t> found{0};

    void clear() {
        progress = 0.0;
        paused = 0;
        stop = 0;
        entries_read = 0;
        found = 0;
    }
};

// The FAT and NTFS scanners: the operations that only read or write the status block.
class status_scanner_c : public recovery_base_c {
    Q_OBJECT
public:
    using recovery_base_c::recovery_base_c;
    double progress() override { return status_.progress; }
    void set_progress(double value) override { status_.progress = value; }
    void set_stop_state(int state) override { status_.stop = state; }
    int stop_state() override { return status_.stop; }
    int is_paused() override { return status_.paused; }
    void set_paused(int paused) override { status_.paused = paused; }
    int64_t entries_read() override { return status_.entries_read; }
    int64_t found_count() override { return status_.found; }

protected:
    scan_status_s status_;
};
