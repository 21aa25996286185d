/*
 * Builds the new sector 0 for the partition repair. build_mbr first checks that each of the first
 * four partitions fits a master boot record's 32-bit fields, so a refused list leaves *sector
 * untouched. It then copies the old sector, lays the boot program over its start and clears the
 * table. Each entry is filled with CHS bytes from to_chs, the type byte, the first sector and the
 * count, and the boot signature is written last.
 */
#include "partition/mbr.h"

#include <algorithm>
#include <limits>

namespace partition {
namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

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
    // Only the low 32 bits count. Under 255 heads and 63 sectors, lba 2048 is 32 tracks and 32
    // sectors in: sector 33, head 32, cylinder 0.
    const uint64_t v = lba & kMax32;
    const uint64_t sector = v % sectors + 1;
    const uint64_t head = v / sectors % heads;
    const uint64_t cylinder = v / sectors / heads;
    chs_s chs;
    chs.head = static_cast<uint8_t>(head);
    // Cylinder bits 8-9 move into bits 6-7 of the sector byte: cylinder 1023 (0x3FF) gives 0xFF >>
    // masked to 0xC0 here, and 0xFF in the cylinder byte.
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
    // Partitions past the table's four entries are neither checked nor written.
    const size_t used = std::min(partitions.size(), ondisk::mbr::entry_count);
    for (size_t i = 0; i < used; ++i) {
        const partition_item_s& p = partitions[i];
        if (p.end_sector < p.start_sector) {
            *error = describe(i, p) + QStringLiteral(" ends before it starts");
            return false;
        }
        // The entry stores count + 1, so count 0xFFFFFFFF (2^32 sectors) must be refused; the
        // check below does so before any addition.
        const uint64_t count = p.end_sector - p.start_sector;  // + 1 below, checked first
        if (p.start_sector > kMax32 || count >= kMax32) {
            *error = describe(i, p) +
                     QStringLiteral(
                         " lies beyond what a master boot record can address (2^32 sectors); "
                         "writing it would give a wrong table");
            return false;
        }
    }

    // The whole old sector is copied first so the disk signature at bytes 440-445 survives the
    // boot program copied over bytes 0-439 next.
    std::copy(old_sector.begin(), old_sector.begin() + 512, sector->begin());
    std::copy(mbr_boot_code.begin(), mbr_boot_code.end(), sector->begin());
    // The disk signature and the two bytes after it stay as read.
    std::fill(sector->begin() + ondisk::mbr::table_offset, sector->begin() + ondisk::boot_signature.offset,
              uint8_t{0});
    for (size_t i = 0; i < used; ++i) {
        namespace entry = ondisk::mbr_entry;
        const partition_item_s& p = partitions[i];
        const std::span<uint8_t> e =
            std::span<uint8_t>(*sector).subspan(ondisk::mbr::entry_offset(i), ondisk::mbr::entry_bytes);
        // Only the first entry is active: the boot program refuses a table with a second
        // active entry or any other status value.
        ondisk::put(e, entry::status, i == 0 ? entry::kActive : uint8_t{0});
        const chs_s first = to_chs(p.start_sector, geometry);
        const chs_s last = to_chs(p.end_sector, geometry);
        const uint8_t first_chs[3] = {first.head, first.sector, first.cylinder};
        const uint8_t last_chs[3] = {last.head, last.sector, last.cylinder};
        ondisk::put_bytes(e, entry::chs_first, first_chs);
        ondisk::put_bytes(e, entry::chs_last, last_chs);
        ondisk::put(e, entry::type, static_cast<uint8_t>(p.type & 0xFF));
        ondisk::put(e, entry::first_sector, static_cast<uint32_t>(p.start_sector));
        // end_sector is inclusive, hence the + 1; the earlier check keeps it within 32 bits.
        ondisk::put(e, entry::sector_count, static_cast<uint32_t>(p.end_sector - p.start_sector + 1));
    }
    // Written after the fill above, which stops just short of the signature's offset.
    ondisk::put_boot_signature(*sector);
    return true;
}

}  // namespace partition
