/*
 * Turns a FAT boot sector into a checked layout. parse_fat_boot_sector copies the fields as they
 * lie and judges nothing. fat_geometry then tests them in a fixed order and stops at the first
 * failure. Only after every test passes does it derive the root area, the data start and the
 * cluster count. describe gives the text for each error.
 */
#include "ondisk/fat.h"

namespace ondisk {

std::string_view describe(fat_geometry_error error) {
    switch (error) {
        case fat_geometry_error::none: return "a FAT layout";
        case fat_geometry_error::too_short: return "shorter than a boot sector";
        case fat_geometry_error::bad_bytes_per_sector: return "bytes per sector is not 512, 1024, 2048 or 4096";
        case fat_geometry_error::bad_sectors_per_cluster: return "sectors per cluster is not a power of two";
        case fat_geometry_error::no_reserved_sectors: return "no reserved sectors";
        case fat_geometry_error::no_fat: return "no allocation table";
        case fat_geometry_error::no_total_sectors: return "the sector count is 0";
        case fat_geometry_error::system_beyond_end: return "the allocation tables and root folder run past the volume";
        case fat_geometry_error::no_clusters: return "no room for data clusters";
    }
    return "unknown";
}

std::optional<fat_boot_sector_s> parse_fat_boot_sector(bytes_view s) {
    if (s.size() < fat_boot::min_bytes) return std::nullopt;
    fat_boot_sector_s b;
    b.bytes_per_sector = get(s, fat_boot::bytes_per_sector);
    b.sectors_per_cluster = get(s, fat_boot::sectors_per_cluster);
    b.reserved_sectors = get(s, fat_boot::reserved_sectors);
    b.fat_count = get(s, fat_boot::fat_count);
    b.root_entries = get(s, fat_boot::root_entries);
    b.total_sectors = get(s, fat_boot::total_sectors_16);
    if (b.total_sectors == 0) b.total_sectors = get(s, fat_boot::total_sectors_32);
    b.media = get(s, fat_boot::media);
    b.fat_sectors = get(s, fat_boot::fat_sectors_16);
    // fat32_block only records which field supplied fat_sectors. The FAT32 fields below are read
    // either way, so on FAT12/16 they hold bytes of that volume's own extended block.
    b.fat32_block = b.fat_sectors == 0;
    if (b.fat32_block) b.fat_sectors = get(s, fat_boot::fat_sectors_32);
    b.hidden_sectors = get(s, fat_boot::hidden_sectors);
    b.root_cluster = get(s, fat_boot::root_cluster);
    b.fsinfo_sector = get(s, fat_boot::fsinfo_sector);
    b.backup_boot_sector = get(s, fat_boot::backup_boot_sector);
    b.signature = has_boot_signature(s);
    return b;
}

fat_geometry_result_s fat_geometry(const fat_boot_sector_s& b) {
    fat_geometry_result_s r;
    // fail returns a copy of r, so a result that fails late may carry a partly filled geometry.
    auto fail = [&r](fat_geometry_error e) {
        r.error = e;
        return r;
    };
    const uint32_t bps = b.bytes_per_sector;
    if (!power_of_two(bps) || bps < 512 || bps > 4096) return fail(fat_geometry_error::bad_bytes_per_sector);
    if (!power_of_two(b.sectors_per_cluster)) return fail(fat_geometry_error::bad_sectors_per_cluster);
    if (b.reserved_sectors == 0) return fail(fat_geometry_error::no_reserved_sectors);
    if (b.fat_count == 0 || b.fat_sectors == 0) return fail(fat_geometry_error::no_fat);
    if (b.total_sectors == 0) return fail(fat_geometry_error::no_total_sectors);

    fat_geometry_s& g = r.geometry;
    g.bytes_per_sector = bps;
    g.sectors_per_cluster = b.sectors_per_cluster;
    g.reserved_sectors = b.reserved_sectors;
    g.fat_count = b.fat_count;
    g.fat_sectors = b.fat_sectors;
    g.root_entries = b.root_entries;
    g.total_sectors = b.total_sectors;
    // Each root entry takes 32 bytes, rounded up to whole sectors. For example, 512 entries at 512
    // bytes per sector give 16384 / 512 = 32 sectors, and FAT32's 0 entries give 0.
    g.root_dir_sectors = (uint64_t{b.root_entries} * fat_dir_entry::bytes + bps - 1) / bps;
    // At most 0xFFFF + 255 * 0xFFFFFFFF + 0xFFFF: no overflow in 64 bits.
    g.first_data_sector = uint64_t{b.reserved_sectors} + uint64_t{b.fat_count} * b.fat_sectors + g.root_dir_sectors;
    // This test must come before the subtraction below, which would wrap around in unsigned
    // arithmetic if the system area passed the volume's end.
    if (g.first_data_sector > g.total_sectors) return fail(fat_geometry_error::system_beyond_end);
    // Sectors that do not fill a whole cluster are dropped. For example, 1000000 total sectors, a
    // data start of 2032 and 8 sectors per cluster give 997968 / 8 = 124746 clusters, which counts
    // as FAT32 because it is at least 65525.
    g.cluster_count = (g.total_sectors - g.first_data_sector) / g.sectors_per_cluster;
    if (g.cluster_count == 0) return fail(fat_geometry_error::no_clusters);
    g.width = fat_width_for_clusters(g.cluster_count);
    return r;
}

}  // namespace ondisk
