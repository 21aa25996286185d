// The on-disk layer: readers at the buffer's edges, the FAT width rule, and the boot
// sector parsers with each reason they refuse a layout.

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "ondisk/bytes.h"
#include "ondisk/exfat.h"
#include "ondisk/fat.h"
#include "ondisk/mbr.h"
#include "ondisk/ntfs.h"

using namespace ondisk;

namespace {

// Each reader returns 0 when its bytes do not all fit in the 8-byte buffer, instead of reading the
// part that does; le16 at 7 needs bytes 7 and 8, and byte 8 does not exist.
TEST(OndiskBytes, ReadsInsideAndZeroOutside) {
    const std::array<uint8_t, 8> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const bytes_view v(b);
    // Little-endian puts the first byte lowest: bytes 01 02 at offset 0 give 0x0201.
    EXPECT_EQ(le16(v, 0), 0x0201);
    // Three bytes from offset 5 (06 07 08) end exactly at the buffer's end and give 0x080706.
    EXPECT_EQ(le24(v, 5), 0x080706u);
    EXPECT_EQ(le32(v, 4), 0x08070605u);
    EXPECT_EQ(le64(v, 0), 0x0807060504030201ull);
    // Big-endian puts the first byte highest: 07 08 at offset 6 give 0x0708.
    EXPECT_EQ(be16(v, 6), 0x0708);
    EXPECT_EQ(be24(v, 0), 0x010203u);
    EXPECT_EQ(be32(v, 0), 0x01020304u);
    EXPECT_EQ(be64(v, 0), 0x0102030405060708ull);
    // A width of 3 from offset 1 takes 02 03 04 and gives 0x040302.
    EXPECT_EQ(le_var(v, 1, 3), 0x040302u);
    // One byte short at the end, an offset past the end, and an offset that would wrap.
    EXPECT_EQ(le16(v, 7), 0);
    // Bytes 5 to 8 are needed, one past the end.
    EXPECT_EQ(le32(v, 5), 0u);
    EXPECT_EQ(le64(v, 1), 0u);
    EXPECT_EQ(be32(v, 9), 0u);
    // A single byte at offset 8 already lies past the end.
    EXPECT_EQ(u8(v, 8), 0);
    // Adding 4 to SIZE_MAX - 1 wraps to 2, which a plain sum check would accept.
    EXPECT_EQ(le32(v, SIZE_MAX - 1), 0u);
    // Bytes 6 to 8 would be needed, and the width-9 read below asks for more than all eight bytes.
    EXPECT_EQ(le_var(v, 6, 3), 0u);
    EXPECT_EQ(le_var(v, 0, 9), 0u);
    // A range ending exactly at the end fits; a huge offset or length does not, even though 8 + 2
    // wraps to a small number.
    EXPECT_FALSE(fits(8, SIZE_MAX, 2));
    EXPECT_FALSE(fits(8, 2, SIZE_MAX));
    EXPECT_TRUE(fits(8, 8, 0));

    // A typed field reads at its own offset: bytes 03 04 give 0x0403 little-endian and 0x0304
    // big-endian.
    EXPECT_EQ(get(v, le<uint16_t>{2}), 0x0403);
    EXPECT_EQ(get(v, be<uint16_t>{2}), 0x0304);
    // Four bytes from 6 run past the end, so the typed read also yields 0.
    EXPECT_EQ(get(v, le<uint32_t>{6}), 0u);
    // An out-of-range run gives an empty span rather than the two bytes that exist.
    EXPECT_TRUE(get(v, byte_run{6, 4}).empty());
    EXPECT_EQ(get(v, byte_run{6, 2}).size(), 2u);

    std::array<uint8_t, 4> out{};
    EXPECT_TRUE(put_le16(out, 2, 0xBEEF));
    // Bytes 1 to 4 do not fit in four; the expected array below shows that a refused write leaves
    // every byte untouched.
    EXPECT_FALSE(put_le32(out, 1, 0xFFFFFFFF));
    EXPECT_EQ(out, (std::array<uint8_t, 4>{0, 0, 0xEF, 0xBE}));

    // Byte runs are written whole or not at all; a shorter source leaves the rest.
    std::array<uint8_t, 6> run{1, 1, 1, 1, 1, 1};
    EXPECT_TRUE(put_bytes(run, byte_run{1, 4}, std::string_view("ab")));
    // A three-byte source does not fit a two-byte run and is refused.
    EXPECT_FALSE(put_bytes(run, byte_run{1, 2}, std::string_view("abc")));
    // Bytes 4 to 7 run past the six-byte array, so even a one-byte source is refused.
    EXPECT_FALSE(put_bytes(run, byte_run{4, 4}, std::string_view("x")));
    // Only the first call changed anything: 'a' and 'b' at 1 and 2, and the rest still 1.
    EXPECT_EQ(run, (std::array<uint8_t, 6>{1, 'a', 'b', 1, 1, 1}));
    std::array<uint8_t, 512> sector{};
    EXPECT_TRUE(put_boot_signature(sector));
    EXPECT_TRUE(has_boot_signature(sector));
    // A span one byte short of a sector is refused.
    EXPECT_FALSE(put_boot_signature(std::span<uint8_t>(sector).first(511)));
}

TEST(OndiskExfat, BootChecksumSkipsTheFieldsAMountedVolumeChanges) {
    std::vector<uint8_t> region(11 * 512);
    // The byte pattern steps by 31, so neighbours always differ and swapping 1000 and 1001 is a
    // real change.
    for (size_t i = 0; i < region.size(); ++i) region[i] = static_cast<uint8_t>(i * 31 + 7);
    const uint32_t sum = exfat_boot_checksum(region);
    // Volume flags and percent in use change while the volume is mounted: not counted.
    for (const size_t at : {exfat_boot::volume_flags.offset, exfat_boot::volume_flags.offset + 1,
                            size_t{exfat_boot::percent_in_use.offset}}) {
        std::vector<uint8_t> changed = region;
        changed[at] ^= 0xFF;
        EXPECT_EQ(exfat_boot_checksum(changed), sum) << at;
    }
    // Any other byte, in the boot sector or past it, and the order of bytes, count.
    for (const size_t at : {size_t{0}, size_t{0x6C}, size_t{0x71}, size_t{600}, region.size() - 1}) {
        std::vector<uint8_t> changed = region;
        changed[at] ^= 0x01;
        EXPECT_NE(exfat_boot_checksum(changed), sum) << at;
    }
    std::vector<uint8_t> swapped = region;
    std::swap(swapped[1000], swapped[1001]);
    // A plain byte sum would not notice the swap; the checksum must depend on position.
    EXPECT_NE(exfat_boot_checksum(swapped), sum);
}

// Below 4085 clusters the width is FAT12, below 65525 it is FAT16, and above that FAT32; the rows
// sit on both sides of each bound.
TEST(OndiskFat, WidthFromClusterCount) {
    struct row {
        uint64_t clusters;
        fat_width width;
    };
    for (const row r : {row{1, fat_width::fat12}, row{4084, fat_width::fat12}, row{4085, fat_width::fat16},
                        row{4086, fat_width::fat16}, row{65524, fat_width::fat16},
                        row{65525, fat_width::fat32}, row{0x0FFFFFF4, fat_width::fat32}}) {
        EXPECT_EQ(fat_width_for_clusters(r.clusters), r.width) << r.clusters;
    }
}

// A FAT16 boot sector: 512-byte sectors, 4 per cluster, 1 reserved, 2 tables of 32
// sectors, 512 root entries (32 sectors).
std::vector<uint8_t> fat16_sector(uint32_t total) {
    // The total is written only to the 32-bit field; the 16-bit field stays 0 unless a test sets
    // it.
    std::vector<uint8_t> s(512);
    put(s, fat_boot::bytes_per_sector, uint16_t{512});
    put(s, fat_boot::sectors_per_cluster, uint8_t{4});
    put(s, fat_boot::reserved_sectors, uint16_t{1});
    put(s, fat_boot::fat_count, uint8_t{2});
    put(s, fat_boot::root_entries, uint16_t{512});
    put(s, fat_boot::total_sectors_32, total);
    put(s, fat_boot::media, uint8_t{0xF8});
    put(s, fat_boot::fat_sectors_16, uint16_t{32});
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(OndiskFat, GeometryOfAValidSector) {
    // The system area is 1 reserved sector plus 2 × 32 table sectors plus 32 root sectors (512
    // entries × 32 bytes / 512) = 97. The 4085 × 4 + 3 data sectors hold 4085 clusters; the 3 left
    // over make no cluster, giving exactly the smallest FAT16 count.
    const auto boot = parse_fat_boot_sector(fat16_sector(97 + 4085 * 4 + 3));
    ASSERT_TRUE(boot);
    EXPECT_TRUE(boot->signature);
    EXPECT_FALSE(boot->fat32_block);
    const auto r = fat_geometry(*boot);
    ASSERT_TRUE(r.ok()) << describe(r.error);
    EXPECT_EQ(r.geometry.root_dir_sectors, 32u);
    EXPECT_EQ(r.geometry.first_data_sector, 1u + 64 + 32);
    EXPECT_EQ(r.geometry.cluster_count, 4085u);
    EXPECT_EQ(r.geometry.width, fat_width::fat16);
    // The 16-bit count wins when it is set.
    auto s = fat16_sector(0xFFFFFF);
    put(s, fat_boot::total_sectors_16, uint16_t{97 + 8});
    // 105 sectors minus 97 leave 8 data sectors, which make 2 clusters of 4; the 0xFFFFFF in the
    // 32-bit field is ignored.
    EXPECT_EQ(fat_geometry(*parse_fat_boot_sector(s)).geometry.cluster_count, 2u);
}

TEST(OndiskFat, GeometryRefusals) {
    struct row {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
        fat_geometry_error error;
    };
    // With 97 system sectors, a total of 96 ends inside the system area. A total of 100 leaves 3
    // data sectors, fewer than the 4 in one cluster.
    const row rows[] = {
        {"sector size 500", [](auto& s) { put(s, fat_boot::bytes_per_sector, uint16_t{500}); },
         fat_geometry_error::bad_bytes_per_sector},
        {"sector size 8192", [](auto& s) { put(s, fat_boot::bytes_per_sector, uint16_t{8192}); },
         fat_geometry_error::bad_bytes_per_sector},
        {"3 sectors per cluster", [](auto& s) { put(s, fat_boot::sectors_per_cluster, uint8_t{3}); },
         fat_geometry_error::bad_sectors_per_cluster},
        {"0 sectors per cluster", [](auto& s) { put(s, fat_boot::sectors_per_cluster, uint8_t{0}); },
         fat_geometry_error::bad_sectors_per_cluster},
        {"no reserved", [](auto& s) { put(s, fat_boot::reserved_sectors, uint16_t{0}); },
         fat_geometry_error::no_reserved_sectors},
        {"no tables", [](auto& s) { put(s, fat_boot::fat_count, uint8_t{0}); }, fat_geometry_error::no_fat},
        {"no table size", [](auto& s) {
             // Both table-size fields are zeroed, so no size is found in either.
             put(s, fat_boot::fat_sectors_16, uint16_t{0});
             put(s, fat_boot::fat_sectors_32, uint32_t{0});
         }, fat_geometry_error::no_fat},
        {"no sectors", [](auto& s) { put(s, fat_boot::total_sectors_32, uint32_t{0}); },
         fat_geometry_error::no_total_sectors},
        {"tables past the end", [](auto& s) { put(s, fat_boot::total_sectors_32, uint32_t{96}); },
         fat_geometry_error::system_beyond_end},
        {"room for no cluster", [](auto& s) { put(s, fat_boot::total_sectors_32, uint32_t{100}); },
         fat_geometry_error::no_clusters},
    };
    for (const row& r : rows) {
        // Each row starts from a fresh 20000-sector sector, so only its own field differs.
        auto s = fat16_sector(20000);
        r.spoil(s);
        const auto result = fat_geometry(*parse_fat_boot_sector(s));
        EXPECT_EQ(result.error, r.error) << r.what;
        EXPECT_FALSE(describe(result.error).empty());
    }
    // 511 bytes are too short to parse as a boot sector.
    EXPECT_FALSE(parse_fat_boot_sector(std::vector<uint8_t>(511)));
}

// 512-byte sectors × 8 make 4096-byte clusters; 204799 sectors make 25599 whole clusters, with the
// MFT at cluster 4 and its mirror at 2.
std::vector<uint8_t> ntfs_sector() {
    std::vector<uint8_t> s(512);
    std::copy(ntfs_boot::kOemId.begin(), ntfs_boot::kOemId.end(), s.begin() + 3);
    put(s, ntfs_boot::bytes_per_sector, uint16_t{512});
    put(s, ntfs_boot::sectors_per_cluster, uint8_t{8});
    put(s, ntfs_boot::total_sectors, uint64_t{204799});
    put(s, ntfs_boot::mft_lcn, uint64_t{4});
    put(s, ntfs_boot::mft_mirror_lcn, uint64_t{2});
    put(s, ntfs_boot::clusters_per_record, uint8_t{0xF6});  // -10: 1024-byte records
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST(OndiskNtfs, GeometryAndRefusals) {
    const auto ok = ntfs_geometry(*parse_ntfs_boot_sector(ntfs_sector()));
    ASSERT_TRUE(ok.ok()) << describe(ok.error);
    EXPECT_EQ(ok.geometry.cluster_bytes, 4096u);
    // Integer division drops the last 7 sectors, which do not fill a cluster.
    EXPECT_EQ(ok.geometry.total_clusters, 204799u / 8);
    EXPECT_EQ(ok.geometry.record_bytes, 1024u);

    struct row {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
        ntfs_geometry_error error;
    };
    // 7 sectors are less than one cluster. Cluster 25600 lies past the 25599 clusters. 2^13
    // sectors of 512 bytes are 4 MiB, and 32 clusters of 4096 bytes are 128 KiB; both are refused.
    const row rows[] = {
        {"other OEM", [](auto& s) { s[3] = 'X'; }, ntfs_geometry_error::not_ntfs},
        {"sector size 768", [](auto& s) { put(s, ntfs_boot::bytes_per_sector, uint16_t{768}); },
         ntfs_geometry_error::bad_bytes_per_sector},
        {"cluster 0", [](auto& s) { put(s, ntfs_boot::sectors_per_cluster, uint8_t{0}); },
         ntfs_geometry_error::bad_cluster_size},
        {"cluster 2^21 sectors", [](auto& s) { put(s, ntfs_boot::sectors_per_cluster, uint8_t{256 - 21}); },
         ntfs_geometry_error::bad_cluster_size},
        {"cluster 4 MiB", [](auto& s) { put(s, ntfs_boot::sectors_per_cluster, uint8_t{256 - 13}); },
         ntfs_geometry_error::bad_cluster_size},
        {"no clusters", [](auto& s) { put(s, ntfs_boot::total_sectors, uint64_t{7}); },
         ntfs_geometry_error::no_clusters},
        {"MFT past the end", [](auto& s) { put(s, ntfs_boot::mft_lcn, uint64_t{25600}); },
         ntfs_geometry_error::mft_outside},
        {"record 2^31 bytes", [](auto& s) { put(s, ntfs_boot::clusters_per_record, uint8_t{256 - 31}); },
         ntfs_geometry_error::bad_record_size},
        {"record 128 KiB", [](auto& s) { put(s, ntfs_boot::clusters_per_record, uint8_t{32}); },
         ntfs_geometry_error::bad_record_size},
    };
    for (const row& r : rows) {
        auto s = ntfs_sector();
        r.spoil(s);
        EXPECT_EQ(ntfs_geometry(*parse_ntfs_boot_sector(s)).error, r.error) << r.what;
    }
    // Above 0x80 the byte is a negative power of two: 0xF4 is 2^12 sectors.
    EXPECT_EQ(ntfs_cluster_bytes(512, 0xF4), 512u << 12);
    // Below 0x80 the value counts clusters: 2 × 4096 = 8192 bytes.
    EXPECT_EQ(ntfs_record_bytes(2, 4096), 8192u);
}

TEST(OndiskMbr, DecodesTheFourEntries) {
    std::vector<uint8_t> s(512);
    put(s, mbr::disk_signature, uint32_t{0xCAFEF00D});
    // Index 1 is the second of the four entries; the first is left all zero.
    auto entry = std::span<uint8_t>(s).subspan(mbr::entry_offset(1), mbr::entry_bytes);
    put(entry, mbr_entry::status, mbr_entry::kActive);
    put(entry, mbr_entry::type, kPartitionTypeFat32Lba);
    put(entry, mbr_entry::first_sector, uint32_t{2048});
    put(entry, mbr_entry::sector_count, uint32_t{0xFFFFFFFF});
    const auto m = parse_mbr(s);
    ASSERT_TRUE(m);
    // 0x55AA was never written at 510, so the flag is false, yet the entries still decode.
    EXPECT_FALSE(m->signature);
    EXPECT_EQ(m->disk_signature, 0xCAFEF00Du);
    EXPECT_FALSE(m->entries[0].used());
    EXPECT_TRUE(m->entries[1].used());
    EXPECT_TRUE(m->entries[1].active());
    EXPECT_EQ(m->entries[1].first_sector, 2048u);
    EXPECT_EQ(m->entries[1].sector_count, 0xFFFFFFFFu);
    // A 511-byte input is refused outright.
    EXPECT_FALSE(parse_mbr(std::span<const uint8_t>(s).first(511)));
}

}  // namespace
