#pragma once
// The FAT scanner: mounts the volume through the FAT reader, walks every directory
// reachable from the root (deleted ones included), keeps directories and deleted entries
// keyed by start cluster, links them into a tree and marks the folders that lead to
// recoverable files. A deleted folder is entered only while its first cluster still
// begins with its own "." and ".." entries, and inside it only plausible entries count.
// Afterwards `extract` copies a deleted file out from its start cluster on over the
// clusters the allocation table shows free (its chain has been freed, and clusters in
// use belong to live files), and gives it its last-write time.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/diagnostics.h"
#include "devices/volume_list.h"
#include "scan/records.h"
#include "scan/recovery_base.h"

// Directories deeper than this below the root are recorded but not entered: the walk
// keeps one cursor per level, and no tool can use paths that deep anyway.
inline constexpr int kFatMaxWalkDepth = 1024;
// Entries read that count as a whole progress bar; after that it stays at 99 %.
inline constexpr double kFatProgressEntries = 2000.0;

// Seconds since 1970 for a FAT date and time, read as local time; 0 when it cannot be
// converted. Out-of-range fields roll over (a zero date is 30 November 1979).
int64_t fat_time_to_unix(uint16_t date, uint16_t time);

// fat_time_to_unix with the day's start remembered per date: mktime is the costliest
// step of the walk, and a volume's entries share few dates. Times within a day are
// linear in their fields, rollover included.
class fat_time_cache {
public:
    int64_t convert(uint16_t date, uint16_t time);

private:
    std::unordered_map<uint16_t, int64_t> day_start_;
};

class fat_recovery_c final : public status_scanner_c {
    Q_OBJECT
public:
    using table_type = std::unordered_map<uint32_t, fat_entry_s>;

    explicit fat_recovery_c(QObject* parent = nullptr);
    ~fat_recovery_c() override;

    // The scan. Public so that tests and tools can run it on their own thread.
    void run() override;

    void set_volume(const volume_item_s& volume) override;
    void reset() override;
    // Copies a deleted file's data to `path`. 0 when every byte was copied; -1 when there
    // is no such item, the file cannot be written, or the data could not all be read (the
    // part that was read stays in the file).
    int extract(int64_t id, QString path) override;
    int source_path(int64_t id, std::wstring* out) override;

    // The result table; read it only while the scan thread is not running.
    const table_type& result_table() const { return table_; }
    // How opening the root went in the last scan: 0, or the FAT reader's code (13 = no
    // FAT file system, 1 = unreadable, 3 = drive not ready).
    int mount_result() const { return mount_result_; }
    // Where the scan's lines go ("Start Fat Scan.", "f_opendir failed 1." ...); none by
    // default. Called on the scan thread.
    void set_diagnostics(platform::diagnostics_fn sink) { diagnostics_ = std::move(sink); }

private:
    struct level_s;
    void walk_root();
    // Applies the keep/replace rules; true when the entry went into the table under its
    // own first cluster. A deleted file that loses its cluster goes in under a spare key.
    bool keep(const fat_entry_s& entry);
    void keep_spare(const fat_entry_s& entry);
    // Fills clusters_in_use of every deleted file from the allocation table.
    void estimate_clusters();
    void say(const char* format, ...);

    table_type table_;
    volume_item_s volume_;
    std::atomic<int> mount_result_{0};
    platform::diagnostics_fn diagnostics_;
    fat_time_cache times_;
    uint32_t next_spare_ = kFatSpareKeys;
};
