/*
 * Drives the NTFS scan library on the scanner thread. run opens the volume into the fixed-size
 * context buffer, pulls records until the library reports no more or a stop is asked for, and
 * keeps deleted entries and non-files keyed by record id before linking them into a tree. Progress
 * comes from counters the library leaves in the context. extract works on the same context and
 * only on ids the last run kept, so after a failed start-up every extract returns -1. A failed
 * start-up is appended to a log file and also sent to the diagnostics sink.
 */
#include "scan/ntfs_recovery.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ntfs/volume.h"
#include "platform/data_paths.h"
#include "scan/tree_link.h"

namespace {

// The source name and line number that identify the start-up failure in the log.
constexpr const char* kLogSource = "ntfs_recovery";
constexpr int kLogLine = 105;

// Reads a little-endian field at a byte offset of the opaque context, handing the whole buffer
// with its size to the reader.
int32_t context_i32(const uint8_t* context, size_t offset) {
    return static_cast<int32_t>(ondisk::le32({context, kNtfsContextBytes}, offset));
}
int64_t context_i64(const uint8_t* context, size_t offset) {
    return static_cast<int64_t>(ondisk::le64({context, kNtfsContextBytes}, offset));
}

// The C runtime's ctime layout without its line break; ctime shares one buffer.
std::string ctime_text() {
    // The lock spans both the ctime call and the copy into s, so the shared buffer cannot change
    // before it is copied.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const std::time_t now = std::time(nullptr);
    const char* text = std::ctime(&now);
    // A null return from ctime gives an empty time stamp rather than a crash in the string
    // constructor.
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

ntfs_recovery_c::ntfs_recovery_c(QObject* parent) : status_scanner_c(parent) {}

ntfs_recovery_c::~ntfs_recovery_c() {
    // The library is asked to clean up only when it marked the context open and the thread is no
    // longer running.
    if (!isRunning() && context_i32(context_, kNtfsContextOpen) != 0) ntfs_scan_cleanup(context_);
}

void ntfs_recovery_c::set_volume(const volume_item_s& volume) {
    volume_ = volume;
}

void ntfs_recovery_c::reset() {
    status_.clear();
    table_.clear();
}

QString ntfs_recovery_c::log_file_path() {
    return QDir(platform::user_data_folder()).filePath(QStringLiteral("Vennacard.log"));
}

void ntfs_recovery_c::log_startup_failure(int result) {
    const QString path = log_file_path();
    // Any missing folders are created first; if that fails, fopen fails too, the file line is
    // skipped, and the sink still gets the message.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (std::FILE* log = std::fopen(QFile::encodeName(path).constData(), "a")) {
        std::fprintf(log, "%s  ", ctime_text().c_str());
        std::fprintf(log, "[%s:%d] ", kLogSource, kLogLine);
        std::fprintf(log, "ntfs_scan_startup failed with return value (%d)", result);
        std::fprintf(log, "\n");
        std::fclose(log);
    }
    if (diagnostics_)
        diagnostics_(QStringLiteral("ERROR: [%1:%2] ntfs_scan_startup failed with return value (%3)")
                         .arg(QLatin1String(kLogSource))
                         .arg(kLogLine)
                         .arg(result));
}

void ntfs_recovery_c::run() {
    char device[260] = {};
    reset();
    // Builds the device name from the disk and partition numbers: disk 0, partition 1 gives
    // "/dev/hda1"; disk 2, partition 3 gives "/dev/hdc3".
    std::snprintf(device, sizeof device, "/dev/hd%c%d",
                  static_cast<char>('a' + volume_.disk_number), volume_.partition_number);
    // A context left open by an earlier run is closed and zeroed before start-up fills it again.
    if (context_i32(context_, kNtfsContextOpen) != 0) {
        ntfs_scan_cleanup(context_);
        std::memset(context_, 0, sizeof context_);
    }
    const int started = ntfs_scan_startup(device, context_);
    startup_result_ = started;
    if (started < 0) {
        log_startup_failure(started);
        return;
    }
    uint8_t record[kNtfsScanRecordBytes];
    while (status_.stop == kStopNone) {
        bool stopped = false;
        // While paused, polls every 100 ms; a stop during the pause leaves both loops without
        // reading another record.
        while (status_.paused) {
            msleep(100);
            if (status_.stop != kStopNone) {
                stopped = true;
                break;
            }
        }
        if (stopped) break;
        // Cleared so fields the library does not write hold zeros, not the previous record's
        // bytes.
        std::memset(record, 0, sizeof record);
        if (ntfs_scan_next(context_, record) == 0) break;
        // 32-bit sum as the library defines it; wrapping arithmetic, never overflow.
        const uint32_t a = static_cast<uint32_t>(context_i32(context_, kNtfsContextCounterA));
        const uint32_t b = static_cast<uint32_t>(context_i32(context_, kNtfsContextCounterB));
        const uint32_t c = static_cast<uint32_t>(context_i32(context_, kNtfsContextCounterC));
        // With a = 1, b = 2, c = 5 the sum is 5 + 3 * 8 = 29; with a total of 290 the progress is
        // 0.1. The clamp keeps a sum past the total, or one wrapped negative, inside 0 to 1.
        const int32_t sum = static_cast<int32_t>(c + (a + b) * 8u);
        const int64_t total = context_i64(context_, kNtfsContextTotal);
        // While the total is not yet positive, progress keeps its last value.
        if (total > 0) {
            const double p = static_cast<double>(sum) / static_cast<double>(total);
            status_.progress = p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
        }
        ++status_.entries_read;
        ntfs_entry_s entry;
        ntfs_entry_from_bytes(record, &entry);
        // Deleted entries of any kind and everything that is not a file (directories);
        // live files are still on the volume and need no recovery.
        if ((entry.flags & kNtfsFlagDeleted) || !(entry.flags & kNtfsFlagFile)) {
            ++status_.found;
            const int64_t id = entry.record_id;
            // A record id seen twice replaces the earlier entry, while found still counts both.
            table_[id] = std::move(entry);
        }
    }
    // Runs after a stop as well, so partial results are still linked into a tree.
    scan::link_tree<scan::ntfs_tree_traits>(table_);
}

int ntfs_recovery_c::extract(int64_t id, QString path) {
    if (table_.find(id) == table_.end()) return set_extract_error(-1, QStringLiteral("no such item"));
    const QByteArray local = QFile::encodeName(path);
    int scratch = 0;
    // The value written to scratch is not used.
    const int result = ntfs_scan_recover(context_, id, local.constData(), &scratch);
    // Output failures take the library's own description of what went wrong with the destination.
    if (result == ntfs::kErrOutput) return set_extract_error(result, ntfs::recover_output_error(context_));
    if (result < 0) {
        // The read failures keep the file, holding zeros where the volume gave nothing.
        const bool kept = result == ntfs::kErrRead || result == ntfs::kErrOverwritten ||
                          result == ntfs::kErrCorrupt;
        const QString text = QString::fromLatin1(ntfs::error_text(result));
        return set_extract_error(result, kept ? QStringLiteral("%1; kept as %2").arg(text, path) : text);
    }
    // Success also clears any earlier extract error.
    return set_extract_error(0);
}

int ntfs_recovery_c::source_path(int64_t id, std::wstring* out) {
    return scan::build_source_path<scan::ntfs_tree_traits>(table_, id, volume_.path, out);
}
