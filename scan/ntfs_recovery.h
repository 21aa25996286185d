#pragma once
// The NTFS scanner: pulls one record after another from the NTFS library, keeps
// directories and deleted entries, links them into a tree, and copies a found file's
// data out through the library afterwards.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "ntfs/ntfs_scan.h"
#include "platform/diagnostics.h"
#include "scan/records.h"
#include "scan/recovery_base.h"

class ntfs_recovery_c : public status_scanner_c {
    Q_OBJECT
public:
    explicit ntfs_recovery_c(QObject* parent = nullptr);
    // Releases the library context (the thread must have finished).
    ~ntfs_recovery_c() override;

    void set_volume(const volume_item_s& volume) override;
    void reset() override;
    // Returns -1 for an id the scan did not keep, else the library's result.
    int extract(int64_t id, QString path) override;
    int source_path(int64_t id, std::wstring* out) override;

    // The kept records; read only after the thread has finished.
    const std::unordered_map<int64_t, ntfs_entry_s>& entries() const { return table_; }
    // The result of the last library start-up (negative: the scan found nothing because
    // the volume could not be opened as NTFS).
    int startup_result() const { return startup_result_; }
    // Where start-up failures are logged: Vennacard.log in the per-user data folder.
    static QString log_file_path();
    // Where the logged line also goes; none by default. Called on the scan thread.
    void set_diagnostics(platform::diagnostics_fn sink) { diagnostics_ = std::move(sink); }

protected:
    void run() override;

private:
    void log_startup_failure(int result);

    alignas(8) uint8_t context_[kNtfsContextBytes] = {};
    volume_item_s volume_;
    std::unordered_map<int64_t, ntfs_entry_s> table_;
    std::atomic<int> startup_result_{0};
    platform::diagnostics_fn diagnostics_;
};
