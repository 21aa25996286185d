/*
 * Keeps a process-wide table of open drives for the FAT code. open_drives opens drives in catalog
 * order and disk_probe reads each one's geometry. A background thread marks drives not ready when
 * their media disappears. Sector reads pass through one shared aligned bounce buffer under a timed
 * mutex. disk_table_init must run before any read, and disk_table_shutdown stops the thread and
 * closes every handle. map_volume records a volume's drive, partition and start in volume_map[0].
 */
#include "fat/disk_table.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/catalog.h"

// Only element 0 is written in this code, by map_volume.
volume_map_entry_s volume_map[kVolumeMapEntries];

namespace {

using namespace std::chrono_literals;

struct disk_entry_s {
    // Bit flags, not-ready until a probe succeeds. It is atomic so the poll thread and unlocked
    // readers can test it.
    std::atomic<uint8_t> status{kDiskStatusNotReady};
    uint16_t sector_size = 0;
    // True when the device reports its sector size. disk_use_sector_size then refuses any other
    // size.
    bool sector_size_fixed = true;
    uint64_t sector_count = 0;  // 64-bit: a 32-bit count wraps on disks over 2 TiB
    std::unique_ptr<platform::Device> handle;
    QString name;
};

struct disk_table_s {
    std::atomic<int> drive_count{0};
    // One buffer serves all drives. disk_read_sectors fills and copies it only while holding the
    // mutex.
    alignas(4096) uint8_t bounce[kBounceBufferBytes];
    disk_entry_s entries[platform::kMaxDrives];
    std::timed_mutex mutex;
    std::thread poll_thread;
    std::atomic<bool> poll_stop{false};
    platform::diagnostics_fn diagnostics;
};

disk_table_s& table() {
    static auto* t = new disk_table_s;  // lives to process exit, as the poll thread does
    return *t;
}

void say(const QString& line) {
    if (const auto& sink = table().diagnostics) sink(line);
}

// Opens drives 0, 1, ... until the first that cannot be opened. Caller holds the mutex
// or runs before the poll thread exists.
int open_drives() {
    auto& t = table();
    for (auto& e : t.entries) {
        // Every entry is closed and marked not ready first, so drives past the new count are never
        // left looking ready.
        e.handle.reset();
        e.status = kDiskStatusNotReady;
    }
    int n = 0;
    for (; n < platform::kMaxDrives; ++n) {
        auto info = platform::catalog().drive(n);
        if (!info) break;
        platform::io_error error;
        auto device = platform::catalog().open(info->path, platform::open_mode::read_only, &error);
        // Either a missing catalog entry or a failed open ends the list. A drive that opens but
        // fails its probe still counts.
        if (!device) break;
        t.entries[n].handle = std::move(device);
        t.entries[n].name = info->path;
        QString line = QStringLiteral("Disk# %1 <== %2").arg(n).arg(info->path);
        if (disk_probe(n)) {
            const auto& e = t.entries[n];
            // Example: 512-byte sectors times 1953525168 sectors prints 953869MB.
            line += QStringLiteral(" (%1MB, %2 bytes * %3 sectors)")
                        .arg(uint64_t{e.sector_size} * e.sector_count / 1024 / 1024)
                        .arg(e.sector_size)
                        .arg(e.sector_count);
        } else {
            line += QStringLiteral(" (Not Ready)");
        }
        say(line);
    }
    return n;
}

void poll_media() {
    auto& t = table();
    while (!t.poll_stop) {
        std::this_thread::sleep_for(100ms);
        // Drive 0 is never polled.
        for (int n = 1; n < t.drive_count && !t.poll_stop; ++n) {
            std::this_thread::sleep_for(1ms);
            auto& e = t.entries[n];
            if (e.status & kDiskStatusNotReady) continue;
            // A busy table is skipped for this round rather than waited on, so the poll never
            // holds up reads for long.
            if (!t.mutex.try_lock_for(100ms)) continue;
            if (e.handle && !e.handle->media_present()) e.status |= kDiskStatusNotReady;
            t.mutex.unlock();
            std::this_thread::sleep_for(100ms);
        }
    }
}

}  // namespace

void disk_table_set_diagnostics(platform::diagnostics_fn sink) { table().diagnostics = std::move(sink); }

int disk_table_init() {
    auto& t = table();
    int count = open_drives();
    t.poll_stop = false;
    // The thread starts once. After disk_table_shutdown has joined it, a later init starts a new
    // one.
    if (!t.poll_thread.joinable()) {
        try {
            t.poll_thread = std::thread(poll_media);
        } catch (const std::system_error&) {
            // When the thread cannot start, the table reports zero drives.
            count = 0;
        }
    }
    t.drive_count = count;
    return count;
}

int disk_table_rescan() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // Zero while reopening, so lock-free callers such as disk_status see no drives instead of
    // half-opened ones.
    t.drive_count = 0;
    const int count = open_drives();
    t.drive_count = count;
    return count;
}

void disk_table_shutdown() {
    auto& t = table();
    // The flag is set before the join. The loop checks it between sleeps, so shutdown can wait
    // about 100 ms.
    t.poll_stop = true;
    if (t.poll_thread.joinable()) t.poll_thread.join();
    std::lock_guard lock(t.mutex);
    t.drive_count = 0;
    for (auto& e : t.entries) {
        e.handle.reset();
        e.status = kDiskStatusNotReady;
    }
}

int disk_probe(int drive) {
    // The bound is kMaxDrives, not drive_count, because open_drives probes before the count is
    // set.
    if (drive < 0 || drive >= platform::kMaxDrives) return 0;
    auto& e = table().entries[drive];
    if (!e.handle || !e.handle->media_present()) {
        e.status = kDiskStatusNotReady;
        return 0;
    }
    const platform::disk_geometry_s g = e.handle->geometry();
    // Clamped to fit 16 bits. Sizes out of range are rejected just below anyway.
    e.sector_size = static_cast<uint16_t>(std::min<uint32_t>(g.bytes_per_sector, UINT16_MAX));
    e.sector_size_fixed = e.handle->sector_size_known();
    if (!disk_sector_size_supported(g.bytes_per_sector)) {
        e.sector_count = 0;
        e.status = kDiskStatusNotReady;
        return 0;
    }
    // The count rounds down: 4097 bytes at 512 gives 8 sectors.
    e.sector_count = e.handle->size() / e.sector_size;
    e.status = 0;
    return 1;
}

bool disk_sector_size_supported(uint32_t bytes) {
    // The size must be a power of two within the bounds. 4096 passes, while 3072 fails, since 3072
    // & 3071 is 2048.
    return bytes >= kDiskMinSectorBytes && bytes <= kDiskMaxSectorBytes &&
           (bytes & (bytes - 1)) == 0;
}

uint32_t disk_sector_size(int drive) {
    auto& t = table();
    if (drive < 0 || drive >= t.drive_count) return 0;
    return t.entries[drive].sector_size;
}

bool disk_sector_size_fixed(int drive) {
    auto& t = table();
    // An unknown drive reports a fixed size, so callers never try to change it.
    if (drive < 0 || drive >= t.drive_count) return true;
    return t.entries[drive].sector_size_fixed;
}

bool disk_use_sector_size(int drive, uint32_t bytes) {
    auto& t = table();
    if (drive < 0 || drive >= t.drive_count || !disk_sector_size_supported(bytes)) return false;
    // Waits up to 3 seconds for the table; a timeout answers false.
    std::unique_lock lock(t.mutex, 3000ms);
    if (!lock.owns_lock()) return false;
    auto& e = t.entries[drive];
    // Asking for the current size succeeds even on a drive whose size is fixed.
    if (e.sector_size == bytes) return true;
    if (e.sector_size_fixed || !e.handle) return false;
    e.sector_size = static_cast<uint16_t>(bytes);
    e.sector_count = e.handle->size() / bytes;
    return true;
}

uint8_t disk_prepare(int drive) {
    auto& t = table();
    std::unique_lock lock(t.mutex, 5000ms);
    if (!lock.owns_lock()) return kDiskStatusNotReady;
    if (drive < 0 || drive >= t.drive_count) return kDiskStatusNotReady;
    // A fresh probe can clear a not-ready flag that the poll thread set, once the media is back.
    disk_probe(drive);
    return t.entries[drive].status;
}

uint8_t disk_status(int drive) {
    auto& t = table();
    if (drive < 0 || drive >= t.drive_count) return kDiskStatusNotReady;
    return t.entries[drive].status;
}

int disk_read_sectors(int drive, void* destination, uint64_t first_sector, uint8_t count) {
    auto& t = table();
    if (drive < 0 || drive >= t.drive_count) return kDiskNotReady;
    auto& e = t.entries[drive];
    // Checked before locking, so a drive that is not ready fails at once without waiting on the
    // mutex.
    if (e.status & kDiskStatusNotReady) return kDiskNotReady;
    std::unique_lock lock(t.mutex, 3000ms);
    if (!lock.owns_lock()) return kDiskNotReady;
    if (count > kDiskMaxSectorsPerRead) return kDiskTooLarge;
    const size_t bytes = size_t{count} * e.sector_size;
    // Guards the multiplication below: the byte offset must fit in 64 bits.
    if (first_sector > UINT64_MAX / e.sector_size) return kDiskReadError;
    // A nonzero result from read_at counts as a read error.
    if (!e.handle || e.handle->read_at(first_sector * e.sector_size, t.bounce, bytes))
        return kDiskReadError;
    // Copied while the lock is still held, so no other read can overwrite the buffer first.
    std::memcpy(destination, t.bounce, bytes);
    return kDiskReadOk;
}

uint64_t disk_sector_count(int drive) {
    auto& t = table();
    if (drive < 0 || drive >= t.drive_count) return 0;
    return t.entries[drive].sector_count;
}

int disk_drive_count() { return table().drive_count; }

QString disk_path(int drive) {
    auto& t = table();
    // Locked because disk_table_rescan rewrites the names.
    std::lock_guard lock(t.mutex);
    if (drive < 0 || drive >= t.drive_count) return QString();
    return t.entries[drive].name;
}

int locate_volume_start(const QString& volume_path, int32_t* partition_number,
                        int32_t* drive_number, uint64_t* start_offset) {
    auto where = platform::catalog().locate(volume_path);
    // A path the catalog does not know gives -1, and the outputs are left untouched.
    if (!where) return -1;
    *partition_number = where->partition_number;
    *drive_number = where->disk_number;
    *start_offset = where->start_sector * 512;  // the catalog counts in 512-byte units
    return 0;
}

int map_volume(const QString& volume_path) {
    int32_t partition = 0, drive = 0;
    uint64_t start = 0;
    if (locate_volume_start(volume_path, &partition, &drive, &start) != 0) return -1;
    // Drive and partition are stored as 8-bit values next to the byte offset of the volume's
    // start.
    volume_map[0] = {static_cast<uint8_t>(drive), static_cast<uint8_t>(partition), start};
    return 0;
}
