/*
 * Reads an NTFS boot sector and derives its layout. parse_ntfs_boot_sector copies the raw fields,
 * and ntfs_cluster_bytes and ntfs_record_bytes decode the two size codes, returning 0 on failure.
 * ntfs_geometry checks the fields in order and returns the first error, with the geometry filled
 * only as far as it got.
 */
#include "ondisk/ntfs.h"

namespace ondisk {

namespace {
constexpr uint64_t kMaxClusterBytes = 2u * 1024 * 1024;
constexpr uint64_t kMinRecordBytes = 512;
constexpr uint64_t kMaxRecordBytes = 64u * 1024;
}  // namespace

std::string_view describe(ntfs_geometry_error error) {
    switch (error) {
        case ntfs_geometry_error::none: return "an NTFS layout";
        case ntfs_geometry_error::not_ntfs: return "no NTFS signature";
        case ntfs_geometry_error::bad_bytes_per_sector: return "bytes per sector is not a power of two from 256 to 4096";
        case ntfs_geometry_error::bad_cluster_size: return "the cluster size is not a power of two up to 2 MiB";
        case ntfs_geometry_error::no_clusters: return "the volume has no clusters";
        case ntfs_geometry_error::mft_outside: return "the MFT starts outside the volume";
        case ntfs_geometry_error::bad_record_size: return "the MFT record size is not a power of two from 512 bytes to 64 KiB";
    }
    return "unknown";
}

std::optional<ntfs_boot_sector_s> parse_ntfs_boot_sector(bytes_view s) {
    if (s.size() < ntfs_boot::min_bytes) return std::nullopt;
    ntfs_boot_sector_s b;
    b.oem_ntfs = starts_with(s, ntfs_boot::oem_id, ntfs_boot::kOemId);
    b.signature = has_boot_signature(s);
    b.bytes_per_sector = get(s, ntfs_boot::bytes_per_sector);
    b.sectors_per_cluster = get(s, ntfs_boot::sectors_per_cluster);
    b.hidden_sectors = get(s, ntfs_boot::hidden_sectors);
    b.total_sectors = get(s, ntfs_boot::total_sectors);
    b.mft_lcn = get(s, ntfs_boot::mft_lcn);
    b.mft_mirror_lcn = get(s, ntfs_boot::mft_mirror_lcn);
    // The size codes are signed bytes: a positive value counts clusters, and a negative one gives
    // a power of two in bytes.
    b.clusters_per_record = static_cast<int8_t>(get(s, ntfs_boot::clusters_per_record));
    b.clusters_per_index = static_cast<int8_t>(get(s, ntfs_boot::clusters_per_index));
    return b;
}

uint64_t ntfs_cluster_bytes(uint32_t bytes_per_sector, uint8_t sectors_per_cluster) {
    if (!power_of_two(bytes_per_sector) || bytes_per_sector < 256 || bytes_per_sector > 4096) return 0;
    uint64_t spc = sectors_per_cluster;
    // A value above 0x80 encodes a shift. For example, 0xF4 gives 256 − 244 = 12, so 4096 sectors
    // per cluster. Shifts above 20 are rejected before shifting, and 0x80 itself counts as 128.
    if (sectors_per_cluster > 0x80) {
        const unsigned shift = 256u - sectors_per_cluster;
        if (shift > 20) return 0;
        spc = uint64_t{1} << shift;
    }
    if (!power_of_two(spc)) return 0;
    const uint64_t cluster = spc * bytes_per_sector;
    // For example, 8 sectors of 512 bytes give 4096, and 4096 sectors of 512 bytes give exactly 2
    // MiB. Anything larger yields 0.
    return cluster <= kMaxClusterBytes ? cluster : 0;
}

uint64_t ntfs_record_bytes(int8_t clusters_per_record, uint64_t cluster_bytes) {
    uint64_t record = 0;
    // For example, 1 cluster of 4096 bytes gives a 4096-byte record. A code of −10 (0xF6 on disk)
    // gives 1 << 10 = 1024 bytes. A code of 0 takes the shift branch, giving 1 byte, which the
    // minimum rejects.
    if (clusters_per_record > 0) {
        record = uint64_t(clusters_per_record) * cluster_bytes;
    } else {
        const int shift = -int{clusters_per_record};
        if (shift >= 31) return 0;
        record = uint64_t{1} << shift;
    }
    // A positive count can give a non-power of two, such as 3 clusters, which is rejected here.
    return power_of_two(record) && record >= kMinRecordBytes && record <= kMaxRecordBytes ? record : 0;
}

ntfs_geometry_result_s ntfs_geometry(const ntfs_boot_sector_s& b) {
    ntfs_geometry_result_s r;
    auto fail = [&r](ntfs_geometry_error e) {
        r.error = e;
        return r;
    };
    if (!b.oem_ntfs) return fail(ntfs_geometry_error::not_ntfs);
    // This repeats the sector-size test from ntfs_cluster_bytes so that a bad sector size gets its
    // own error rather than bad_cluster_size.
    if (!power_of_two(b.bytes_per_sector) || b.bytes_per_sector < 256 || b.bytes_per_sector > 4096)
        return fail(ntfs_geometry_error::bad_bytes_per_sector);
    const uint64_t cluster = ntfs_cluster_bytes(b.bytes_per_sector, b.sectors_per_cluster);
    if (cluster == 0) return fail(ntfs_geometry_error::bad_cluster_size);
    ntfs_geometry_s& g = r.geometry;
    g.bytes_per_sector = b.bytes_per_sector;
    // The cast keeps every bit, since cluster is at most 2 MiB.
    g.cluster_bytes = static_cast<uint32_t>(cluster);
    g.sectors_per_cluster = cluster / b.bytes_per_sector;
    g.total_sectors = b.total_sectors;
    // Trailing sectors that do not fill a cluster are not counted. For example, 1000007 sectors at
    // 8 per cluster give 125000 clusters.
    g.total_clusters = b.total_sectors / g.sectors_per_cluster;
    g.mft_lcn = b.mft_lcn;
    g.mft_mirror_lcn = b.mft_mirror_lcn;
    if (g.total_clusters == 0) return fail(ntfs_geometry_error::no_clusters);
    // A cluster number at or above 2^63 would turn negative where it is signed.
    if (g.mft_lcn >= g.total_clusters || g.mft_lcn > uint64_t{INT64_MAX}) return fail(ntfs_geometry_error::mft_outside);
    // The record size is judged last, against the already validated cluster size. The cast below
    // is lossless because a record is at most 64 KiB.
    const uint64_t record = ntfs_record_bytes(b.clusters_per_record, cluster);
    if (record == 0) return fail(ntfs_geometry_error::bad_record_size);
    g.record_bytes = static_cast<uint32_t>(record);
    return r;
}

}  // namespace ondisk
