#pragma once
// The lost-partition search and the master-boot-record repair.
//
// The search reads a whole drive from sector 0 in 128 KiB windows that overlap by one
// sector, and reports every NTFS and FAT32 boot sector it recognises as a partition,
// then jumps over that partition. It runs as a thread of its own; the page or the
// command line polls progress() and partitions() while it runs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include <QString>
#include <QThread>

#include "devices/drive_list.h"
#include "partition/partition_item.h"
#include "partition/table.h"
#include "platform/device.h"

class partition_repair_c : public QThread {
    Q_OBJECT

public:
    // 256 drive sectors per read (128 KiB on 512-byte sectors); consecutive windows share
    // one sector.
    static constexpr size_t kWindowSectors = 256;
    static constexpr size_t kWindowBytes = kWindowSectors * 512;

    // How the last search ended.
    enum class search_end { not_run, completed, stopped, read_error, open_failed };

    explicit partition_repair_c(QObject* parent = nullptr);
    // Stops a running search and waits for it: the thread never outlives the object.
    ~partition_repair_c() override;

    // The drive the next search runs on; a copy, so a rebuilt drive_list cannot leave it
    // dangling. Set it only while no search runs.
    void set_drive(const drive_item_s& drive);
    drive_item_s drive() const;

    // The sector size the next searches work in; 0 (the default) takes the drive's own, or
    // for a disk image what its GPT shows.
    void set_sector_size(uint32_t bytes) { forced_sector_bytes_ = bytes; }

    // Sets the drive and starts the search thread; a stop requested earlier is forgotten.
    void start_search(const drive_item_s& drive);
    // Asks the running search to stop. It stops before its next window, keeps what it has
    // found and closes the drive. Safe from any thread.
    void request_stop();

    // A copy of the partitions found so far, in the order found. Safe from any thread
    // while the search appends.
    std::vector<partition_item_s> partitions() const;
    size_t partition_count() const;
    // 0.0 when a search starts, the fraction of the drive passed, 1.0 at its end.
    double progress() const { return progress_.load(std::memory_order_relaxed); }
    search_end last_end() const { return last_end_.load(); }
    // Why the last search ended early (read error or open failure), in words.
    QString last_error() const;

    // The search itself, on the calling thread. Empties the list first. Returns -1 when
    // the drive cannot be opened, else 0 (also after a read error or a stop).
    int search(const drive_item_s& drive);
    // The same over an open device; `size_bytes` is the drive's capacity as the drive list
    // reports it (reads past the device's own end count as read errors). `sector_bytes`:
    // the unit of the search and of the sectors found; 0 takes the device's.
    int search_device(platform::Device& device, uint64_t size_bytes, uint32_t sector_bytes = 0);

    static bool is_ntfs_boot_sector(std::span<const uint8_t> sector);
    static bool is_fat32_boot_sector(std::span<const uint8_t> sector_and_next);

    // Which table a repair writes when both would do (disks up to 2 TiB that were not GPT).
    void set_table_choice(partition::table_choice choice) { choice_ = choice; }

    // What a repair of the drive last searched would write, without writing anything: the
    // current table, the table after the repair, and what becomes of each partition found.
    // `plan.refused` says why nothing would be written.
    // `only`: plan for these of the partitions found instead of all (the user's choice).
    partition::repair_plan_s plan(QString* error = nullptr,
                                  const std::vector<partition_item_s>* only = nullptr) const;
    // The same on an open device (tests).
    partition::repair_plan_s plan_device(platform::Device& device, uint64_t size_bytes,
                                         const platform::disk_geometry_s& geometry,
                                         const std::vector<partition_item_s>* only = nullptr) const;

    // Writes the planned table to the drive last searched. Keeps every entry of a table in
    // use; refuses, writing nothing, while the search runs, when nothing can be added, when a
    // found volume starts at sector 0 (a disk without a table needs none), and while a
    // volume of the drive is mounted. Before writing it saves every sector it replaces to
    // `backup_file` (which must not exist yet) and writes nothing if that fails. Returns 0
    // when everything was written and read back intact, -1 otherwise with `message` saying
    // why and `wrote_something` whether the drive was changed.
    int repair(const QString& backup_file, QString* message = nullptr,
               bool* wrote_something = nullptr, const std::vector<partition_item_s>* only = nullptr);
    // The same on an open read-write device (tests); no mount check.
    int repair_device(platform::Device& device, const platform::disk_geometry_s& geometry,
                      const QString& backup_file, QString* message = nullptr,
                      bool* wrote_something = nullptr,
                      const std::vector<partition_item_s>* only = nullptr);

    // The sector size the last search worked in (512 or the drive's own).
    uint32_t sector_bytes() const { return sector_bytes_.load(); }

signals:
    // Emitted from the searching thread right after a partition was appended.
    void partition_found();

protected:
    void run() override;

private:
    void append(const partition_item_s& item);
    void finish(search_end end, const QString& error);

    mutable std::mutex mutex_;  // guards partitions_, drive_, searched_, error_
    std::vector<partition_item_s> partitions_;
    drive_item_s drive_;
    drive_item_s searched_;  // the drive partitions_ were found on; empty path: none
    uint64_t searched_size_ = 0;  // bytes the last search covered
    QString error_;
    std::atomic<double> progress_{0.0};
    std::atomic<bool> stop_{false};
    std::atomic<search_end> last_end_{search_end::not_run};
    std::atomic<uint32_t> sector_bytes_{512};
    std::atomic<uint32_t> forced_sector_bytes_{0};
    std::atomic<partition::table_choice> choice_{partition::table_choice::automatic};
};
