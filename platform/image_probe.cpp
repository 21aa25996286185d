// Partition tables and file systems of disk images, through libblkid.

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "ondisk/fat.h"
#include "ondisk/ntfs.h"
#include "platform/catalog.h"
#include "platform/probe.h"

namespace platform {
namespace {

// Lets probe_ptr free the blkid probe on every return path of the probing functions.
struct probe_deleter {
    void operator()(blkid_struct_probe* p) const { blkid_free_probe(p); }
};
using probe_ptr = std::unique_ptr<blkid_struct_probe, probe_deleter>;

QString value(blkid_probe pr, const char* name) {
    const char* data = nullptr;
    size_t len = 0;
    // A failed lookup gives an empty string, which file_system_display_name turns into "no file
    // system".
    if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || !data) return {};
    return QString::fromUtf8(data);  // blkid values are zero-terminated
}

// The sector sizes the probe believes a boot sector about.
bool valid_sector_size(uint32_t bytes) {
    // Only 512, 1024, 2048 and 4096 pass.
    return ondisk::power_of_two(bytes) && bytes >= 512 && bytes <= 4096;
}

}  // namespace

// Returns the bytes the boot sector claims, or 0 when unknown or implausible. NTFS counts its
// sectors without the backup boot sector, hence the +1: 2047 sectors of 512 bytes gives 1048576.
// The 2^48 cap keeps the product below 2^60 with sectors up to 4096 bytes.
uint64_t file_system_bytes(const uint8_t* boot, size_t length, const QString& file_system) {
    const ondisk::bytes_view sector(boot, length);
    if (file_system == QLatin1String("NTFS")) {
        const auto b = ondisk::parse_ntfs_boot_sector(sector);
        if (!b || !valid_sector_size(b->bytes_per_sector) || b->total_sectors > (uint64_t{1} << 48)) return 0;
        return (b->total_sectors + 1) * b->bytes_per_sector;  // the backup boot sector follows the count
    }
    if (file_system.startsWith(QLatin1String("FAT"))) {
        const auto b = ondisk::parse_fat_boot_sector(sector);
        if (!b || !valid_sector_size(b->bytes_per_sector)) return 0;
        return uint64_t{b->total_sectors} * b->bytes_per_sector;
    }
    return 0;
}

// Returns 0 whenever the free space cannot be worked out: an unparsable boot sector, more than
// four FATs, a bad layout, or a file system claiming more than one sector beyond `length`.
uint64_t fat_free_bytes(int fd, uint64_t offset, uint64_t length, const uint8_t* boot) {
    const auto fields = ondisk::parse_fat_boot_sector(ondisk::bytes_view(boot, ondisk::fat_boot::min_bytes));
    if (!fields || fields->fat_count > 4) return 0;
    const auto layout = ondisk::fat_geometry(*fields);
    if (!layout.ok()) return 0;
    const ondisk::fat_geometry_s& g = layout.geometry;
    const uint64_t bps = g.bytes_per_sector;
    if (g.total_sectors * bps > length + bps) return 0;
    const uint64_t clusters = g.cluster_count;
    const uint64_t cluster_bytes = uint64_t{g.sectors_per_cluster} * bps;
    const unsigned bits = ondisk::fat_entry_bits(g.width);

    // Reads are relative to the volume start. A read reaching past `length`, or a short pread,
    // counts as failure.
    auto read = [&](uint64_t at, void* out, size_t n) {
        return at + n <= length &&
               ::pread(fd, out, n, static_cast<off_t>(offset + at)) == static_cast<ssize_t>(n);
    };
    if (g.width == ondisk::fat_width::fat32) {
        // The free count FAT32 keeps in its information sector, when it is known.
        namespace fsinfo = ondisk::fat_fsinfo;
        std::array<uint8_t, fsinfo::min_bytes> info{};
        if (read(uint64_t{fields->fsinfo_sector} * bps, info.data(), info.size()) &&
            ondisk::get(info, fsinfo::lead_signature) == fsinfo::kLead &&
            ondisk::get(info, fsinfo::struct_signature) == fsinfo::kStruct) {
            const uint32_t count = ondisk::get(info, fsinfo::free_count);
            // The stored count is used only when it is not the "unknown" marker and does not
            // exceed the cluster count. Otherwise the table is counted.
            if (count != fsinfo::kUnknown && count <= clusters) return count * cluster_bytes;
        }
    }
    // Otherwise count the free entries of the first allocation table.
    const uint64_t table_bytes =
        std::min<uint64_t>(uint64_t{g.fat_sectors} * bps, (clusters + 2) * bits / 8 + 2);
    if (table_bytes > (uint64_t{64} << 20)) return 0;
    std::vector<uint8_t> table(table_bytes);
    if (!read(uint64_t{g.reserved_sectors} * bps, table.data(), table.size())) return 0;
    const ondisk::bytes_view t(table);
    uint64_t free_clusters = 0;
    // Entries 0 and 1 are reserved, so clusters are numbered 2 through clusters + 1. A table too
    // short for an entry ends the count early.
    for (uint64_t c = 2; c < clusters + 2; ++c) {
        uint32_t entry = 0;
        if (bits == 12) {
            // FAT12 packs two entries into three bytes. Cluster 3 sits at byte 4, and as an odd
            // cluster it takes the high 12 bits of the 16-bit pair.
            const uint64_t at = c * 3 / 2;
            if (at + 1 >= table.size()) break;
            const uint32_t pair = ondisk::le16(t, at);
            entry = (c & 1) ? pair >> 4 : pair & 0xFFF;
        } else if (bits == 16) {
            if (c * 2 + 1 >= table.size()) break;
            entry = ondisk::le16(t, c * 2);
        } else {
            if (c * 4 + 3 >= table.size()) break;
            // The top four bits of a FAT32 entry are masked off and do not count toward
            // allocation.
            entry = ondisk::le32(t, c * 4) & 0x0FFFFFFF;
        }
        free_clusters += entry == 0;
    }
    return free_clusters * cluster_bytes;
}

// The extent is filled in first, so a failed or inconclusive probe still yields an unformatted
// volume with total_bytes equal to length.
volume_info_s probe_file_system(int fd, uint64_t offset, uint64_t length) {
    volume_info_s v;
    v.start_offset = offset;
    v.length = length;
    v.total_bytes = length;
    probe_ptr pr(blkid_new_probe());
    if (!pr || blkid_probe_set_device(pr.get(), fd, static_cast<blkid_loff_t>(offset),
                                      static_cast<blkid_loff_t>(length)) != 0)
        return v;
    blkid_probe_enable_superblocks(pr.get(), 1);
    blkid_probe_set_superblocks_flags(pr.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL |
                                                    BLKID_SUBLKS_VERSION | BLKID_SUBLKS_UUID);
    // Partition probing is off, so only a file system within this byte range is identified.
    blkid_probe_enable_partitions(pr.get(), 0);
    if (blkid_do_safeprobe(pr.get()) != 0) return v;
    const QString type = value(pr.get(), "TYPE");
    v.file_system = file_system_display_name(type, value(pr.get(), "VERSION"));
    v.label = value(pr.get(), "LABEL");
    uint8_t boot[512];
    if (length >= sizeof boot &&
        ::pread(fd, boot, sizeof boot, static_cast<off_t>(offset)) == static_cast<ssize_t>(sizeof boot)) {
        if (v.file_system.startsWith(QLatin1String("FAT"))) {
            // The width follows the cluster count, as the reader mounts it, whatever the
            // formatter wrote in the type text.
            const auto fields = ondisk::parse_fat_boot_sector(ondisk::bytes_view(boot, sizeof boot));
            const auto layout = fields ? ondisk::fat_geometry(*fields) : ondisk::fat_geometry_result_s{};
            if (fields && layout.ok())
                v.file_system = layout.geometry.width == ondisk::fat_width::fat32 ? QStringLiteral("FAT32")
                                                                                 : QStringLiteral("FAT");
        }
        const uint64_t fs_bytes = file_system_bytes(boot, sizeof boot, v.file_system);
        // The boot sector's size replaces `length` only when it fits within one sector beyond it.
        // claimed_bytes keeps the boot sector's figure either way, so a truncated image shows a
        // claim above length.
        if (fs_bytes > 0 && fs_bytes <= length + 512) v.total_bytes = fs_bytes;
        v.claimed_bytes = std::max(v.claimed_bytes, fs_bytes);
        if (v.file_system.startsWith(QLatin1String("FAT")))
            v.free_bytes = std::min(fat_free_bytes(fd, offset, length, boot), v.total_bytes);
    }
    return v;
}

// Lists the volumes of an image: one per non-extended partition, or the whole image as partition 0
// when no partition is found.
std::optional<std::vector<volume_info_s>> probe_volumes_fd(int fd, uint64_t size,
                                                           const QString& image_path) {
    std::vector<volume_info_s> out;
    probe_ptr pr(blkid_new_probe());
    if (!pr || blkid_probe_set_device(pr.get(), fd, 0, static_cast<blkid_loff_t>(size)) != 0)
        return std::nullopt;
    blkid_probe_enable_superblocks(pr.get(), 0);
    blkid_probe_enable_partitions(pr.get(), 1);
    blkid_probe_set_partitions_flags(pr.get(), BLKID_PARTS_ENTRY_DETAILS);
    blkid_partlist parts = blkid_probe_get_partitions(pr.get());
    const int count = parts ? blkid_partlist_numof_partitions(parts) : 0;
    for (int i = 0; i < count; ++i) {
        blkid_partition p = blkid_partlist_get_partition(parts, i);
        if (!p || blkid_partition_is_extended(p)) continue;
        const blkid_loff_t start = blkid_partition_get_start(p);
        const blkid_loff_t sectors = blkid_partition_get_size(p);
        if (start < 0 || sectors <= 0) continue;
        // blkid gives start and size in 512-byte sectors.
        const uint64_t offset = static_cast<uint64_t>(start) * 512;
        if (offset >= size) continue;  // an entry pointing past the image
        const uint64_t declared = static_cast<uint64_t>(sectors) * 512;
        // The span is clipped to the image, and the declared size is kept as the claim. Start 2048
        // in a 30 MB image gives offset 1048576 and a length of 30 MB less 1 MiB.
        const uint64_t length = std::min(declared, size - offset);
        volume_info_s v = probe_file_system(fd, offset, length);
        v.claimed_bytes = std::max(v.claimed_bytes, declared);
        v.partition_number = blkid_partition_get_partno(p);
        // Names take the form "<image>@<partition number>", the volume paths open_device accepts.
        v.device_name = QStringLiteral("%1@%2").arg(image_path).arg(v.partition_number);
        out.push_back(std::move(v));
    }
    if (out.empty()) {
        // No table, or an empty one: the whole image is the volume, formatted or not,
        // so that a deep scan can still reach it.
        volume_info_s v = probe_file_system(fd, 0, size);
        v.partition_number = 0;
        v.device_name = QStringLiteral("%1@0").arg(image_path);
        out.push_back(std::move(v));
    }
    for (auto& v : out) {
        v.volume_name = v.device_name + u'/';
        v.path = v.device_name;
        // Every image volume is reported as a fixed drive. volume_name is the device name plus
        // '/'.
        v.type = drive_type::fixed;
    }
    return out;
}

std::optional<std::vector<volume_info_s>> probe_image_volumes(const QString& image_path,
                                                              io_error* error) {
    const QByteArray native = image_path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int code = errno;
        if (error) *error = {code, QStringLiteral("%1: %2").arg(image_path, QString::fromLocal8Bit(std::strerror(code)))};
        return std::nullopt;
    }
    struct stat st{};
    uint64_t size = 0;
    if (::fstat(fd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
    // For a block device, the size comes from blkid_get_dev_size instead of fstat's st_size.
    if (S_ISBLK(st.st_mode)) size = static_cast<uint64_t>(blkid_get_dev_size(fd));
    auto result = probe_volumes_fd(fd, size, image_path);
    ::close(fd);
    // A failure after opening is always reported as EIO. The descriptor is already closed.
    if (!result && error) *error = {EIO, QStringLiteral("%1: cannot probe the image").arg(image_path)};
    return result;
}

// vfat and msdos become FAT32 only when blkid's version says so, and FAT otherwise. Names with no
// mapping are upper-cased ("ext4" becomes "EXT4"), and an empty type gives an empty name.
QString file_system_display_name(const QString& type, const QString& version) {
    if (type.isEmpty()) return {};
    if (type == QLatin1String("vfat") || type == QLatin1String("msdos"))
        return version == QLatin1String("FAT32") ? QStringLiteral("FAT32") : QStringLiteral("FAT");
    if (type == QLatin1String("ntfs")) return QStringLiteral("NTFS");
    if (type == QLatin1String("exfat")) return QStringLiteral("exFAT");
    return type.toUpper();
}

}  // namespace platform
