#pragma once
// One scan from start to end, for every front end: chooses the scanner for a volume and
// a mode, starts its thread, passes pause and stop requests on, and ends with what the
// scan came to (completed, stopped, abandoned, or failed with a reason). Also the other
// ways to a result (a saved RAW scan file) and copying one found item out of it.

#include <cstdint>
#include <mutex>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

#include "devices/volume_list.h"
#include "scan/fat_recovery.h"
#include "scan/ntfs_recovery.h"
#include "scan/raw_recovery.h"

// Which scanner a scan runs.
inline constexpr int kScanNone = -1;
inline constexpr int kScanFat = 0;
inline constexpr int kScanNtfs = 1;
inline constexpr int kScanRaw = 2;

enum class scan_mode {
    undelete,  // NTFS or FAT, by the volume's file system
    deep,      // RAW: carve by content
    fat,       // this scanner whatever the volume claims (the reader says if it is not)
    ntfs,
};

enum class scan_error_kind {
    none,
    busy,            // a scan is already running
    no_scanner,      // the volume's file system has none
    cannot_open,     // the device cannot be opened (detail: the system's words)
    not_recognised,  // no file system of the scanner's kind on the volume
    unreadable,      // the file system's own structures cannot be read
    not_scan_file,   // a file that is not a RAW scan file
    volume_missing,  // a scan file whose volume is not attached
    volume_changed,  // a scan file whose path names another device now (detail: how)
};

struct scan_error_s {
    scan_error_kind kind = scan_error_kind::none;
    QString message;  // whole sentence for a terminal, naming the volume or file
    QString detail;   // the bare reason (system or reader words), for a front end's own text
    QString volume;   // the volume the error is about, where one was found (volume_changed)
    explicit operator bool() const { return kind != scan_error_kind::none; }
};

enum class scan_end {
    none,       // nothing has ended yet (or nothing was started)
    completed,  // the whole volume was scanned
    stopped,    // stopped by the user; what was found is kept
    abandoned,  // left by the user; the results are thrown away
    failed,     // see error()
};

class scan_driver_c : public QObject {
    Q_OBJECT
public:
    explicit scan_driver_c(QObject* parent = nullptr);
    // Abandons a running scan and waits for its thread.
    ~scan_driver_c() override;

    // The scanner a mode gives for a volume; kScanNone when its file system has none.
    static int method_for(const volume_item_s& volume, scan_mode mode);

    // Starts a scan. Refused (busy) while one runs, and (no_scanner) for a file system
    // without a scanner; a device that cannot be opened fails here, before any thread.
    scan_error_s start(const volume_item_s& volume, scan_mode mode);
    void set_paused(bool paused);
    bool paused() const { return requested_pause_; }
    // Ends the scan soon, keeping what it found.
    void stop();
    // Ends the scan soon and throws its results away.
    void abandon();

    // A scan has started and its end has not been handled yet.
    bool running() const { return running_; }
    // For front ends without an event loop: waits up to `ms` for the scan's end and
    // handles it. True when no scan is running any more.
    bool wait(unsigned long ms);

    // 0..1. A completed scan reads 1; a stopped one keeps where it was.
    double progress() const;
    // Bytes of the volume covered so far (deep scans), from the progress.
    uint64_t bytes_scanned() const;
    int64_t entries_read() const;
    // Files found so far: hits for a deep scan, the scanner's count otherwise. Safe while
    // the scan runs.
    int64_t found_so_far() const;

    int method() const { return method_; }
    bool deep() const { return method_ == kScanRaw; }
    const volume_item_s& volume() const { return volume_; }
    scan_end end() const { return end_; }
    const scan_error_s& error() const { return error_; }

    // Throws the results away (nothing may be running).
    void clear();

    // Opens a saved RAW scan file as the current result; the volume it names must be in
    // `volumes`, and be the device scanned (size, first sectors, serial) unless
    // `accept_other_device`. Nothing may be running.
    scan_error_s load_scan_file(const QString& path, const std::vector<volume_item_s>& volumes,
                                bool accept_other_device = false);
    // Saves the current RAW result under `path` as given; false with `why` filled on
    // failure. An existing file is replaced only with `replace`; a device or the scanned
    // source never.
    bool save_scan_file(const QString& path, QString* why, bool replace = false);

    // Copies found item `id` (with the row's flags) to `path`: a file still in place on a
    // mounted NTFS volume from its live path, else through the scanner. 0, or negative.
    // Any thread, one copy at a time; only while no scan runs. While `cancel` is true
    // the copy stops between chunks and fails. `why` (optional) gets the reason of a
    // failure in one line ("out/a.txt: no space left on device").
    int extract(int64_t id, uint32_t flags, const QString& path,
                const std::atomic<bool>* cancel = nullptr, QString* why = nullptr);
    // Empty when the results' device can still be read as it was scanned; otherwise why
    // not (gone, or another device at its path). Asked before a recovery starts.
    QString source_problem();

    // The scanners' results, to be read only while no scan runs.
    recovery_base_c* scanner() { return current_; }
    fat_recovery_c& fat() { return fat_; }
    ntfs_recovery_c& ntfs() { return ntfs_; }
    raw_recovery_c& raw() { return raw_; }
    const fat_recovery_c& fat() const { return fat_; }
    const ntfs_recovery_c& ntfs() const { return ntfs_; }
    const raw_recovery_c& raw() const { return raw_; }

signals:
    // The scan has ended and its end is handled: end() and error() say how.
    void finished();

private:
    void on_thread_finished();
    // A scanner clears its status block when its thread begins; a request made in the
    // moment before that is made again.
    void reassert_requests();
    void conclude();
    recovery_base_c* scanner_of(int method);
    scan_error_s check_result() const;

    fat_recovery_c fat_;
    ntfs_recovery_c ntfs_;
    raw_recovery_c raw_;
    recovery_stop_c idle_;
    recovery_base_c* current_ = &idle_;
    int method_ = kScanNone;
    volume_item_s volume_;
    bool running_ = false;
    int requested_stop_ = kStopNone;
    bool requested_pause_ = false;
    scan_end end_ = scan_end::none;
    scan_error_s error_;
    double final_progress_ = 0.0;
    QTimer reassert_timer_;
    // The scanners' extract is not made for two threads at once (a copy worker and a
    // preview).
    std::mutex extract_mutex_;
};

// Copies a file that still exists on a mounted volume into a file created new: 0, or -1
// when the source cannot be opened, the target cannot be created, or a read or write
// fails part-way (nothing is left at `target` then; `why` says what failed).
int copy_file(const QString& source, const QString& target, QString* why = nullptr);
