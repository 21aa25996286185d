/*
 * Mounts FAT12/16/32 volumes registered per logical drive and reads from them. Mounting parses and
 * checks the boot sector through the volume's one-sector window, which fat_get_entry then reuses
 * to cache allocation-table sectors; `window_sector` 0 means the window holds nothing usable.
 * cluster_to_sector maps cluster numbers onto absolute drive sectors. fat_read_file and
 * fat_file_extents both step from cluster to cluster by chain, by number or by the next free
 * cluster. fat_free_map takes one pass over the table to answer which clusters are free. A volume
 * must be registered and then mounted by fat_mount_for_path before any read, and objects made
 * under an older mount id are refused.
 */
#include "fat/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "fat/disk_table.h"
#include "ondisk/fat.h"

namespace {

// Cluster numbers are 28 bits on FAT32; more clusters than that is no real volume.
constexpr uint32_t kMaxClusters = 0x0FFFFFF5 - 2;
// One disk read moves at most this many sectors (the disk table's bounce buffer).
constexpr uint32_t kMaxSectorsPerRead = kDiskMaxSectorsPerRead;

// Holds the caller's volume pointers, one slot per logical drive; null means nothing is registered
// there.
fat_volume_s* registry[kFatLogicalDrives] = {};
// Each successful mount takes the next value, so files and cursors made under an earlier mount
// fail their mount-id check.
uint16_t mount_counter = 0;

// Maps the disk table's answer onto reader codes: not-ready stays distinct, and every other
// failure becomes kFatDiskError.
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
    // Both volumes are marked unmounted, so the next fat_mount_for_path mounts the new one from
    // scratch and objects tied to the old one fail the type check.
    if (registry[logical_drive]) registry[logical_drive]->type = kFatTypeNone;
    if (volume) volume->type = kFatTypeNone;
    registry[logical_drive] = volume;
    return kFatOk;
}

int check_boot_sector(fat_volume_s* volume, uint64_t sector) {
    volume->window_sector = 0;  // the window no longer holds what it recorded
    // Code 3 lets the mount tell an unreadable sector (disk error) from readable sectors that hold
    // no FAT.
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
    // Only a single digit is taken: "3:\dir" selects logical drive 3 and leaves "\dir"; with no
    // prefix the drive is 0.
    if (path->size() >= 2 && (*path)[0] >= u'0' && (*path)[0] <= u'9' && (*path)[1] == u':') {
        logical = (*path)[0] - u'0';
        path->remove_prefix(2);
    }
    if (logical >= kFatLogicalDrives) return kFatInvalidDrive;
    fat_volume_s* volume = registry[logical];
    if (!volume) return kFatNotEnabled;
    *out = volume;

    const volume_map_entry_s& map = volume_map[logical];
    // Already mounted and the drive still answers: nothing is reread. Otherwise the type is reset
    // first, so any failure below leaves the volume unmounted.
    if (volume->type != kFatTypeNone && drive_ready(volume)) return kFatOk;

    volume->type = kFatTypeNone;
    volume->drive = map.drive;
    volume->boot_sector_bytes = 0;
    const bool ready = (disk_prepare(volume->drive) & kDiskStatusNotReady) == 0;
    // Read even when the drive is not ready, so an unsupported sector size can be reported instead
    // of plain not-ready.
    volume->sector_bytes = static_cast<uint16_t>(disk_sector_size(volume->drive));
    if (!ready) {
        // A drive that answers but in sectors we cannot serve is not "not ready".
        const uint32_t size = volume->sector_bytes;
        if (size != 0 && !disk_sector_size_supported(size)) return kFatSectorSizeUnsupported;
        return kFatNotReady;
    }

    // A partitioned drive: sector 0 is the partition table, the volume starts where the
    // map says. A drive that is the volume itself has its boot sector at 0.
    uint64_t start = 0;  // bytes
    int check = check_boot_sector(volume, 0);
    // The map's offset is tried when the map names a partition and sector 0 could be read, or when
    // sector 0 is a boot record without "FAT". For example, an offset of 1048576 with 512-byte
    // sectors gives sector 2048. An unpartitioned drive whose sector 0 lacks 0x55AA ends as no
    // file system.
    if ((map.partition != 0 && check != 3) || check == 1) {
        start = map.start_offset;
        // The partition must start on a whole sector, or base and the later sector numbers could
        // not be expressed.
        if (start % volume->sector_bytes != 0) return kFatNoFileSystem;
        check = check_boot_sector(volume, start / volume->sector_bytes);
    }
    if (check == 3) return kFatDiskError;
    if (check != 0) return kFatNoFileSystem;

    const auto stated = ondisk::get(ondisk::bytes_view(volume->window), ondisk::fat_boot::bytes_per_sector);
    volume->boot_sector_bytes = stated;
    // Example: an image read as 512-byte sectors whose boot sector says 4096 switches to 4096 if
    // the disk table allows it and the start divides by 4096. Any nonzero answer from the re-read
    // is reported as a disk error.
    if (stated != volume->sector_bytes) {
        // An image file takes the boot sector's word; a device's own sector size stands.
        if (!disk_sector_size_supported(stated)) return kFatSectorSizeUnsupported;
        if (disk_sector_size_fixed(volume->drive) || start % stated != 0 ||
            !disk_use_sector_size(volume->drive, stated))
            return kFatSectorSizeMismatch;
        volume->sector_bytes = stated;
        // Read again in the new unit so the window holds the whole boot sector.
        if (check_boot_sector(volume, start / stated) != 0) return kFatDiskError;
    }
    // Counted in the final sector size, so it stays right after a switch of size.
    const uint64_t base = start / volume->sector_bytes;
    const uint32_t sector_bytes = volume->sector_bytes;

    // The reader's own rules on top of the layout: the drive's sector size, one or two
    // tables, a root area of whole sectors.
    const auto boot = ondisk::parse_fat_boot_sector(ondisk::bytes_view(volume->window));
    if (!boot || boot->bytes_per_sector != sector_bytes) return kFatNoFileSystem;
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

    // Valid cluster numbers are 2..limit-1. For example, 65524 clusters give a limit of 65526.
    const uint32_t limit = static_cast<uint32_t>(clusters + 2);
    volume->fat_start = base + g.reserved_sectors;
    if (type == kFatType32) {
        if (root_entries != 0) return kFatNoFileSystem;
        volume->root_start = boot->root_cluster;
    } else {
        if (root_entries == 0) return kFatNoFileSystem;
        // The FAT12/16 root area follows every table copy. Example: base 0, 1 reserved sector, 9
        // sectors per table and 2 copies put it at sector 19.
        volume->root_start = volume->fat_start + uint64_t{fat_size} * copies;
    }
    const uint64_t table_bytes = ondisk::fat_table_bytes(g.width, limit);
    // The tables must hold an entry for every cluster below limit. Example: FAT16 with limit 65526
    // needs 131052 bytes, which is 256 sectors of 512 bytes after rounding up.
    if (fat_size < (table_bytes + sector_bytes - 1) / sector_bytes) return kFatNoFileSystem;

    volume->sectors_per_cluster = static_cast<uint8_t>(g.sectors_per_cluster);
    volume->fat_copies = copies;
    volume->root_entries = root_entries;
    volume->fat_size = fat_size;
    volume->cluster_limit = limit;
    volume->data_start = base + system;
    volume->mount_id = ++mount_counter;
    volume->window_sector = 0;
    // The type is set last, so the volume counts as mounted only once every field above is filled.
    volume->type = type;
    return kFatOk;
}

int fat_load_window(fat_volume_s* volume, uint64_t sector) {
    // Sector 0 doubles as the "empty window" mark, so it is never loaded here. A failed read
    // clears the mark so the next call reads again.
    if (sector == 0 || sector == volume->window_sector) return kFatOk;
    if (read_sectors(volume->drive, volume->window, sector, 1) != kFatOk) {
        volume->window_sector = 0;
        return kFatDiskError;
    }
    volume->window_sector = sector;
    return kFatOk;
}

uint32_t fat_get_entry(fat_volume_s* volume, uint32_t cluster) {
    // Returning 1 for an out-of-range cluster makes callers that reject links below 2 treat it
    // like a reserved link.
    if (cluster < 2 || cluster >= volume->cluster_limit) return 1;
    const uint32_t bps = volume->sector_bytes;
    const ondisk::bytes_view window(volume->window, bps);
    switch (volume->type) {
        case kFatType12: {
            // 12-bit entries: one may straddle two sectors.
            const uint64_t offset = uint64_t{cluster} + cluster / 2;
            if (fat_load_window(volume, volume->fat_start + offset / bps))
                return kFatEntryReadError;
            uint8_t pair[2];
            // Copied out before the second load can replace the window's contents.
            pair[0] = volume->window[offset % bps];
            if (fat_load_window(volume, volume->fat_start + (offset + 1) / bps))
                return kFatEntryReadError;
            pair[1] = volume->window[(offset + 1) % bps];
            const uint32_t value = ondisk::unchecked::le16(pair);
            return (cluster & 1) ? value >> 4 : value & 0xFFF;
        }
        case kFatType16: {
            const uint64_t offset = uint64_t{cluster} * 2;
            if (fat_load_window(volume, volume->fat_start + offset / bps)) return kFatEntryReadError;
            return ondisk::le16(window, offset % bps);
        }
        case kFatType32: {
            const uint64_t offset = uint64_t{cluster} * 4;
            if (fat_load_window(volume, volume->fat_start + offset / bps)) return kFatEntryReadError;
            // The top four bits of a FAT32 entry are not part of the link, so they are masked off.
            return ondisk::le32(window, offset % bps) & 0x0FFFFFFF;
        }
        default:
            return 1;
    }
}

uint64_t cluster_to_sector(const fat_volume_s* volume, uint32_t cluster) {
    const uint32_t index = cluster - 2;  // wraps for 0 and 1, which then fail the test
    // The limit test covers an unmounted volume (limit 0), where limit − 2 would wrap. Example:
    // data_start 500, 4 sectors per cluster and cluster 10 give 500 + 8×4 = 532.
    if (volume->cluster_limit < 2 || index >= volume->cluster_limit - 2) return 0;
    return uint64_t{index} * volume->sectors_per_cluster + volume->data_start;
}

namespace {

// The first cluster after `cluster` that the allocation table shows free; 0 when there
// is none before the end of the volume, kFatEntryReadError after a failed read.
uint32_t next_free_cluster(fat_volume_s* volume, uint32_t cluster) {
    // One entry read per cluster. Neighbouring entries mostly share the window's cached sector.
    for (uint32_t c = cluster + 1; c < volume->cluster_limit; ++c) {
        const uint32_t value = fat_get_entry(volume, c);
        if (value == kFatEntryReadError) return value;
        if (value == 0) return c;
    }
    return 0;
}

// How many clusters from `cluster` on (at most `wanted`) follow each other without a
// gap, in the given order. The current cluster counts as the first.
uint64_t run_length(fat_volume_s* volume, uint32_t cluster, uint64_t wanted,
                    fat_read_order order) {
    if (order == fat_read_order::contiguous)
        return std::min<uint64_t>(wanted, uint64_t{volume->cluster_limit} - cluster);
    uint64_t run = 1;
    // Consecutive free clusters are exactly the ones next_free_cluster would return next, so they
    // can be read in one run. In chain order the run stays 1, since each link is read only when
    // the cluster is reached.
    if (order == fat_read_order::free_clusters) {
        while (run < wanted && cluster + run < volume->cluster_limit &&
               fat_get_entry(volume, static_cast<uint32_t>(cluster + run)) == 0)
            ++run;
    }
    return run;
}

}  // namespace

int fat_read_file(fat_file_s* file, void* destination, uint32_t count, uint32_t* bytes_read,
                  fat_read_order order) {
    *bytes_read = 0;
    fat_volume_s* volume = file->volume;
    if (!volume || volume->type == kFatTypeNone || volume->mount_id != file->mount_id)
        return kFatInvalidObject;
    if (!drive_ready(volume)) return kFatNotReady;
    // The failed flag is sticky: after any failure every later read returns kFatInternal.
    if (file->mode & kFatFileFailed) return kFatInternal;
    if (!(file->mode & kFatFileRead)) return kFatNotOpened;

    auto fail = [file](int code) {
        file->mode |= kFatFileFailed;
        return code;
    };
    // A position past the size reads nothing and is not an error.
    if (file->position > file->size) return kFatOk;
    count = std::min(count, file->size - file->position);
    auto* out = static_cast<uint8_t*>(destination);
    const uint32_t spc = volume->sectors_per_cluster;
    const uint32_t bps = volume->sector_bytes;

    while (count > 0) {
        const uint32_t in_sector = file->position % bps;
        if (in_sector == 0) {
            // Relies on a power-of-two cluster size. Example: 512-byte sectors, 8 per cluster and
            // position 20480 give sector 40, and 40 & 7 = 0 starts a new cluster.
            const uint32_t sector_in_cluster = (file->position / bps) & (spc - 1);
            if (sector_in_cluster == 0) {
                uint32_t next;
                // Only position 0 starts from start_cluster. Any other position steps from
                // current_cluster, which must belong to the previous position.
                if (file->position == 0)
                    next = file->start_cluster;
                else if (order == fat_read_order::contiguous)
                    next = file->current_cluster + 1;
                else if (order == fat_read_order::free_clusters)
                    next = next_free_cluster(volume, file->current_cluster);
                else
                    next = fat_get_entry(volume, file->current_cluster);
                if (next == kFatEntryReadError) return fail(kFatDiskError);
                // A free (0) or reserved (1) link, an out-of-range answer, or no free cluster left
                // ends the read. A link at or above cluster_limit passes here but fails
                // cluster_to_sector below.
                if (next < 2) return fail(kFatInternal);
                file->current_cluster = next;
            }
            const uint64_t first = cluster_to_sector(volume, file->current_cluster);
            if (first == 0) return fail(kFatInternal);
            file->data_sector = first + sector_in_cluster;

            if (count >= bps) {
                // Whole sectors go straight to the caller, as many per disk read as the
                // cluster allows; without a chain to follow the run may go on into the
                // clusters that follow, as long as the read order would take them next.
                uint32_t sectors = count / bps;
                const uint64_t wanted_clusters =
                    (uint64_t{sector_in_cluster} + sectors + spc - 1) / spc;
                // Example: 512-byte sectors, 4 per cluster, sector_in_cluster 1 and count 5000
                // give 9 sectors over 3 clusters. In chain order room is 4−1 = 3, so 3 sectors are
                // read. In contiguous order room is 12−1 = 11, so all 9 are read.
                const uint64_t room =
                    run_length(volume, file->current_cluster,
                               std::min<uint64_t>(wanted_clusters, kMaxSectorsPerRead),
                               order) *
                        spc -
                    sector_in_cluster;
                sectors = static_cast<uint32_t>(
                    std::min<uint64_t>({sectors, room, uint64_t{kMaxSectorsPerRead}}));
                if (read_sectors(volume->drive, out, file->data_sector, sectors) != kFatOk) {
                    // Keep what can be read: the sectors before the bad one still count.
                    uint32_t good = 0;
                    // The sectors are retried one at a time. If each succeeds alone, the read
                    // carries on as if the batch had worked. Otherwise only the leading good
                    // sectors count toward position and bytes_read.
                    while (good < sectors &&
                           read_sectors(volume->drive, out + good * bps,
                                        file->data_sector + good, 1) == kFatOk)
                        ++good;
                    if (good < sectors) {
                        file->position += good * bps;
                        *bytes_read += good * bps;
                        return fail(kFatDiskError);
                    }
                }
                const uint32_t bytes = sectors * bps;
                // The cluster of the last sector read is the current one now.
                file->current_cluster += (sector_in_cluster + sectors - 1) / spc;
                // Points at the last sector read. Position now lies on a sector boundary, so the
                // next pass recomputes it.
                file->data_sector += sectors - 1;
                file->position += bytes;
                out += bytes;
                count -= bytes;
                *bytes_read += bytes;
                continue;
            }
        }
        // Keeping the cached sector lets several small reads within one sector cost one disk read.
        // The bulk path above never touches this buffer.
        if (file->cached_sector != file->data_sector) {
            if (read_sectors(volume->drive, file->buffer, file->data_sector, 1) != kFatOk) {
                file->cached_sector = 0;
                return fail(kFatDiskError);
            }
            file->cached_sector = file->data_sector;
        }
        // Example: in_sector 100, 512-byte sectors and count 1000 copy 412 bytes, which ends this
        // sector.
        const uint32_t bytes = std::min(bps - in_sector, count);
        std::memcpy(out, file->buffer + in_sector, bytes);
        file->position += bytes;
        out += bytes;
        count -= bytes;
        *bytes_read += bytes;
    }
    return kFatOk;
}

int fat_file_extents(fat_volume_s* volume, uint32_t start_cluster, uint32_t size,
                     fat_read_order order, std::vector<fat_extent_s>* out) {
    out->clear();
    if (!volume || volume->type == kFatTypeNone) return kFatInvalidObject;
    const uint64_t cluster_bytes = uint64_t{volume->sectors_per_cluster} * volume->sector_bytes;
    uint64_t left = size;
    uint32_t cluster = start_cluster;
    // A chain that loops back on itself would never end; a file has no more clusters
    // than the volume.
    for (uint32_t steps = 0; left > 0; ++steps) {
        const uint64_t sector = cluster_to_sector(volume, cluster);
        // Stops a chain that loops back on itself: no file has more clusters than the volume.
        if (sector == 0 || steps >= volume->cluster_limit) return kFatInternal;
        const uint64_t bytes = std::min(left, cluster_bytes);
        // Compared as byte addresses, so a cluster whose first sector follows right after the last
        // extent is merged into it. With one sector per cluster, clusters 5, 6 and 7 form a single
        // extent.
        if (!out->empty() && out->back().sector * volume->sector_bytes + out->back().bytes ==
                                 sector * volume->sector_bytes)
            out->back().bytes += bytes;
        else
            out->push_back({sector, bytes});
        left -= bytes;
        if (left == 0) break;
        uint32_t next;
        if (order == fat_read_order::contiguous)
            next = cluster + 1;
        else if (order == fat_read_order::free_clusters)
            next = next_free_cluster(volume, cluster);
        else
            next = fat_get_entry(volume, cluster);
        if (next == kFatEntryReadError) return kFatDiskError;
        if (next < 2) return kFatInternal;
        cluster = next;
    }
    return kFatOk;
}

int fat_free_map::build(fat_volume_s* volume) {
    limit_ = volume->cluster_limit;
    cluster_bytes_ = uint32_t{volume->sectors_per_cluster} * volume->sector_bytes;
    const size_t words = (size_t{limit_} + 63) / 64;
    // One bit per cluster number, rounded up to whole 64-bit words. Clusters 0 and 1 are never
    // marked free.
    bits_.assign(words, 0);
    prefix_.assign(words + 1, 0);
    for (uint32_t c = 2; c < limit_; ++c) {
        const uint32_t value = fat_get_entry(volume, c);
        if (value == kFatEntryReadError) return kFatDiskError;
        if (value == 0) bits_[c / 64] |= uint64_t{1} << (c % 64);
    }
    for (size_t w = 0; w < words; ++w)
        prefix_[w + 1] = prefix_[w] + static_cast<uint32_t>(std::popcount(bits_[w]));
    return kFatOk;
}

bool fat_free_map::is_free(uint32_t cluster) const {
    return cluster < limit_ && (bits_[cluster / 64] >> (cluster % 64)) & 1;
}

uint32_t fat_free_map::free_before(uint32_t cluster) const {
    cluster = std::min(cluster, limit_);
    // Example: cluster 130 gives prefix_[2] plus the free bits 128 and 129 of word 2.
    const uint64_t below = (uint64_t{1} << (cluster % 64)) - 1;
    const uint32_t partial =
        cluster % 64 ? static_cast<uint32_t>(std::popcount(bits_[cluster / 64] & below)) : 0;
    return prefix_[cluster / 64] + partial;
}

uint32_t fat_free_map::clusters_in_use(uint32_t start, uint32_t size) const {
    if (cluster_bytes_ == 0 || size == 0) return 0;
    // Example: 4096-byte clusters and 10000 bytes give 3 clusters.
    const uint64_t needed = (uint64_t{size} + cluster_bytes_ - 1) / cluster_bytes_;
    // A start outside the volume counts every cluster as in use.
    if (start < 2 || start >= limit_) return static_cast<uint32_t>(needed);
    // Clipped to the volume's end, so clusters the file would need past it are left out of the
    // free count and thus count as in use.
    const uint64_t end = std::min<uint64_t>(uint64_t{start} + needed, limit_);
    // Example: start 100 needing 3 clusters with 101 and 102 free gives free_here 2 and returns 1.
    const uint64_t free_here = free_before(static_cast<uint32_t>(end)) - free_before(start);
    return static_cast<uint32_t>(needed - free_here);
}
