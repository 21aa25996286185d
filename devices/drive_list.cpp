#include "devices/drive_list.h"

#include "platform/catalog.h"

std::vector<drive_item_s> drive_list;

int enumerate_physical_drives() {
    drive_list.clear();
    drive_list.push_back(drive_item_s{});
    for (int n = 0; n < platform::kMaxDrives; ++n) {
        // A drive that is missing or answers no geometry ends the list: later numbers
        // are not probed.
        auto info = platform::catalog().drive(n);
        if (!info) break;
        drive_item_s item;
        item.path = info->path;
        // The true capacity; the geometry's whole-cylinder product would hide up to
        // 8 MB at the end of the disk from the partition search.
        item.size = info->size;
        item.geometry = std::make_shared<const platform::disk_geometry_s>(info->geometry);
        drive_list.push_back(std::move(item));
    }
    return 0;
}
