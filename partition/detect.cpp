/*
 * Recognises a file system from one candidate sector found while scanning a drive, and works out
 * where its partition starts and how long it is, in 512-byte units. detect_boot_sector sends NTFS
 * to place_partition, exFAT to detect_exfat and everything else to detect_fat;
 * detect_ext_superblock handles ext2/3/4 superblocks. Each check first judges the parameter
 * fields, then reads the structures those fields point to through the caller's sector_reader. A
 * copy only moves the start back before `pos` when the implied start stays at or above `floor`. An
 * empty detected_s means no partition.
 */
#include "partition/detect.h"

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "ondisk/exfat.h"
#include "ondisk/ext.h"
#include "ondisk/fat.h"
#include "ondisk/mbr.h"

namespace partition {
namespace {

namespace F = ondisk::fat_boot;
namespace X = ondisk::exfat_boot;
namespace E = ondisk::ext_superblock;
using ondisk::bytes_view;
using ondisk::get;
using ondisk::power_of_two;

// Sets valid only when the length is nonzero and start plus length does not overflow uint64_t; the
// other fields are filled in either way.
detected_s make(const QString& fs, int type, uint64_t start, uint64_t length, bool backup) {
    detected_s d;
    d.valid = length != 0 && length <= std::numeric_limits<uint64_t>::max() - start;
    d.file_system = fs;
    d.type = type;
    d.start = start;
    d.length = length;
    d.from_backup = backup;
    return d;
}

// The FAT parameter block, judged. Zero `total` means the sector is no FAT boot sector.
struct fat_bpb {
    uint32_t bps = 0, spc = 0, reserved = 0, fats = 0, root_entries = 0, fat_size = 0;
    uint64_t total = 0;
    uint8_t media = 0;
    bool fat32 = false;
    // Entry width implied by the cluster count: 12, 16 or 32.
    int bits = 0;
};

// Any failed check returns a default block with total 0, which is what callers test. Example: bps
// 512, spc 4, reserved 1, two FATs of 32 sectors and 512 root entries give root_sectors
// (512*32+511)/512 = 32, meta 1+64+32 = 97, and with total 20000, clusters (20000-97)/4 = 4975.
fat_bpb read_fat_bpb(std::span<const uint8_t> s) {
    fat_bpb b;
    // A short jump over the parameter block (EB xx 90) or a near one (E9 xx xx).
    const bytes_view jump = get(s, F::jump);
    if (jump.empty() || !((jump[0] == 0xEB && jump[2] == 0x90) || jump[0] == 0xE9)) return b;
    const uint32_t bps = get(s, F::bytes_per_sector);
    const uint32_t spc = get(s, F::sectors_per_cluster);
    const uint32_t reserved = get(s, F::reserved_sectors);
    const uint32_t fats = get(s, F::fat_count);
    const uint8_t media = get(s, F::media);
    if (!power_of_two(bps) || bps < 512 || bps > 4096 || !power_of_two(spc) || spc > 128 || reserved == 0 ||
        fats == 0 || fats > 2 || (media != 0xF0 && media < 0xF8))
        return b;
    const uint32_t total16 = get(s, F::total_sectors_16);
    const uint64_t total = total16 != 0 ? total16 : get(s, F::total_sectors_32);
    const uint32_t root = get(s, F::root_entries);
    const uint32_t fat16 = get(s, F::fat_sectors_16);
    const uint32_t fat32 = get(s, F::fat_sectors_32);
    // FAT32 is recognised by zero root entries and a zero 16-bit FAT size; its table size then
    // comes from the 32-bit field.
    b.fat32 = root == 0 && fat16 == 0;
    const uint64_t fat_size = b.fat32 ? fat32 : fat16;
    if (fat_size == 0) return b;
    const uint64_t root_sectors = (uint64_t{root} * 32 + bps - 1) / bps;
    const uint64_t meta = reserved + fats * fat_size + root_sectors;
    // Requiring total above meta leaves room for clusters and keeps the subtraction below from
    // wrapping.
    if (total <= meta) return b;
    const uint64_t clusters = (total - meta) / spc;
    const ondisk::fat_width width = ondisk::fat_width_for_clusters(clusters);
    // A FAT12/16 parameter block with a cluster count only FAT32 can hold is no volume.
    if (!b.fat32 && width == ondisk::fat_width::fat32) return b;
    b.bits = b.fat32 ? 32 : static_cast<int>(ondisk::fat_entry_bits(width));
    b.bps = bps;
    b.spc = spc;
    b.reserved = reserved;
    b.fats = fats;
    b.root_entries = root;
    b.fat_size = static_cast<uint32_t>(fat_size);
    b.media = media;
    b.total = total;
    return b;
}

// The first allocation-table entries as a formatter writes them: the media byte, then
// all ones (FAT16/32 may clear their two clean-shutdown bits).
bool fat_starts_at(const fat_bpb& b, uint64_t pos, const sector_reader& read) {
    std::array<uint8_t, kSectorBytes> f{};
    if (!read(pos, f.data())) return false;
    if (f[0] != b.media || f[1] != 0xFF) return false;
    // FAT12 packs entries 0 and 1 into three bytes. The FAT16 and FAT32 masks skip the top bits of
    // entry 1, and for FAT32 also the reserved high nibbles.
    if (b.bits == 12) return f[2] == 0xFF;
    if (b.bits == 16) return f[2] == 0xFF && (f[3] & 0x3F) == 0x3F;
    return f[2] == 0xFF && (f[3] & 0x0F) == 0x0F && f[4] == 0xFF && f[5] == 0xFF && f[6] == 0xFF &&
           (f[7] & 0x03) == 0x03;
}

// True when the sector at `pos` carries the FSInfo lead signature and 55 AA at 510.
bool fsinfo_at(uint64_t pos, const sector_reader& read) {
    std::array<uint8_t, kSectorBytes> f{};
    return read(pos, f.data()) && get(f, ondisk::fat_fsinfo::lead_signature) == ondisk::fat_fsinfo::kLead &&
           ondisk::has_boot_signature(f);
}

detected_s detect_fat(std::span<const uint8_t> s, std::span<const uint8_t> next, uint64_t pos,
                      uint64_t floor, const sector_reader& read) {
    // What the search always accepted (a Windows OEM name and a signed next sector) stays
    // accepted; everything else needs a sane parameter block and the file system's own
    // structures.
    const fat_bpb b = read_fat_bpb(s);
    // Joins exactly one sector of each input into 1024 bytes for is_fat32_boot_sector. If `next`
    // is shorter than a sector, that older test cannot run.
    std::vector<uint8_t> pair;
    bool accepted_before = false;
    if (next.size() >= kSectorBytes) {
        pair.assign(s.begin(), s.begin() + kSectorBytes);
        pair.insert(pair.end(), next.begin(), next.begin() + kSectorBytes);
        accepted_before = is_fat32_boot_sector(pair);
    }
    if (accepted_before || (b.total != 0 && b.fat32)) {
        if (!accepted_before) {
            const uint64_t unit = b.bps / kSectorBytes;
            const uint32_t info = get(s, F::fsinfo_sector);
            // The FSInfo number counts file-system sectors inside the reserved area, so it is
            // scaled by unit: with bps 4096 (unit 8) and info 1, it is read at pos+8.
            const bool info_ok = info != 0 && info < b.reserved && fsinfo_at(pos + uint64_t{info} * unit, read);
            const uint32_t copy = get(s, F::backup_boot_sector);
            // The table is tried where it would lie if this sector were the primary, then where it
            // would lie if this were the copy: with copy 6, reserved 32 and unit 1, at pos-6+32.
            const bool fat_ok = fat_starts_at(b, pos + uint64_t{b.reserved} * unit, read) ||
                                (copy != 0 && copy < b.reserved && pos >= uint64_t{copy} * unit &&
                                 fat_starts_at(b, pos - uint64_t{copy} * unit + uint64_t{b.reserved} * unit, read));
            // Either the FSInfo sector or the allocation table is enough evidence.
            if (!info_ok && !fat_ok) return {};
        }
        const placement_s p = place_partition(fs_kind::fat32, s, pos, floor, read);
        if (!p.valid) return {};
        return make(QStringLiteral("FAT32"), kPartitionTypeFat32Lba, p.start, p.length, p.from_backup);
    }
    // fat32 can be set on a block that later failed a check, because read_fat_bpb sets the flag
    // first, so both fields are tested.
    if (b.total == 0 || b.fat32) return {};
    // FAT12/16 keep no copy of their boot sector: the volume starts here or not at all.
    const uint64_t unit = b.bps / kSectorBytes;
    if (!fat_starts_at(b, pos + uint64_t{b.reserved} * unit, read)) return {};
    // The length is the parameter block's own sector count scaled to 512-byte units.
    return b.bits == 12 ? make(QStringLiteral("FAT12"), kPartitionTypeFat12, pos, b.total * unit, false)
                        : make(QStringLiteral("FAT16"), kPartitionTypeFat16Lba, pos, b.total * unit, false);
}

// exFAT: the main boot region is 12 sectors from the volume's start, its copy the next 12.
struct exfat_params {
    uint32_t shift = 0;  // bytes per sector = 1 << shift
    uint64_t length = 0; // sectors
    uint32_t fat_offset = 0;
};

exfat_params read_exfat_params(std::span<const uint8_t> s) {
    exfat_params b;
    static constexpr uint8_t kJump[3] = {0xEB, 0x76, 0x90};
    const bytes_view jump = get(s, X::jump);
    const bytes_view zeros = get(s, X::must_be_zero);
    if (s.size() < kSectorBytes || jump.empty() || !std::equal(jump.begin(), jump.end(), kJump) ||
        !ondisk::starts_with(s, X::file_system_name, X::kName) ||
        std::any_of(zeros.begin(), zeros.end(), [](uint8_t v) { return v != 0; }))
        return b;
    const uint32_t shift = get(s, X::bytes_per_sector_shift);
    const uint32_t cshift = get(s, X::sectors_per_cluster_shift);
    const uint32_t fats = get(s, X::fat_count);
    const uint64_t length = get(s, X::volume_length);
    const uint32_t fat_offset = get(s, X::fat_offset);
    // Sector size 512 to 4096 bytes, cluster at most 2^25 bytes, volume at least 1 MiB (2048
    // sectors at shift 9), and the table after both 12-sector boot regions.
    if (shift < 9 || shift > 12 || cshift > 25 - shift || fats < 1 || fats > 2 ||
        length < (uint64_t{1} << (20 - shift)) || fat_offset < 24 || fat_offset >= length)
        return b;
    b.shift = shift;
    b.length = length;
    b.fat_offset = fat_offset;
    return b;
}

// Whether the 12 sectors at `pos` form a boot region whose checksum sector agrees.
bool exfat_region_ok(const exfat_params& b, uint64_t pos, const sector_reader& read) {
    // Reads one 512-byte sector at a time: at shift 12, unit is 8 and 96 reads fill the 49152-byte
    // buffer.
    const uint64_t unit = (uint64_t{1} << b.shift) / kSectorBytes;
    const size_t sector_bytes = size_t{1} << b.shift;
    std::vector<uint8_t> region(X::kRegionSectors * sector_bytes);
    for (uint64_t i = 0; i < X::kRegionSectors * unit; ++i)
        if (!read(pos + i, region.data() + i * kSectorBytes)) return false;
    const size_t covered = X::kChecksumSector * sector_bytes;
    const uint32_t sum = ondisk::exfat_boot_checksum(std::span<const uint8_t>(region).first(covered));
    const std::span<const uint8_t> check(region.data() + covered, sector_bytes);
    // Every 32-bit word of the checksum sector must repeat the sum taken over the sectors before
    // it.
    for (size_t i = 0; i < sector_bytes; i += 4)
        if (ondisk::le32(check, i) != sum) return false;
    return true;
}

bool exfat_fat_at(uint64_t pos, const sector_reader& read) {
    std::array<uint8_t, kSectorBytes> f{};
    if (!read(pos, f.data())) return false;
    // Only the leading bytes matching kFatHead are compared; the rest of the sector is ignored.
    return std::equal(std::begin(X::kFatHead), std::end(X::kFatHead), f.begin());
}

detected_s detect_exfat(std::span<const uint8_t> s, uint64_t pos, uint64_t floor, const sector_reader& read) {
    const exfat_params b = read_exfat_params(s);
    if (b.length == 0 || !exfat_region_ok(b, pos, read)) return {};
    const uint64_t unit = (uint64_t{1} << b.shift) / kSectorBytes;
    const uint64_t copy = X::kRegionSectors * unit;
    const uint64_t fat = uint64_t{b.fat_offset} * unit;
    // The main region is found first when it survives; a region whose allocation table
    // lies 12 sectors further back than its own position is the copy.
    bool backup = false;
    // The copy is considered only when no table follows this position and the implied start stays
    // at or above floor. Example: shift 9 gives copy 12, so a region at 2060 with floor 2048 could
    // start at 2048.
    if (!exfat_fat_at(pos + fat, read) && pos >= copy && pos - copy >= floor) {
        if (exfat_fat_at(pos - copy + fat, read)) {
            backup = true;
        } else {
            // Last resort: the partition-offset field, in file-system sectors, must equal the
            // implied start. A zero offset never counts as a match.
            const uint64_t offset = get(s, X::partition_offset);
            backup = offset != 0 && offset * unit == pos - copy;
        }
    }
    const uint64_t start = backup ? pos - copy : pos;
    // Guards the multiplication on the next line.
    if (b.length > std::numeric_limits<uint64_t>::max() / unit) return {};
    return make(QStringLiteral("exFAT"), kPartitionTypeNtfs, start, b.length * unit, backup);
}

}  // namespace

// Rejects at once when may_be_boot_sector fails. The NTFS OEM test runs before the exFAT name
// test, and anything else falls to the FAT checks.
detected_s detect_boot_sector(std::span<const uint8_t> sector, std::span<const uint8_t> next,
                              uint64_t pos, uint64_t floor, const sector_reader& read) {
    if (!may_be_boot_sector(sector)) return {};
    if (is_ntfs_boot_sector(sector)) {
        const placement_s p = place_partition(fs_kind::ntfs, sector, pos, floor, read);
        if (!p.valid) return {};
        return make(QStringLiteral("NTFS"), kPartitionTypeNtfs, p.start, p.length, p.from_backup);
    }
    if (ondisk::starts_with(sector, X::file_system_name, X::kName)) return detect_exfat(sector, pos, floor, read);
    return detect_fat(sector, next, pos, floor, read);
}

detected_s detect_ext_superblock(std::span<const uint8_t> s, uint64_t pos, uint64_t floor) {
    if (!may_be_ext_superblock(s) || s.size() < kSectorBytes) return {};
    const uint32_t log = get(s, E::log_block_size);
    if (log > 6) return {};
    // log is capped at 6, so blocks range from 1 KiB to 64 KiB.
    const uint64_t bs = uint64_t{1024} << log;
    const uint64_t bpg = get(s, E::blocks_per_group);
    const uint64_t ipg = get(s, E::inodes_per_group);
    const uint32_t incompat = get(s, E::feature_incompat);
    const uint32_t ro = get(s, E::feature_ro_compat);
    const uint32_t compat = get(s, E::feature_compat);
    const uint64_t fdb = get(s, E::first_data_block);
    uint64_t blocks = get(s, E::blocks_count_lo);
    if (incompat & E::kIncompat64Bit) blocks |= uint64_t{get(s, E::blocks_count_hi)} << 32;
    // The first data block must be 1 for 1 KiB blocks and 0 otherwise, and the volume must have
    // blocks past it.
    if (get(s, E::rev_level) > 1 || bpg < 8 || bpg > 8 * bs || ipg == 0 || ipg > 8 * bs ||
        fdb != (bs == 1024 ? 1u : 0u) || blocks <= fdb)
        return {};
    // Rounds up: 100000 blocks, fdb 0 and bpg 32768 give 4 groups.
    const uint64_t groups = (blocks - fdb + bpg - 1) / bpg;
    // The inode count is exactly inodes-per-group times the groups: a strong check on
    // bytes that merely carry the magic number.
    if (groups == 0 || groups > (uint64_t{1} << 32) || get(s, E::inodes_count) != ipg * groups) return {};
    const uint64_t group = get(s, E::block_group_nr);
    if (group >= groups) return {};
    // A backup superblock sits at the first block of its group. With 4096-byte blocks, bpg 32768
    // and group 1, that is byte 134217728, sector 262144, so the partition starts at pos-262144.
    const uint64_t offset_bytes = group == 0 ? E::kPrimaryOffset : (group * bpg + fdb) * bs;
    const uint64_t offset = offset_bytes / kSectorBytes;
    if (offset_bytes % kSectorBytes != 0 || pos < offset || pos - offset < floor) return {};
    QString name = QStringLiteral("ext2");
    // Any extent, 64-bit, flex_bg or large-file feature bit makes ext4; otherwise a journal makes
    // ext3.
    if ((incompat & (E::kIncompatExtents | E::kIncompat64Bit | E::kIncompatFlexBg)) ||
        (ro & (E::kRoCompatHugeFile | E::kRoCompatDirNlink | E::kRoCompatExtraIsize)))
        name = QStringLiteral("ext4");
    else if (compat & E::kCompatHasJournal)
        name = QStringLiteral("ext3");
    if (blocks > std::numeric_limits<uint64_t>::max() / (bs / kSectorBytes)) return {};
    // Any superblock from a group other than 0 is reported as a backup.
    return make(name, kPartitionTypeLinux, pos - offset, blocks * (bs / kSectorBytes), group != 0);
}

}  // namespace partition
