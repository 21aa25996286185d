#include "partition/mbr.h"

#include <algorithm>
#include <limits>

namespace partition {
namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

QString describe(size_t index, const partition_item_s& p) {
    return QStringLiteral("partition %1 (%2, sectors %3-%4)")
        .arg(index + 1)
        .arg(p.file_system)
        .arg(p.start_sector)
        .arg(p.end_sector);
}

}  // namespace

chs_s to_chs(uint64_t lba, const platform::disk_geometry_s& geometry) {
    uint64_t heads = geometry.tracks_per_cylinder;
    uint64_t sectors = geometry.sectors_per_track;
    // A geometry the entry bytes cannot express (or none at all) gets the usual
    // translation of 255 heads and 63 sectors per track.
    if (heads == 0 || heads > 255 || sectors == 0 || sectors > 63) {
        heads = 255;
        sectors = 63;
    }
    const uint64_t v = lba & kMax32;
    const uint64_t sector = v % sectors + 1;
    const uint64_t head = v / sectors % heads;
    const uint64_t cylinder = v / sectors / heads;
    chs_s chs;
    chs.head = static_cast<uint8_t>(head);
    chs.sector = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    chs.cylinder = static_cast<uint8_t>(cylinder & 0xFF);
    return chs;
}

bool build_mbr(std::span<const uint8_t> old_sector, const std::vector<partition_item_s>& partitions,
               const platform::disk_geometry_s& geometry, std::array<uint8_t, 512>* sector,
               QString* error) {
    if (old_sector.size() < 512) {
        *error = QStringLiteral("the old sector 0 could not be read whole");
        return false;
    }
    if (partitions.empty()) {
        *error = QStringLiteral("no partitions were found, so there is nothing to write");
        return false;
    }
    const size_t used = std::min(partitions.size(), kTableEntries);
    for (size_t i = 0; i < used; ++i) {
        const partition_item_s& p = partitions[i];
        if (p.end_sector < p.start_sector) {
            *error = describe(i, p) + QStringLiteral(" ends before it starts");
            return false;
        }
        const uint64_t count = p.end_sector - p.start_sector;  // + 1 below, checked first
        if (p.start_sector > kMax32 || count >= kMax32) {
            *error = describe(i, p) +
                     QStringLiteral(
                         " lies beyond what a master boot record can address (2^32 sectors); "
                         "writing it would give a wrong table");
            return false;
        }
    }

    std::copy(old_sector.begin(), old_sector.begin() + 512, sector->begin());
    std::copy(mbr_boot_code.begin(), mbr_boot_code.end(), sector->begin());
    // Bytes 440-445 (disk signature and the two after it) stay as read.
    std::fill(sector->begin() + kTableOffset, sector->begin() + 510, uint8_t{0});
    for (size_t i = 0; i < used; ++i) {
        const partition_item_s& p = partitions[i];
        uint8_t* e = sector->data() + kTableOffset + i * kEntryBytes;
        // Only the first entry is active: the boot program refuses a table with a second
        // active entry or any other status value.
        e[0] = i == 0 ? 0x80 : 0x00;
        const chs_s first = to_chs(p.start_sector, geometry);
        const chs_s last = to_chs(p.end_sector, geometry);
        e[1] = first.head;
        e[2] = first.sector;
        e[3] = first.cylinder;
        e[4] = static_cast<uint8_t>(p.type & 0xFF);
        e[5] = last.head;
        e[6] = last.sector;
        e[7] = last.cylinder;
        put_le32(e + 8, static_cast<uint32_t>(p.start_sector));
        put_le32(e + 12, static_cast<uint32_t>(p.end_sector - p.start_sector + 1));
    }
    (*sector)[510] = 0x55;
    (*sector)[511] = 0xAA;
    return true;
}

}  // namespace partition
