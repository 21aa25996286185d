#pragma once
// The FAT scanner: mounts the volume through the FAT reader, walks every directory
// reachable from the root (deleted ones included), keeps directories and deleted entries
// keyed by start cluster, links them into a tree and marks the folders that lead to
// recoverable files. A deleted folder is entered only while its first cluster still
// begins with its own "." and ".." entries, and inside it only plausible entries count.
// Then it searches the clusters the allocation table shows free for folder clusters that
// no walked path reached (later clusters of deleted folders, whose chains are gone, and
// folders whose own entry was overwritten) and lists their deleted entries: under the
// folder that a subfolder's ".." names where one does, else under "Orphan files".
// Afterwards `extract` copies a deleted file out from its start cluster on over the
// clusters the allocation table shows free (its chain has been freed, and clusters in
// use belong to live files), and gives it its last-write time.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/diagnostics.h"
#include "devices/volume_list.h"
#include "fat/fat_volume.h"
#include "platform/identity.h"
#include "scan/records.h"
#include "scan/recovery_base.h"

// Directories deeper than this below the root are recorded but not entered: the walk
// keeps one cursor per level, and no tool can use paths that deep anyway.
inline constexpr int kFatMaxWalkDepth = 1024;
// The key of the folder that holds deleted entries whose own folder is unknown. Above
// every FAT32 cluster number and below the spare keys; not on disk, so not deleted.
inline constexpr uint32_t kFatOrphanFolderKey = kFatSpareKeys - 1;
inline constexpr char16_t kFatOrphanFolderName[] = u"Orphan files";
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
    // Copies a deleted file's data to a new file `path`. 0 when every byte was copied;
    // -1 when there is no such item, the file cannot be created or written (nothing is
    // left behind), or the data could not all be read (the part that was read is kept as
    // "PATH.partial"). extract_error() says which.
    int extract(int64_t id, QString path) override;
    int source_path(int64_t id, std::wstring* out) override;
    // Drive numbers change when the table of drives is rebuilt (an attached image comes
    // first): the volume is found again by its name, and refused when the drive it is
    // on now is another one or its first sectors are no longer those scanned.
    QString source_problem() override;

    // The result table; read it only while the scan thread is not running.
    const table_type& result_table() const { return table_; }
    // How opening the root went in the last scan: 0, or the FAT reader's code (13 = no
    // FAT file system, 1 = unreadable, 3 = drive not ready, 18/19 = sector size).
    int mount_result() const { return mount_result_; }
    // The drive's sector size and the boot sector's bytes per sector as the last scan met
    // them (0 when not read); they explain kFatSectorSizeUnsupported and ...Mismatch.
    uint32_t device_sector_bytes() const { return device_sector_bytes_; }
    uint32_t boot_sector_bytes() const { return boot_sector_bytes_; }
    // Where the scan's lines go ("Start Fat Scan.", "f_opendir failed 1." ...); none by
    // default. Called on the scan thread.
    void set_diagnostics(platform::diagnostics_fn sink) { diagnostics_ = std::move(sink); }

private:
    struct level_s;
    using level_stack = std::vector<std::unique_ptr<level_s>>;
    void walk_root();
    // Walks the levels on the stack and every folder below them to the end.
    void walk(level_stack& stack);
    // Puts the folder cluster `cluster` on the stack; its entries get `parent_key` as
    // parent, and its subfolders must name `dotdot` in their "..".
    bool enter(level_stack& stack, uint32_t cluster, uint32_t parent_key, uint32_t dotdot,
               bool inside_deleted, bool orphan);
    // Whether a deleted entry found again in a free folder cluster is in the table already.
    bool already_listed(const fat_entry_s& entry) const;
    // The search of free clusters for folder clusters the walk did not reach.
    void find_orphans(const fat_free_map& map);
    // The folder a free folder cluster belongs to, from its subfolders' "..": a key of
    // the table, or kFatOrphanFolderKey when none tells.
    uint32_t orphan_owner(uint32_t cluster);
    // Applies the keep/replace rules; true when the entry went into the table under its
    // own first cluster. A deleted file that loses its cluster goes in under a spare key.
    bool keep(const fat_entry_s& entry);
    void keep_spare(const fat_entry_s& entry);
    // Fills clusters_in_use of every deleted file from the allocation table.
    void estimate_clusters(const fat_free_map& map);
    void say(const char* format, ...);
    // Points logical drive 0 at the scanned volume again if the drive table moved it.
    // Empty, or why the volume cannot be read as scanned. Caller holds the volume guard.
    QString follow_volume();

    table_type table_;
    volume_item_s volume_;
    QString drive_path_;  // the drive the scan read, by path
    platform::device_identity_s identity_;  // the volume as the scan found it
    std::atomic<int> mount_result_{0};
    std::atomic<uint32_t> device_sector_bytes_{0};
    std::atomic<uint32_t> boot_sector_bytes_{0};
    platform::diagnostics_fn diagnostics_;
    fat_time_cache times_;
    std::unordered_set<uint32_t> entered_;  // clusters already walked as folders
    uint32_t next_spare_ = kFatSpareKeys;
};
