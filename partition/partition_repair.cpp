#include "partition/partition_repair.h"

#include <algorithm>
#include <array>

#include <QFile>

#include "partition/backup.h"
#include "partition/boot_sector.h"
#include "partition/detect.h"
#include "partition/mbr.h"
#include "platform/catalog.h"
#include "platform/mounts.h"

using partition::fs_kind;
using partition::kSectorBytes;

namespace {

// Partitioning tools start and end partitions on 1 MiB boundaries, and some formatters
// leave a partition's last sectors out of their volume: mkfs.fat rounds its sector count
// down to whole tracks, mke2fs to whole blocks. A volume that starts on a boundary and
// ends less than kTailBytes short of the next one gets its partition's tail back, unless
// something there could begin another volume.
constexpr uint64_t kAlignBytes = uint64_t{1} << 20;
constexpr uint64_t kTailBytes = 32 << 10;
// A GPT keeps its backup entries and header in the drive's last 16 KiB and sector: no
// partition reaches into them.
constexpr uint64_t kGptCopyBytes = 16 << 10;

// The last drive sector of a partition whose volume spans [start, end] (drive sectors of
// `r` 512-byte units), on a drive of `total` sectors.
uint64_t partition_end(uint64_t start, uint64_t end, uint64_t ss, uint64_t total,
                       const partition::sector_reader& read_unit) {
    const uint64_t align = kAlignBytes / ss;
    if (align == 0 || start % align != 0 || (end + 1) % align == 0 || end >= total) return end;
    const uint64_t next = (end / align + 1) * align;
    if ((next - end - 1) * ss >= kTailBytes || next > total || (total - next) * ss < kGptCopyBytes + ss)
        return end;
    // A boot sector in the tail, or a superblock two units past a start in it, would
    // begin a volume the search must still see.
    const uint64_t r = ss / kSectorBytes;
    std::array<uint8_t, kSectorBytes> unit{};
    for (uint64_t u = (end + 1) * r; u < next * r + 2; ++u) {
        if (!read_unit(u, unit.data())) return u >= next * r ? next - 1 : end;
        if ((u < next * r && u % r == 0 && partition::may_be_boot_sector(unit)) ||
            partition::may_be_ext_superblock(unit))
            return end;
    }
    return next - 1;
}

}  // namespace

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
    // The drive's own sector size; a disk image says nothing of it, except through a GPT.
    uint32_t ss = forced_sector_bytes_.load();
    if (ss == 0) {
        ss = device->sector_size();
        if (drive.geometry && drive.geometry->bytes_per_sector >= 512) ss = drive.geometry->bytes_per_sector;
        ss = partition::guess_sector_size(*device, ss);
    }
    const int result = search_device(*device, drive.size != 0 ? drive.size : device->size(), ss);
    {
        std::lock_guard lock(mutex_);
        searched_ = drive;
    }
    return result;
    // The device closes here, on every way out of the search, a stop included.
}

int partition_repair_c::search_device(platform::Device& device, uint64_t size_bytes, uint32_t ss) {
    if (ss == 0) ss = device.sector_size();
    if (ss < kSectorBytes || ss % kSectorBytes != 0 || ss > 65536) ss = kSectorBytes;
    {
        std::lock_guard lock(mutex_);
        partitions_.clear();
        error_.clear();
        searched_ = drive_item_s{};
        searched_size_ = size_bytes;
    }
    sector_bytes_ = ss;
    progress_ = 0.0;
    last_end_ = search_end::not_run;

    const uint64_t r = ss / kSectorBytes;  // 512-byte units per drive sector
    const uint64_t total = size_bytes / ss;
    const uint64_t total_units = total * r;
    // Reads of single 512-byte units for the checks that look beyond the window.
    const partition::sector_reader read_unit = [&](uint64_t unit, uint8_t* out) {
        if (unit >= total_units) return false;
        return !device.read_at(unit * kSectorBytes, out, kSectorBytes);
    };

    std::vector<uint8_t> window(kWindowSectors * ss);
    uint64_t w = 0;      // first drive sector of the current window
    uint64_t floor = 0;  // first drive sector a new partition may start at
    search_end end = search_end::completed;
    QString error;
    while (w < total) {
        if (stop_) {
            end = search_end::stopped;
            break;
        }
        // The holes of a sparse image read as zeros, and zeros hold neither a boot
        // sector nor a superblock: pass over them unread.
        if (const uint64_t data = device.data_from(w * ss) / ss; data > w) {
            w = std::min(data, total);
            if (size_bytes != 0)
                progress_ = std::min(1.0, static_cast<double>(w * ss) / static_cast<double>(size_bytes));
            if (w == total) break;
        }
        const uint64_t n = std::min<uint64_t>(kWindowSectors, total - w);
        const bool last_window = w + n == total;
        if (auto e = device.read_at(w * ss, window.data(), n * ss)) {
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
        const uint64_t buffer_units = n * r;
        bool found = false;
        for (uint64_t j = 0; j < tested && !found; ++j) {
            for (uint64_t k = 0; k < r && !found; ++k) {
                const uint64_t u = j * r + k;  // unit within the window
                const uint64_t pos = w * r + u;
                const std::span<const uint8_t> unit(window.data() + u * kSectorBytes, kSectorBytes);
                partition::detected_s d;
                // Boot sectors begin drive sectors; superblocks lie at any 1 KiB of a volume.
                if (k == 0 && partition::may_be_boot_sector(unit)) {
                    const std::span<const uint8_t> next =
                        u + 1 < buffer_units
                            ? std::span<const uint8_t>(window.data() + (u + 1) * kSectorBytes, kSectorBytes)
                            : std::span<const uint8_t>();
                    d = partition::detect_boot_sector(unit, next, pos, floor * r, read_unit);
                }
                if (!d.valid && partition::may_be_ext_superblock(unit))
                    d = partition::detect_ext_superblock(unit, pos, floor * r);
                // A volume must begin a drive sector.
                if (!d.valid || d.start % r != 0) continue;
                partition_item_s item;
                item.file_system = d.file_system;
                item.type = d.type;
                item.sector_bytes = ss;
                item.start_sector = d.start / r;
                item.end_sector = item.start_sector + (d.length + r - 1) / r - 1;
                item.end_sector = partition_end(item.start_sector, item.end_sector, ss, total, read_unit);
                const uint64_t length = item.end_sector - item.start_sector + 1;
                append(item);
                if (item.end_sector < total) {
                    // Skip the inside of the partition: its backup copies and anything
                    // nested in it (a disk image kept as a file) are not partitions.
                    floor = item.start_sector + length;
                } else {
                    // A volume claiming more than the drive holds hides nothing: search on
                    // right after it began, so the user can choose between what overlaps.
                    floor = item.start_sector + 1;
                }
                w = std::max(floor, w + j + 1);
                found = true;
            }
        }
        if (!found) w = last_window ? total : w + n - 1;
        if (size_bytes != 0)
            progress_ = std::min(1.0, static_cast<double>(std::min(w, total) * ss) /
                                          static_cast<double>(size_bytes));
    }
    finish(end, error);
    stop_ = false;
    return 0;
}

partition::repair_plan_s partition_repair_c::plan_device(platform::Device& device, uint64_t size_bytes,
                                                         const platform::disk_geometry_s& geometry,
                                                         const std::vector<partition_item_s>* only) const {
    return partition::plan_repair(device, sector_bytes_.load(), size_bytes, only ? *only : partitions(),
                                  choice_.load(), geometry);
}

partition::repair_plan_s partition_repair_c::plan(QString* error,
                                                  const std::vector<partition_item_s>* only) const {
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
    return plan_device(*device, d.size != 0 ? d.size : device->size(), geometry, only);
}

int partition_repair_c::repair(const QString& backup_file, QString* message, bool* wrote_something,
                               const std::vector<partition_item_s>* only) {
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
    return repair_device(*device, geometry, backup_file, &msg, wrote_something, only);
}

int partition_repair_c::repair_device(platform::Device& device,
                                      const platform::disk_geometry_s& geometry,
                                      const QString& backup_file, QString* message,
                                      bool* wrote_something,
                                      const std::vector<partition_item_s>* only) {
    QString ignored;
    QString& msg = message ? *message : ignored;
    if (wrote_something) *wrote_something = false;
    uint64_t size = device.size();
    {
        std::lock_guard lock(mutex_);
        if (searched_size_ != 0) size = std::min(size, searched_size_);
    }
    const partition::repair_plan_s plan = plan_device(device, size, geometry, only);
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
