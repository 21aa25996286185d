/*
 * Builds FAT12, FAT16 and FAT32 disk images in memory for tests: a boot sector, two FAT copies
 * kept in step with an in-memory table, a fixed root area for FAT12/16 and a cluster data region.
 * Directory slots are addressed by directory cluster and index, following the cluster chain; short
 * entries and long-name entries are encoded straight into the image bytes. scoped_disk installs a
 * fake catalog that reports one in-memory drive and one volume, and only then initializes the disk
 * table. Its destructor undoes both steps in reverse order.
 */
#include "fat_testkit.h"

#include <cstring>

#include <QFile>

#include "fat/disk_table.h"

namespace fattest {

namespace {

// Writes the low 16 bits of v little-endian; higher bits are dropped.
void put16(QByteArray& b, qsizetype at, uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// Low half goes first, so the 32-bit value is little-endian overall.
void put32(QByteArray& b, qsizetype at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Rotates the running sum right by one bit and adds the next byte, over exactly 11 name bytes;
// long-name entries carry this value to tie them to their short entry.
uint8_t checksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Produces the 32-byte short entry: names over 11 bytes are truncated, shorter ones are
// space-padded, and the cluster is split into a high word at 20 and a low word at 26.
void encode_entry(const dir_entry& e, uint8_t out[32]) {
    std::memset(out, 0, 32);
    std::memcpy(out, e.name83.data(), std::min<size_t>(11, e.name83.size()));
    for (size_t i = e.name83.size(); i < 11; ++i) out[i] = ' ';
    // Replaces the first name byte, so a deleted entry no longer holds its real name.
    if (e.deleted) out[0] = 0xE5;
    out[11] = e.attributes;
    out[12] = e.case_flags;
    auto p16 = [&](int at, uint32_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    p16(14, e.create_time);
    p16(16, e.create_date);
    p16(20, e.cluster >> 16);
    p16(22, e.write_time);
    p16(24, e.write_date);
    p16(26, e.cluster & 0xFFFF);
    p16(28, e.size & 0xFFFF);
    p16(30, e.size >> 16);
}

}  // namespace

QByteArray make_boot_sector(const boot_params& p) {
    QByteArray b(512, '\0');
    b[0] = static_cast<char>(0xEB);
    // The jump lands past the BPB, which is longer in the FAT32 layout.
    b[1] = p.fat32 ? 0x58 : 0x3C;
    b[2] = static_cast<char>(0x90);
    std::memcpy(b.data() + 3, "KFTEST  ", 8);
    put16(b, 11, p.bytes_per_sector);
    b[13] = static_cast<char>(p.sectors_per_cluster);
    put16(b, 14, p.reserved);
    b[16] = static_cast<char>(p.copies);
    put16(b, 17, p.root_entries);
    // The 16-bit total-sector field is used only for FAT12/16 counts below 65536; otherwise the
    // 32-bit field at offset 32 holds it.
    if (!p.fat32 && p.total_sectors < 0x10000)
        put16(b, 19, p.total_sectors);
    else
        put32(b, 32, p.total_sectors);
    b[21] = static_cast<char>(0xF8);
    put16(b, 24, 63);
    put16(b, 26, 255);
    put32(b, 28, p.hidden);
    if (p.fat32) {
        put32(b, 36, p.fat_size);
        put32(b, 44, p.root_cluster);
        // Offset 48 is the FAT32 FSInfo sector number.
        put16(b, 48, 1);
        b[66] = 0x29;
        std::memcpy(b.data() + 71, "NO NAME    FAT32   ", 19);
    } else {
        put16(b, 22, p.fat_size);
        b[38] = 0x29;
        // The count divides all sectors, reserved, FAT and root included, by sectors per cluster;
        // for example, 2000 sectors at 1 per cluster gives 2000, below 4085, so the label reads
        // FAT12.
        const uint32_t clusters =
            p.sectors_per_cluster ? p.total_sectors / p.sectors_per_cluster : 0;
        std::memcpy(b.data() + 43, clusters < 4085 ? "NO NAME    FAT12   " : "NO NAME    FAT16   ",
                    19);
    }
    b[510] = 0x55;
    b[511] = static_cast<char>(0xAA);
    return b;
}

fat_image::fat_image(int fat_bits, uint32_t clusters, uint8_t sectors_per_cluster,
                     uint16_t root_entries, uint16_t sector_bytes)
    : bits_(fat_bits),
      clusters_(clusters),
      spc_(sectors_per_cluster),
      sector_bytes_(sector_bytes),
      root_entries_(fat_bits == 32 ? 0 : root_entries),
      reserved_(fat_bits == 32 ? 32 : 1) {
    // Clusters 0 and 1 are reserved, so the table needs clusters + 2 entries.
    const uint64_t limit = uint64_t{clusters} + 2;
    // FAT12 packs 1.5 bytes per entry, rounded up: 7 entries need 84 bits, so 7*3/2 + 1 = 11
    // bytes. FAT16 and FAT32 use 2 or 4 bytes per entry.
    const uint64_t table = bits_ == 12 ? limit * 3 / 2 + (limit & 1) : limit * bits_ / 8;
    const uint32_t sb = sector_bytes_;
    fat_size_ = static_cast<uint32_t>((table + sb - 1) / sb);
    const uint32_t root_sectors = (uint32_t{root_entries_} * 32 + sb - 1) / sb;
    // The layout is reserved sectors, two FAT copies, the root area (empty for FAT32 because
    // root_entries_ is 0) and the data clusters.
    const uint64_t total = reserved_ + 2ull * fat_size_ + root_sectors + uint64_t{clusters} * spc_;
    bytes_ = QByteArray(static_cast<qsizetype>(total * sb), '\0');
    root_area_ = (reserved_ + 2ull * fat_size_) * sb;
    data_ = root_area_ + uint64_t{root_sectors} * sb;

    boot_params p;
    p.bytes_per_sector = sector_bytes_;
    p.sectors_per_cluster = static_cast<uint8_t>(spc_);
    p.reserved = static_cast<uint16_t>(reserved_);
    p.root_entries = root_entries_;
    p.total_sectors = static_cast<uint32_t>(total);
    p.fat_size = fat_size_;
    p.fat32 = bits_ == 32;
    const QByteArray boot = make_boot_sector(p);
    std::memcpy(bytes_.data(), boot.constData(), 512);

    fat_.assign(limit, 0);
    // Masks 0x0FFFFFF8 to the entry width: 0xFF8 for FAT12, 0xFFF8 for FAT16 and 0x0FFFFFF8 for
    // FAT32, whose entries use 28 bits.
    set_fat(0, 0x0FFFFFF8 & ((1u << std::min(bits_, 28)) - 1));
    set_fat(1, end_of_chain());
    // Marks cluster 2 as a one-cluster chain, so the FAT32 table does not show it as free.
    if (bits_ == 32) set_fat(2, end_of_chain());
}

uint32_t fat_image::end_of_chain() const {
    return bits_ == 12 ? 0xFFF : bits_ == 16 ? 0xFFFF : 0x0FFFFFFF;
}

uint64_t fat_image::cluster_offset(uint32_t cluster) const {
    // The data region begins at cluster 2; for example, cluster 5 with 4 sectors of 512 bytes lies
    // at data_ + 3*2048. Clusters below 2 have no data area.
    return data_ + uint64_t{cluster - 2} * spc_ * sector_bytes_;
}

// Updates the mirror and both on-disk copies. cluster must be below clusters + 2, because nothing
// is range-checked.
void fat_image::set_fat(uint32_t cluster, uint32_t value) {
    fat_[cluster] = value;
    for (uint32_t copy = 0; copy < 2; ++copy) {
        const qsizetype base =
            static_cast<qsizetype>((reserved_ + copy * fat_size_) * uint64_t{sector_bytes_});
        if (bits_ == 32) {
            put32(bytes_, base + cluster * 4, value);
        } else if (bits_ == 16) {
            put16(bytes_, base + cluster * 2, value);
        } else {
            // FAT12 entry n starts at byte n*1.5. Odd entries take the high nibble of the first
            // byte and all of the second; even entries take the first byte and the low nibble of
            // the second. Each write keeps the neighbouring entry's nibble.
            const qsizetype at = base + cluster + cluster / 2;
            auto* b = reinterpret_cast<uint8_t*>(bytes_.data());
            if (cluster & 1) {
                b[at] = static_cast<uint8_t>((b[at] & 0x0F) | ((value << 4) & 0xF0));
                b[at + 1] = static_cast<uint8_t>(value >> 4);
            } else {
                b[at] = static_cast<uint8_t>(value);
                b[at + 1] = static_cast<uint8_t>((b[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
            }
        }
    }
}

// Bump allocator: clusters are handed out in order from next_free_ and are never reused after
// free_chain. When linked is set, they form the chain first → first+1 → … → end-of-chain.
// Otherwise they are only reserved.
uint32_t fat_image::allocate(uint32_t count, bool linked) {
    const uint32_t first = next_free_;
    next_free_ += count;
    if (linked)
        for (uint32_t i = 0; i < count; ++i)
            set_fat(first + i, i + 1 == count ? end_of_chain() : first + i + 1);
    return first;
}

void fat_image::free_chain(uint32_t first) {
    uint32_t c = first;
    // Reads each next link before zeroing the entry. The walk stops at a value below 2 or beyond
    // the table, and the step cap ends a cyclic chain.
    for (size_t steps = 0; c >= 2 && c < fat_.size() && steps < fat_.size(); ++steps) {
        const uint32_t next = fat_[c];
        set_fat(c, 0);
        c = next;
    }
}

int64_t fat_image::entry_offset(uint32_t dir, uint32_t index) const {
    // The fixed root area holds only root_entries_ slots, so for FAT32 dir 0 always yields -1.
    if (dir == 0) {
        if (index >= root_entries_) return -1;
        return static_cast<int64_t>(root_area_ + uint64_t{index} * 32);
    }
    const uint32_t per_cluster = spc_ * sector_bytes_ / 32;
    uint32_t c = dir;
    // With 16 entries per cluster, index 20 hops one link and lands in slot 4, 128 bytes into the
    // next cluster. The result is -1 if the chain ends first.
    for (uint32_t hop = index / per_cluster; hop > 0; --hop) {
        c = fat_[c];
        if (c < 2 || c >= fat_.size()) return -1;
    }
    return static_cast<int64_t>(cluster_offset(c) + uint64_t{index % per_cluster} * 32);
}

void fat_image::put_raw(uint32_t dir, uint32_t index, const uint8_t bytes[32]) {
    const int64_t at = entry_offset(dir, index);
    // Slots that cannot be located are skipped without any error.
    if (at < 0) return;
    std::memcpy(bytes_.data() + at, bytes, 32);
}

void fat_image::put_entry(uint32_t dir, uint32_t index, const dir_entry& e) {
    uint8_t raw[32];
    encode_entry(e, raw);
    put_raw(dir, index, raw);
}

// Fills slots 0 and 1 with the '.' entry, referring to dir, and the '..' entry, referring to
// parent.
void fat_image::put_folder_head(uint32_t dir, uint32_t parent) {
    put_entry(dir, 0, dir_entry{".          ", 0x10, dir});
    put_entry(dir, 1, dir_entry{"..         ", 0x10, parent});
}

// Writes ceil(len/13) long-name slots in descending sequence order, then the short entry, and
// returns the number of slots used. For a 20-character name it writes 2|0x40, then 1, then the
// short entry at index+2, and returns 3. An empty name writes only the short entry.
uint32_t fat_image::put_long(uint32_t dir, uint32_t index, const std::u16string& long_name,
                             const dir_entry& e) {
    uint8_t short_entry[32];
    encode_entry(e, short_entry);
    // The checksum is taken from a live copy, because a deleted entry's first byte is 0xE5 instead
    // of the name.
    dir_entry live = e;
    live.deleted = false;
    uint8_t live_entry[32];
    encode_entry(live, live_entry);
    const uint8_t sum = checksum(live_entry);
    // Byte offsets of the 13 UTF-16 code units inside a long-name entry.
    static constexpr int kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const uint32_t parts = static_cast<uint32_t>((long_name.size() + 12) / 13);
    for (uint32_t k = parts; k >= 1; --k) {
        uint8_t raw[32] = {};
        raw[0] = static_cast<uint8_t>(k | (k == parts ? 0x40 : 0));
        // Deleted names also mark every long-name slot with 0xE5, overwriting the sequence number.
        if (e.deleted) raw[0] = 0xE5;
        raw[11] = 0x0F;
        raw[13] = sum;
        for (int s = 0; s < 13; ++s) {
            const size_t at = (k - 1) * 13 + s;
            // A single 0 terminator follows the name, then 0xFFFF padding; a name whose length is
            // a multiple of 13 gets no terminator.
            char16_t unit =
                at < long_name.size() ? long_name[at] : (at == long_name.size() ? 0 : 0xFFFF);
            raw[kSlots[s]] = static_cast<uint8_t>(unit);
            raw[kSlots[s] + 1] = static_cast<uint8_t>(unit >> 8);
        }
        put_raw(dir, index + (parts - k), raw);
    }
    put_raw(dir, index + parts, short_entry);
    return parts + 1;
}

// Copies contiguously from the first cluster onward, so data longer than one cluster needs
// consecutive clusters, as allocate gives.
void fat_image::write_data(uint32_t first_cluster, const QByteArray& data) {
    std::memcpy(bytes_.data() + cluster_offset(first_cluster), data.constData(),
                static_cast<size_t>(data.size()));
}

// Reports only drive 0 and the single volume. open ignores the mode and error arguments and always
// returns a slice covering the whole device.
class scoped_disk::catalog_c final : public platform::Catalog {
public:
    catalog_c(std::shared_ptr<platform::Device> device, platform::volume_info_s volume)
        : device_(std::move(device)), volume_(std::move(volume)) {}
    std::optional<platform::drive_info_s> drive(int n) override {
        if (n != 0) return std::nullopt;
        platform::drive_info_s info;
        info.path = QStringLiteral("memdisk");
        info.size = device_->size();
        info.geometry = platform::default_geometry(device_->size(), 512);
        info.is_image = true;
        return info;
    }
    std::optional<std::vector<platform::volume_info_s>> volumes() override {
        return std::vector<platform::volume_info_s>{volume_};
    }
    bool may_read(const platform::volume_info_s&) override { return true; }
    std::unique_ptr<platform::Device> open(const QString& path, platform::open_mode,
                                           platform::io_error*) override {
        return std::make_unique<platform::SliceDevice>(device_, 0, device_->size(), path);
    }

private:
    std::shared_ptr<platform::Device> device_;
    platform::volume_info_s volume_;
};

// The catalog must be installed before disk_table_init so that the table is built from this fake
// disk. start_offset must not exceed the device size, or the unsigned length wraps.
scoped_disk::scoped_disk(std::shared_ptr<platform::Device> device, int32_t partition,
                         uint64_t start_offset, QString file_system)
    : device_(std::move(device)) {
    platform::volume_info_s v;
    v.device_name = QStringLiteral("memdisk@%1").arg(partition);
    v.volume_name = v.device_name + u'/';
    v.file_system = file_system;
    v.path = v.device_name;
    v.partition_number = partition;
    v.disk_number = 0;
    v.start_offset = start_offset;
    v.length = device_->size() - start_offset;
    v.total_bytes = v.length;
    v.readable = true;
    catalog_ = std::make_unique<catalog_c>(device_, v);
    platform::set_catalog_for_testing(catalog_.get());
    drives_ = disk_table_init();
    volume_.device_name = v.device_name;
    volume_.volume_name = v.volume_name;
    volume_.file_system = v.file_system;
    volume_.path = v.path;
    volume_.total_bytes = v.total_bytes;
    volume_.partition_number = partition;
    volume_.disk_number = 0;
}

scoped_disk::scoped_disk(QByteArray bytes, int32_t partition, uint64_t start_offset,
                         uint32_t sector_size)
    : scoped_disk(std::make_shared<platform::MemoryDevice>(std::move(bytes), sector_size, false),
                  partition, start_offset) {}

scoped_disk::~scoped_disk() {
    // Shuts the table down while its catalog is still installed, then removes the catalog.
    disk_table_shutdown();
    platform::set_catalog_for_testing(nullptr);
}

// Gives an 11-character 8.3 name without a dot, such as 42 → "F0000042TXT"; i is reduced mod 10^7
// so the zero padding never goes negative.
std::string numbered_name(uint32_t i) {
    std::string digits = std::to_string(i % 10000000);
    return "F" + std::string(7 - digits.size(), '0') + digits + "TXT";
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // A file that cannot be opened returns an empty array, which looks the same as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace fattest
