#include "fat/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "fat/disk_table.h"
#include "ondisk/fat.h"

namespace {

// Cluster numbers are 28 bits on FAT32; more clusters than that is no real volume.
constexpr uint32_t kMaxClusters = 0x0FFFFFF5 - 2;
// One disk read moves at most this many sectors (the disk table's bounce buffer).
constexpr uint32_t kMaxSectorsPerRead = kBounceBufferBytes / kFatSectorBytes;

fat_volume_s* registry[kFatLogicalDrives] = {};
uint16_t mount_counter = 0;

int read_sectors(uint8_t drive, void* destination, uint64_t sector, uint32_t count) {
    const int r = disk_read_sectors(drive, destination, sector, static_cast<uint8_t>(count));
    if (r == kDiskReadOk) return kFatOk;
    return r == kDiskNotReady ? kFatNotReady : kFatDiskError;
}

bool drive_ready(const fat_volume_s* volume) {
    return (disk_status(volume->drive) & kDiskStatusNotReady) == 0;
}

}  // namespace

fat_volume_s* fat_registered_volume(int logical_drive) {
    if (logical_drive < 0 || logical_drive >= kFatLogicalDrives) return nullptr;
    return registry[logical_drive];
}

int fat_register_volume(int logical_drive, fat_volume_s* volume) {
    if (logical_drive < 0 || logical_drive >= kFatLogicalDrives) return kFatInvalidDrive;
    if (registry[logical_drive]) registry[logical_drive]->type = kFatTypeNone;
    if (volume) volume->type = kFatTypeNone;
    registry[logical_drive] = volume;
    return kFatOk;
}

int check_boot_sector(fat_volume_s* volume, uint64_t sector) {
    volume->window_sector = 0;  // the window no longer holds what it recorded
    if (read_sectors(volume->drive, volume->window, sector, 1) != kFatOk) return 3;
    const ondisk::bytes_view w(volume->window);
    if (!ondisk::has_boot_signature(w)) return 2;
    if (ondisk::starts_with(w, ondisk::fat_boot::fs_type_16, "FAT") ||
        ondisk::starts_with(w, ondisk::fat_boot::fs_type_32, "FAT"))
        return 0;
    return 1;
}

int fat_mount_for_path(std::u16string_view* path, fat_volume_s** out) {
    *out = nullptr;
    int logical = 0;
    if (path->size() >= 2 && (*path)[0] >= u'0' && (*path)[0] <= u'9' && (*path)[1] == u':') {
        logical = (*path)[0] - u'0';
        path->remove_prefix(2);
    }
    if (logical >= kFatLogicalDrives) return kFatInvalidDrive;
    fat_volume_s* volume = registry[logical];
    if (!volume) return kFatNotEnabled;
    *out = volume;

    const volume_map_entry_s& map = volume_map[logical];
    if (volume->type != kFatTypeNone && drive_ready(volume)) return kFatOk;

    volume->type = kFatTypeNone;
    volume->drive = map.drive;
    if (disk_prepare(volume->drive) & kDiskStatusNotReady) return kFatNotReady;

    // A partitioned drive: sector 0 is the partition table, the volume starts where the
    // map says. A drive that is the volume itself has its boot sector at 0.
    uint64_t base = 0;
    int check = check_boot_sector(volume, 0);
    if ((map.partition != 0 && check != 3) || check == 1) {
        base = map.start_sector;
        check = check_boot_sector(volume, base);
    }
    if (check == 3) return kFatDiskError;
    if (check != 0) return kFatNoFileSystem;

    // The reader's own rules on top of the layout: 512-byte sectors, one or two tables,
    // a root area of whole sectors.
    const auto boot = ondisk::parse_fat_boot_sector(ondisk::bytes_view(volume->window));
    if (!boot || boot->bytes_per_sector != kFatSectorBytes) return kFatNoFileSystem;
    if (boot->fat_count != 1 && boot->fat_count != 2) return kFatNoFileSystem;
    if (boot->root_entries % 16 != 0) return kFatNoFileSystem;
    const auto layout = ondisk::fat_geometry(*boot);
    if (!layout.ok()) return kFatNoFileSystem;
    const ondisk::fat_geometry_s& g = layout.geometry;
    const uint64_t clusters = g.cluster_count;
    if (clusters > kMaxClusters) return kFatNoFileSystem;
    const uint32_t fat_size = g.fat_sectors;
    const uint8_t copies = boot->fat_count;
    const uint16_t root_entries = boot->root_entries;
    const uint64_t system = g.first_data_sector;

    const uint8_t type = g.width == ondisk::fat_width::fat12   ? kFatType12
                         : g.width == ondisk::fat_width::fat16 ? kFatType16
                                                               : kFatType32;

    const uint32_t limit = static_cast<uint32_t>(clusters + 2);
    volume->fat_start = base + g.reserved_sectors;
    if (type == kFatType32) {
        if (root_entries != 0) return kFatNoFileSystem;
        volume->root_start = boot->root_cluster;
    } else {
        if (root_entries == 0) return kFatNoFileSystem;
        volume->root_start = volume->fat_start + uint64_t{fat_size} * copies;
    }
    const uint64_t table_bytes = ondisk::fat_table_bytes(g.width, limit);
    if (fat_size < (table_bytes + kFatSectorBytes - 1) / kFatSectorBytes) return kFatNoFileSystem;

    volume->sectors_per_cluster = static_cast<uint8_t>(g.sectors_per_cluster);
    volume->fat_copies = copies;
    volume->root_entries = root_entries;
    volume->fat_size = fat_size;
    volume->cluster_limit = limit;
    volume->data_start = base + system;
    volume->mount_id = ++mount_counter;
    volume->window_sector = 0;
    volume->type = type;
    return kFatOk;
}

int fat_load_window(fat_volume_s* volume, uint64_t sector) {
    if (sector == 0 || sector == volume->window_sector) return kFatOk;
    if (read_sectors(volume->drive, volume->window, sector, 1) != kFatOk) {
        volume->window_sector = 0;
        return kFatDiskError;
    }
    volume->window_sector = sector;
    return kFatOk;
}

uint32_t fat_get_entry(fat_volume_s* volume, uint32_t cluster) {
    if (cluster < 2 || cluster >= volume->cluster_limit) return 1;
    switch (volume->type) {
        case kFatType12: {
            // 12-bit entries: one may straddle two sectors.
            const uint64_t offset = uint64_t{cluster} + cluster / 2;
            if (fat_load_window(volume, volume->fat_start + offset / kFatSectorBytes))
                return kFatEntryReadError;
            const uint8_t low = volume->window[offset % kFatSectorBytes];
            if (fat_load_window(volume, volume->fat_start + (offset + 1) / kFatSectorBytes))
                return kFatEntryReadError;
            const uint8_t high = volume->window[(offset + 1) % kFatSectorBytes];
            const uint32_t value = low | (uint32_t{high} << 8);
            return (cluster & 1) ? value >> 4 : value & 0xFFF;
        }
        case kFatType16:
            if (fat_load_window(volume, volume->fat_start + cluster / 256))
                return kFatEntryReadError;
            return ondisk::le16(ondisk::bytes_view(volume->window), (uint64_t{cluster} * 2) % kFatSectorBytes);
        case kFatType32:
            if (fat_load_window(volume, volume->fat_start + cluster / 128))
                return kFatEntryReadError;
            return ondisk::le32(ondisk::bytes_view(volume->window), (uint64_t{cluster} * 4) % kFatSectorBytes) &
                   0x0FFFFFFF;
        default:
            return 1;
    }
}

uint64_t cluster_to_sector(const fat_volume_s* volume, uint32_t cluster) {
    const uint32_t index = cluster - 2;  // wraps for 0 and 1, which then fail the test
    if (volume->cluster_limit < 2 || index >= volume->cluster_limit - 2) return 0;
    return uint64_t{index} * volume->sectors_per_cluster + volume->data_start;
}

int fat_read_file(fat_file_s* file, void* destination, uint32_t count, uint32_t* bytes_read,
                  bool contiguous) {
    *bytes_read = 0;
    fat_volume_s* volume = file->volume;
    if (!volume || volume->type == kFatTypeNone || volume->mount_id != file->mount_id)
        return kFatInvalidObject;
    if (!drive_ready(volume)) return kFatNotReady;
    if (file->mode & kFatFileFailed) return kFatInternal;
    if (!(file->mode & kFatFileRead)) return kFatNotOpened;

    auto fail = [file](int code) {
        file->mode |= kFatFileFailed;
        return code;
    };
    if (file->position > file->size) return kFatOk;
    count = std::min(count, file->size - file->position);
    auto* out = static_cast<uint8_t*>(destination);
    const uint32_t spc = volume->sectors_per_cluster;

    while (count > 0) {
        const uint32_t in_sector = file->position % kFatSectorBytes;
        if (in_sector == 0) {
            const uint32_t sector_in_cluster = (file->position / kFatSectorBytes) & (spc - 1);
            if (sector_in_cluster == 0) {
                uint32_t next;
                if (file->position == 0)
                    next = file->start_cluster;
                else if (contiguous)
                    next = file->current_cluster + 1;
                else
                    next = fat_get_entry(volume, file->current_cluster);
                if (next == kFatEntryReadError) return fail(kFatDiskError);
                if (next < 2) return fail(kFatInternal);
                file->current_cluster = next;
            }
            const uint64_t first = cluster_to_sector(volume, file->current_cluster);
            if (first == 0) return fail(kFatInternal);
            file->data_sector = first + sector_in_cluster;

            if (count >= kFatSectorBytes) {
                // Whole sectors go straight to the caller, as many per disk read as the
                // cluster allows; in contiguous mode the run may go on into the clusters
                // that follow, up to the end of the volume.
                uint32_t sectors = count / kFatSectorBytes;
                uint64_t room = spc - sector_in_cluster;
                if (contiguous)
                    room += uint64_t{volume->cluster_limit - 1 - file->current_cluster} * spc;
                sectors = static_cast<uint32_t>(
                    std::min<uint64_t>({sectors, room, uint64_t{kMaxSectorsPerRead}}));
                if (read_sectors(volume->drive, out, file->data_sector, sectors) != kFatOk) {
                    // Keep what can be read: the sectors before the bad one still count.
                    uint32_t good = 0;
                    while (good < sectors &&
                           read_sectors(volume->drive, out + good * kFatSectorBytes,
                                        file->data_sector + good, 1) == kFatOk)
                        ++good;
                    if (good < sectors) {
                        file->position += good * kFatSectorBytes;
                        *bytes_read += good * kFatSectorBytes;
                        return fail(kFatDiskError);
                    }
                }
                const uint32_t bytes = sectors * kFatSectorBytes;
                // The cluster of the last sector read is the current one now.
                file->current_cluster += (sector_in_cluster + sectors - 1) / spc;
                file->data_sector += sectors - 1;
                file->position += bytes;
                out += bytes;
                count -= bytes;
                *bytes_read += bytes;
                continue;
            }
        }
        if (file->cached_sector != file->data_sector) {
            if (read_sectors(volume->drive, file->buffer, file->data_sector, 1) != kFatOk) {
                file->cached_sector = 0;
                return fail(kFatDiskError);
            }
            file->cached_sector = file->data_sector;
        }
        const uint32_t bytes = std::min(kFatSectorBytes - in_sector, count);
        std::memcpy(out, file->buffer + in_sector, bytes);
        file->position += bytes;
        out += bytes;
        count -= bytes;
        *bytes_read += bytes;
    }
    return kFatOk;
}
