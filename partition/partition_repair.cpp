#include "partition/partition_repair.h"

#include <algorithm>
#include <array>

#include <QFile>

#include "partition/backup.h"
#include "partition/boot_sector.h"
#include "partition/mbr.h"
#include "platform/catalog.h"
#include "platform/mounts.h"

using partition::fs_kind;
using partition::kSectorBytes;

partition_repair_c::partition_repair_c(QObject* parent) : QThread(parent) {}

partition_repair_c::~partition_repair_c() {
    request_stop();
    wait();
}

void partition_repair_c::set_drive(const drive_item_s& drive) {
    std::lock_guard lock(mutex_);
    drive_ = drive;
}

drive_item_s partition_repair_c::drive() const {
    std::lock_guard lock(mutex_);
    return drive_;
}

void partition_repair_c::start_search(const drive_item_s& drive) {
    if (isRunning()) return;
    set_drive(drive);
    stop_ = false;
    start();
}

void partition_repair_c::request_stop() {
    stop_ = true;
}

std::vector<partition_item_s> partition_repair_c::partitions() const {
    std::lock_guard lock(mutex_);
    return partitions_;
}

size_t partition_repair_c::partition_count() const {
    std::lock_guard lock(mutex_);
    return partitions_.size();
}

QString partition_repair_c::last_error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool partition_repair_c::is_ntfs_boot_sector(std::span<const uint8_t> sector) {
    return partition::is_ntfs_boot_sector(sector);
}

bool partition_repair_c::is_fat32_boot_sector(std::span<const uint8_t> sector_and_next) {
    return partition::is_fat32_boot_sector(sector_and_next);
}

void partition_repair_c::run() {
    search(drive());
}

void partition_repair_c::append(const partition_item_s& item) {
    {
        std::lock_guard lock(mutex_);
        partitions_.push_back(item);
    }
    emit partition_found();
}

void partition_repair_c::finish(search_end end, const QString& error) {
    {
        std::lock_guard lock(mutex_);
        error_ = error;
    }
    // A stopped search keeps the progress it had reached; an unopened drive stays at 0.
    if (end == search_end::completed || end == search_end::read_error) progress_ = 1.0;
    last_end_ = end;
}

int partition_repair_c::search(const drive_item_s& drive) {
    {
        std::lock_guard lock(mutex_);
        partitions_.clear();
    }
    platform::io_error error;
    std::unique_ptr<platform::Device> device =
        platform::catalog().open(drive.path, platform::open_mode::read_only, &error);
    if (!device) {
        finish(search_end::open_failed, error.message.isEmpty()
                                            ? QStringLiteral("%1: cannot be opened").arg(drive.path)
                                            : error.message);
        stop_ = false;
        return -1;
    }
    const int result = search_device(*device, drive.size != 0 ? drive.size : device->size());
    {
        std::lock_guard lock(mutex_);
        searched_ = drive;
    }
    return result;
    // The device closes here, on every way out of the search, a stop included.
}

int partition_repair_c::search_device(platform::Device& device, uint64_t size_bytes) {
    {
        std::lock_guard lock(mutex_);
        partitions_.clear();
        error_.clear();
        searched_ = drive_item_s{};
        searched_size_ = size_bytes;
    }
    progress_ = 0.0;
    last_end_ = search_end::not_run;

    const uint64_t total = size_bytes / kSectorBytes;
    // Reads of single sectors for telling a backup boot sector from a primary one.
    const partition::sector_reader read_sector = [&](uint64_t sector, uint8_t* out) {
        if (sector >= total) return false;
        return !device.read_at(sector * kSectorBytes, out, kSectorBytes);
    };

    std::vector<uint8_t> window(kWindowBytes);
    uint64_t w = 0;      // first sector of the current window
    uint64_t floor = 0;  // first sector after the last partition found
    search_end end = search_end::completed;
    QString error;
    while (w < total) {
        if (stop_) {
            end = search_end::stopped;
            break;
        }
        const uint64_t n = std::min<uint64_t>(kWindowSectors, total - w);
        const bool last_window = w + n == total;
        if (auto e = device.read_at(w * kSectorBytes, window.data(), n * kSectorBytes)) {
            end = search_end::read_error;
            error = QStringLiteral("cannot read sectors %1-%2: %3")
                        .arg(w)
                        .arg(w + n - 1)
                        .arg(e.message);
            break;
        }
        // A window's last sector is tested as the first of the next one, where the sector
        // after it (the FAT32 information sector) is in the buffer too. The drive's last
        // window has no next one, so all of it is tested here.
        const uint64_t tested = last_window ? n : n - 1;
        bool found = false;
        for (uint64_t j = 0; j < tested && !found; ++j) {
            const std::span<const uint8_t> sector(window.data() + j * kSectorBytes, kSectorBytes);
            fs_kind kind;
            if (partition::is_ntfs_boot_sector(sector)) {
                kind = fs_kind::ntfs;
            } else if (j + 1 < n && partition::is_fat32_boot_sector(std::span<const uint8_t>(
                                        window.data() + j * kSectorBytes, 2 * kSectorBytes))) {
                kind = fs_kind::fat32;
            } else {
                continue;
            }
            const partition::placement_s placed =
                partition::place_partition(kind, sector, w + j, floor, read_sector);
            // A sector claiming no length is no partition; going on past it keeps the
            // search from testing it again.
            if (!placed.valid) continue;
            partition_item_s item;
            item.file_system =
                kind == fs_kind::ntfs ? QStringLiteral("NTFS") : QStringLiteral("FAT32");
            item.type = kind == fs_kind::ntfs ? kPartitionTypeNtfs : kPartitionTypeFat32Lba;
            item.start_sector = placed.start;
            item.end_sector = placed.start + placed.length - 1;
            append(item);
            // Skip the inside of the partition: its backup boot sector and anything
            // nested in it are not partitions of the drive.
            floor = placed.start + placed.length;
            w = floor;
            found = true;
        }
        if (!found) w = last_window ? total : w + n - 1;
        if (size_bytes != 0)
            progress_ = std::min(1.0, static_cast<double>(std::min(w, total) * kSectorBytes) /
                                          static_cast<double>(size_bytes));
    }
    finish(end, error);
    stop_ = false;
    return 0;
}

partition::repair_plan_s partition_repair_c::plan_device(platform::Device& device, uint64_t size_bytes,
                                                         const platform::disk_geometry_s& geometry) const {
    return partition::plan_repair(device, sector_bytes_.load(), size_bytes, partitions(), choice_.load(),
                                  geometry);
}

partition::repair_plan_s partition_repair_c::plan(QString* error) const {
    partition::repair_plan_s none;
    none.refused = partition::refusal::cannot_read;
    drive_item_s d;
    {
        std::lock_guard lock(mutex_);
        d = searched_;
    }
    if (d.path.isEmpty()) {
        none.message = QStringLiteral("no drive has been searched");
        if (error) *error = none.message;
        return none;
    }
    platform::io_error e;
    std::unique_ptr<platform::Device> device =
        platform::catalog().open(d.path, platform::open_mode::read_only, &e);
    if (!device) {
        none.message = QStringLiteral("cannot open %1: %2").arg(d.path, e.message);
        if (error) *error = none.message;
        return none;
    }
    const platform::disk_geometry_s geometry = d.geometry ? *d.geometry : device->geometry();
    return plan_device(*device, d.size != 0 ? d.size : device->size(), geometry);
}

int partition_repair_c::repair(const QString& backup_file, QString* message, bool* wrote_something) {
    QString ignored;
    QString& msg = message ? *message : ignored;
    if (wrote_something) *wrote_something = false;
    if (isRunning()) {
        msg =
            QStringLiteral("the partition search is still running; stop it or let it finish first");
        return -1;
    }
    // The table goes to the drive its partitions were found on, whatever drive was set
    // since.
    drive_item_s d;
    {
        std::lock_guard lock(mutex_);
        d = searched_;
    }
    if (d.path.isEmpty()) {
        msg = QStringLiteral("no drive has been searched");
        return -1;
    }
    const QStringList mounted = platform::mounted_volumes_of(d.path);
    if (!mounted.isEmpty()) {
        msg = QStringLiteral("nothing was written: %1 is mounted; unmount it first")
                  .arg(mounted.join(QStringLiteral(", ")));
        return -1;
    }
    platform::io_error error;
    std::unique_ptr<platform::Device> device =
        platform::catalog().open(d.path, platform::open_mode::read_write, &error);
    if (!device) {
        msg = QStringLiteral("nothing was written: cannot open %1 for writing: %2").arg(d.path, error.message);
        return -1;
    }
    const platform::disk_geometry_s geometry = d.geometry ? *d.geometry : device->geometry();
    return repair_device(*device, geometry, backup_file, &msg, wrote_something);
}

int partition_repair_c::repair_device(platform::Device& device,
                                      const platform::disk_geometry_s& geometry,
                                      const QString& backup_file, QString* message,
                                      bool* wrote_something) {
    QString ignored;
    QString& msg = message ? *message : ignored;
    if (wrote_something) *wrote_something = false;
    uint64_t size = device.size();
    {
        std::lock_guard lock(mutex_);
        if (searched_size_ != 0) size = std::min(size, searched_size_);
    }
    const partition::repair_plan_s plan = plan_device(device, size, geometry);
    if (plan.refused != partition::refusal::none) {
        msg = QStringLiteral("nothing was written: %1").arg(plan.message);
        return -1;
    }
    if (partition::apply_writes(device, plan.writes, plan.sector_bytes, backup_file, &msg,
                                wrote_something) != 0)
        return -1;
    int added = 0;
    for (const auto& f : plan.fates) added += f.what == partition::fate::added;
    msg = QStringLiteral("wrote %1 new partition(s) to the %2 table of %3%4; the sectors it replaced are saved in %5")
              .arg(added)
              .arg(partition::table_kind_name(plan.kind), device.path(),
                   plan.restores_gpt ? QStringLiteral(" and rebuilt its damaged copy") : QString(),
                   backup_file);
    for (const QString& line : partition::refused_lines(plan)) msg += QStringLiteral("\n") + line;
    return 0;
}
