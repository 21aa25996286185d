#pragma once
// The master boot record the partition repair writes: our boot program, the disk
// signature kept from the old sector, and a table of the partitions found.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <QString>

#include "ondisk/mbr.h"
#include "partition/partition_item.h"
#include "platform/device.h"

namespace partition {


// The boot program (mbr_boot.asm): relocates to 0000:0600, loads the active partition's
// first sector to 0000:7C00 and starts it, or shows "Invalid partition table", "Error
// loading operating system" or "Missing operating system".
extern const std::array<uint8_t, ondisk::mbr::boot_code.size> mbr_boot_code;

// Cylinder/head/sector bytes of a table entry for sector `lba` (its low 32 bits) under
// `geometry`. Cylinders of 1024 and more keep only their low ten bits.
struct chs_s {
    uint8_t head = 0;
    uint8_t sector = 0;    // sector number in bits 0-5, cylinder bits 8-9 in bits 6-7
    uint8_t cylinder = 0;  // cylinder bits 0-7
};
chs_s to_chs(uint64_t lba, const platform::disk_geometry_s& geometry);

// Builds the new sector 0 from the old one and the partitions found (the first four, in
// order, the first active). Returns false, with `error` naming the problem, when the list
// is empty or a partition's start or sector count does not fit 32 bits.
bool build_mbr(std::span<const uint8_t> old_sector, const std::vector<partition_item_s>& partitions,
               const platform::disk_geometry_s& geometry, std::array<uint8_t, 512>* sector,
               QString* error);

}  // namespace partition
