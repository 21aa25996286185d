/*
 * Builds the global volume lists from the platform catalog. enumerate_volumes filters and
 * normalises the catalog's volumes into volume_info_list and fills in free space for unmounted
 * NTFS volumes. It then sorts them, and build_volume_list copies the ones with disk and partition
 * numbers into volume_list after an empty header element. volume_start_sector asks the catalog
 * again each time rather than caching offsets.
 */
#include "devices/volume_list.h"

#include <algorithm>

#include "ntfs/volume.h"

std::vector<platform::volume_info_s> volume_info_list;
std::vector<volume_item_s> volume_list;

namespace {

QString first_mount_path(const platform::volume_info_s& v) {
    return v.mount_paths.isEmpty() ? QString() : v.mount_paths.first();
}

// An NTFS volume that is not mounted has no free-space figure from the system; its
// $Bitmap tells.
void fill_ntfs_free_space(platform::volume_info_s* v) {
    // Mounted volumes keep the system's figure, and any nonzero figure is kept as it is.
    if (v->file_system != QLatin1String("NTFS") || !v->mount_paths.isEmpty() || v->free_bytes) return;
    platform::io_error error;
    auto device = platform::catalog().open(v->volume_name, platform::open_mode::read_only, &error);
    // When the volume cannot be opened or parsed, free_bytes stays 0 and no error is raised.
    if (!device) return;
    int result = 0;
    auto volume = ntfs::volume_c::open(std::move(device), &result);
    if (!volume) return;
    // Clamped so free space never exceeds the volume size.
    if (auto free = volume->free_bytes()) v->free_bytes = std::min(*free, v->total_bytes);
}

void build_volume_list() {
    volume_list.clear();
    volume_list.push_back(volume_item_s{});
    for (const auto& v : volume_info_list) {
        // Volumes marked -1 during enumeration stay in volume_info_list but never reach
        // volume_list.
        if (v.partition_number == -1 || v.disk_number == -1) continue;
        volume_list.push_back(volume_item_s{v.device_name, v.volume_name, v.label, v.file_system,
                                            v.path, v.total_bytes, v.free_bytes,
                                            v.partition_number, v.disk_number});
    }
}

}  // namespace

int enumerate_volumes() {
    volume_info_list.clear();
    volume_list.clear();
    auto& catalog = platform::catalog();
    auto all = catalog.volumes();
    if (!all) return -1;
    for (auto& v : *all) {
        // A volume needs a device name and a volume name ending in '/' to be listed at all.
        if (v.device_name.isEmpty() || !v.volume_name.endsWith(u'/')) continue;
        if (v.type == platform::drive_type::cdrom || v.type == platform::drive_type::remote) continue;
        // Types other than fixed and removable lose their disk and partition numbers, which keeps
        // them out of volume_list.
        if (v.type != platform::drive_type::fixed && v.type != platform::drive_type::removable) {
            v.partition_number = -1;
            v.disk_number = -1;
        }
        // Only fixed volumes are checked for read permission; removable ones are always kept.
        if (v.type == platform::drive_type::fixed && !catalog.may_read(v)) continue;
        // A volume with no path falls back to its device node, so path is never empty after this.
        if (v.path.isEmpty()) v.path = v.device_name;
        fill_ntfs_free_space(&v);
        volume_info_list.push_back(std::move(v));
    }
    // By first mount path, compared as UTF-16 code units (unmounted volumes compare as
    // the empty text); ties keep the catalog's disk and partition order.
    std::stable_sort(volume_info_list.begin(), volume_info_list.end(),
                     [](const platform::volume_info_s& a, const platform::volume_info_s& b) {
                         const QString pa = first_mount_path(a), pb = first_mount_path(b);
                         // Comparing UTF-16 units avoids locale ordering. "/" sorts before
                         // "/home", and unmounted volumes come first.
                         if (pa != pb) return std::lexicographical_compare(
                             pa.utf16(), pa.utf16() + pa.size(), pb.utf16(), pb.utf16() + pb.size());
                         if (a.disk_number != b.disk_number) return a.disk_number < b.disk_number;
                         return a.partition_number < b.partition_number;
                     });
    build_volume_list();
    return 0;
}

uint64_t volume_start_sector(const volume_item_s& volume) {
    auto v = platform::catalog().find_volume(volume.disk_number, volume.partition_number);
    // The byte offset becomes 512-byte sectors: an offset of 1048576 gives sector 2048.
    return v ? v->start_offset / 512 : 0;
}
