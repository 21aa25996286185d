#pragma once
// The deep (RAW) scan: the carving library finds files by their content anywhere on a
// volume and calls back once per file; the hits are kept in discovery order, grouped by
// type, saved to and loaded from a scan file, and copied out through the library.

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>
#include <QStringList>

#include "carve/sc_api.h"
#include "platform/identity.h"
#include "scan/raw_scan_file.h"
#include "scan/records.h"
#include "scan/recovery_base.h"

// hit_flags(): the file's structure broke before the end it claims; it ends at the last
// verified byte.
inline constexpr uint8_t kRawHitDamaged = 1;

// Type name as the library gave it (full length) -> hit indices in discovery order.
using raw_type_groups = std::unordered_map<std::string, std::vector<uint64_t>>;

class raw_recovery_c : public recovery_base_c {
    Q_OBJECT
public:
    using recovery_base_c::recovery_base_c;
    ~raw_recovery_c() override;

    // Hands Kestrafind.conf (platform::find_data_file, or `path`) to the library once,
    // before any scan. Empty when it is in force; otherwise why the built-in signatures
    // are used instead.
    static QString load_signature_config(const QString& path = QString());

    void set_volume(const volume_item_s& volume) override;
    double progress() override { return control_.progress.load(); }
    void set_progress(double value) override { control_.progress = value; }
    void set_stop_state(int state) override { control_.stop = state; }
    int stop_state() override { return control_.stop.load(); }
    int is_paused() override { return control_.paused.load(); }
    void set_paused(int paused) override { control_.paused = paused; }
    int64_t entries_read() override { return 0; }
    void reset() override;
    // Copies hit number `id` to a new file `path`: its pieces in order when it has them,
    // else the run of bytes from its offset. 0 when every byte was copied; -1 for
    // an unknown id, a device that cannot be opened, a destination that cannot be created
    // or written (nothing is left behind), or a copy that ended early (the bytes read so
    // far are kept as "PATH.partial"). extract_error() says which.
    int extract(int64_t id, QString path) override;
    int source_path(int64_t, std::wstring*) override { return 0; }

    // The RAW scan file. write_scan_file: 0, or -1 when there are no hits, the device
    // path does not fit the header, or the file cannot be written. read_scan_file: the
    // stored device path, or an empty string when the file is unreadable or malformed (the
    // results are then unchanged). After a load the device path is empty until
    // set_volume names the volume the hits belong to. `error` (optional) says why.
    // The file is created new unless `replace`; devices and the scanned source are
    // always refused. The scanned device's identity goes into the file's trailer.
    int write_scan_file(const char* path, QString* error = nullptr, bool replace = false);
    QString read_scan_file(const char* path, QString* error = nullptr);

    // Bytes per cluster for the split-file search; 0 (the default): from a FAT or NTFS
    // boot sector on the device, else sector steps.
    void set_cluster_size(uint32_t bytes) { cluster_bytes_ = bytes; }

    // Results: read only while the thread is not running.
    const std::vector<raw_hit_s>& hits() const { return hits_; }
    // Hits rebuilt from pieces or cut short at a break, by hit index.
    const scan::raw_splits& splits() const { return splits_; }
    // The split record of hit `index`, or null for a plain one.
    const scan::raw_split_s* split_of(uint64_t index) const {
        const auto it = splits_.find(index);
        return it == splits_.end() ? nullptr : &it->second;
    }
    // One byte per hit (kRawHitDamaged, ...), in the order of hits().
    const std::vector<uint8_t>& hit_flags() const { return hit_flags_; }
    bool damaged(size_t index) const { return index < hit_flags_.size() && (hit_flags_[index] & kRawHitDamaged); }
    // Bytes from the volume's start the last scan looked at: all of it unless stopped.
    uint64_t scanned_bytes() const { return scanned_bytes_; }
    // What went wrong during the last scan, in words for the user (unreadable regions,
    // a device that could not be opened).
    const QStringList& problems() const { return problems_; }
    const raw_type_groups& type_groups() const { return groups_; }
    const QString& device_path() const { return device_path_; }
    // The scanned device as the scan (or the loaded file) saw it; unknown for files saved
    // before identities were stored.
    const platform::device_identity_s& identity() const { return identity_; }
    // Empty when the device at device_path() is the one scanned (or nothing is known to
    // compare); otherwise one line saying why it is not.
    QString source_problem() override;
    // Hits so far; safe to read while the scan runs (progress display).
    int64_t hits_so_far() const { return hit_count_.load(std::memory_order_relaxed); }

protected:
    void run() override;

private:
    static void add_hit(void* context, const char* type, uint32_t offset_low, uint32_t offset_high,
                        uint32_t size_low, uint32_t size_high);
    static void add_pieces(void* context, const uint64_t* pieces, uint32_t count, int32_t partial);
    static void add_notice(void* context, const sc_notice_s* notice);

    volume_item_s volume_;
    raw_scan_control_s control_;
    raw_type_groups groups_;
    std::vector<raw_hit_s> hits_;
    scan::raw_splits splits_;
    uint32_t cluster_bytes_ = 0;
    std::vector<uint8_t> hit_flags_;
    uint64_t scanned_bytes_ = 0;
    QStringList problems_;
    uint64_t unreadable_regions_ = 0;
    QString device_path_;
    platform::device_identity_s identity_;
    std::atomic<int64_t> hit_count_{0};
};
