#include "partition/partition_repair.h"

#include <algorithm>
#include <array>

#include <QFile>

#include "partition/boot_sector.h"
#include "partition/mbr.h"
#include "platform/catalog.h"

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
            item.type = kind == fs_kind::ntfs ? 7 : 12;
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

int partition_repair_c::repair(const QString& backup_file, QString* message) {
    QString ignored;
    QString& msg = message ? *message : ignored;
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
    platform::io_error error;
    std::unique_ptr<platform::Device> device =
        platform::catalog().open(d.path, platform::open_mode::read_write, &error);
    if (!device) {
        msg = QStringLiteral("cannot open %1 for writing: %2").arg(d.path, error.message);
        return -1;
    }
    const platform::disk_geometry_s geometry = d.geometry ? *d.geometry : device->geometry();
    return repair_device(*device, geometry, backup_file, &msg);
}

int partition_repair_c::repair_device(platform::Device& device,
                                      const platform::disk_geometry_s& geometry,
                                      const QString& backup_file, QString* message) {
    QString ignored;
    QString& msg = message ? *message : ignored;
    const std::vector<partition_item_s> found = partitions();

    std::array<uint8_t, 512> old_sector{};
    if (auto e = device.read_at(0, old_sector.data(), old_sector.size())) {
        msg = QStringLiteral("cannot read sector 0 of %1: %2").arg(device.path(), e.message);
        return -1;
    }
    // A protective entry means the drive is partitioned with GPT and its table is in
    // use: an MBR table would replace it, not repair it.
    if (old_sector[510] == 0x55 && old_sector[511] == 0xAA) {
        for (size_t i = 0; i < partition::kTableEntries; ++i) {
            if (old_sector[partition::kTableOffset + i * partition::kEntryBytes + 4] == 0xEE) {
                msg = QStringLiteral(
                          "nothing was written: %1 is partitioned with GPT (sector 0 holds its "
                          "protective entry); an MBR table would replace the GPT table")
                          .arg(device.path());
                return -1;
            }
        }
    }
    std::array<uint8_t, 512> new_sector{};
    QString why;
    if (!partition::build_mbr(old_sector, found, geometry, &new_sector, &why)) {
        msg = QStringLiteral("nothing was written: %1").arg(why);
        return -1;
    }

    // The old sector goes to the backup first; without a backup nothing is written.
    if (backup_file.isEmpty()) {
        msg = QStringLiteral("nothing was written: no backup file was given for the old sector 0");
        return -1;
    }
    {
        QFile backup(backup_file);
        if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            msg = QStringLiteral("nothing was written: cannot create the backup file %1 (%2)")
                      .arg(backup_file, backup.exists() ? QStringLiteral("it exists already")
                                                        : backup.errorString());
            return -1;
        }
        const auto bytes = reinterpret_cast<const char*>(old_sector.data());
        if (backup.write(bytes, 512) != 512 || !backup.flush()) {
            msg = QStringLiteral("nothing was written: cannot write the backup file %1 (%2)")
                      .arg(backup_file, backup.errorString());
            backup.close();
            backup.remove();
            return -1;
        }
        backup.close();
        QFile check(backup_file);
        if (!check.open(QIODevice::ReadOnly) || check.readAll() != QByteArray(bytes, 512)) {
            msg = QStringLiteral(
                      "nothing was written: the backup file %1 does not read back as written")
                      .arg(backup_file);
            return -1;
        }
    }

    if (auto e = device.write_at(0, new_sector.data(), new_sector.size())) {
        msg = QStringLiteral("writing sector 0 of %1 failed: %2; the old sector is saved in %3")
                  .arg(device.path(), e.message, backup_file);
        return -1;
    }
    std::array<uint8_t, 512> written{};
    if (auto e = device.read_at(0, written.data(), written.size()); e || written != new_sector) {
        msg = QStringLiteral(
                  "sector 0 of %1 does not read back as written; the old sector is saved in %2")
                  .arg(device.path(), backup_file);
        return -1;
    }
    const size_t used = std::min(found.size(), partition::kTableEntries);
    msg =
        QStringLiteral("wrote %1 partition(s) to the table of %2; the old sector 0 is saved in %3")
            .arg(used)
            .arg(device.path(), backup_file);
    if (found.size() > used)
        msg += QStringLiteral(
                   "; %1 more partition(s) found do not fit the four table entries and were not "
                   "written")
                   .arg(found.size() - used);
    return 0;
}
