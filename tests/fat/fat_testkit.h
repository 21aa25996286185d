#pragma once
// Test support for the FAT reader and scanner: FAT volumes built byte by byte in memory
// (for the hostile and exact cases real tools will not make), and a device catalog that
// serves one device as drive 0, so the disk table reads it without any disk of the
// machine. Used by the tests, the benchmark and the fuzzer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "devices/volume_list.h"
#include "platform/catalog.h"

namespace fattest {

struct boot_params {
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 1;
    uint16_t reserved = 1;
    uint8_t copies = 2;
    uint16_t root_entries = 512;
    uint32_t total_sectors = 0;
    uint32_t fat_size = 0;
    bool fat32 = false;
    uint32_t root_cluster = 2;
    uint32_t hidden = 0;
};
// One boot sector with the 0x55AA signature and "FAT12"/"FAT16"/"FAT32" type text.
QByteArray make_boot_sector(const boot_params& p);

// One 32-byte short entry.
struct dir_entry {
    std::string name83 = "FILE    TXT";  // 11 bytes, space padded
    uint8_t attributes = 0x20;
    uint32_t cluster = 0;
    uint32_t size = 0;
    uint16_t create_date = 0x5A21;  // 2025-01-01
    uint16_t create_time = 0;
    uint16_t write_date = 0x5A21;
    uint16_t write_time = 0;
    uint8_t case_flags = 0;
    bool deleted = false;  // first byte becomes 0xE5
};

// A formatted FAT volume in memory with `clusters` data clusters.
class fat_image {
public:
    fat_image(int fat_bits, uint32_t clusters, uint8_t sectors_per_cluster = 1,
              uint16_t root_entries = 512, uint16_t sector_bytes = 512);

    QByteArray& bytes() { return bytes_; }
    int fat_bits() const { return bits_; }
    // The root directory's cluster on FAT32, 0 (the root area) otherwise.
    uint32_t root() const { return bits_ == 32 ? 2 : 0; }
    uint32_t cluster_bytes() const { return spc_ * uint32_t{sector_bytes_}; }
    uint16_t sector_bytes() const { return sector_bytes_; }
    uint64_t cluster_offset(uint32_t cluster) const;

    void set_fat(uint32_t cluster, uint32_t value);
    uint32_t fat(uint32_t cluster) const { return fat_[cluster]; }
    uint32_t end_of_chain() const;
    // `count` consecutive free clusters, chained and ended (or left free when !linked).
    uint32_t allocate(uint32_t count, bool linked = true);
    // Marks a chain free again, as deleting a file does.
    void free_chain(uint32_t first);

    // Entry `index` of the directory starting at `dir` (0 = FAT12/16 root area), following
    // the chain in the allocation table; -1 when the directory is too short.
    int64_t entry_offset(uint32_t dir, uint32_t index) const;
    void put_entry(uint32_t dir, uint32_t index, const dir_entry& e);
    void put_raw(uint32_t dir, uint32_t index, const uint8_t bytes[32]);
    // The "." and ".." entries a folder at `dir` begins with; `parent` 0 is the root.
    void put_folder_head(uint32_t dir, uint32_t parent);
    // A long name followed by its short entry; returns the number of entries used.
    uint32_t put_long(uint32_t dir, uint32_t index, const std::u16string& long_name,
                      const dir_entry& e);
    // Writes `data` from the first byte of `first_cluster` on (consecutive clusters).
    void write_data(uint32_t first_cluster, const QByteArray& data);

private:
    int bits_;
    uint32_t clusters_;
    uint32_t spc_;
    uint16_t sector_bytes_;
    uint16_t root_entries_;
    uint32_t reserved_;
    uint32_t fat_size_;
    uint64_t root_area_;  // byte offset of the FAT12/16 root area
    uint64_t data_;       // byte offset of cluster 2
    uint32_t next_free_ = 3;
    std::vector<uint32_t> fat_;
    QByteArray bytes_;
};

// Serves one device as drive 0 with one volume on it, and opens the disk table over it
// for as long as it lives.
class scoped_disk {
public:
    scoped_disk(std::shared_ptr<platform::Device> device, int32_t partition = 0,
                uint64_t start_offset = 0, QString file_system = QStringLiteral("FAT32"));
    // The bytes as a device with `sector_size`-byte logical sectors.
    explicit scoped_disk(QByteArray bytes, int32_t partition = 0, uint64_t start_offset = 0,
                         uint32_t sector_size = 512);
    ~scoped_disk();
    scoped_disk(const scoped_disk&) = delete;
    scoped_disk& operator=(const scoped_disk&) = delete;

    const volume_item_s& volume() const { return volume_; }
    platform::Device& device() { return *device_; }
    bool ok() const { return drives_ > 0; }

private:
    class catalog_c;
    std::shared_ptr<platform::Device> device_;
    std::unique_ptr<catalog_c> catalog_;
    volume_item_s volume_;
    int drives_ = 0;
};

// "F0000012TXT": a distinct 8.3 name for entry i.
std::string numbered_name(uint32_t i);

// Reads an image file whole (tests compare it before and after a scan).
QByteArray read_file(const QString& path);

}  // namespace fattest
