#pragma once
// Small drives built in code for the partition search: boot sectors, the structures that
// tell a primary boot sector from its backup copy, and a sparse drive that can fail.

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "platform/device.h"

namespace ptest {

using sector_t = std::array<uint8_t, 512>;

inline void put16(sector_t& s, size_t at, uint16_t v) {
    s[at] = static_cast<uint8_t>(v);
    s[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(sector_t& s, size_t at, uint32_t v) {
    put16(s, at, static_cast<uint16_t>(v));
    put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void put64(sector_t& s, size_t at, uint64_t v) {
    put32(s, at, static_cast<uint32_t>(v));
    put32(s, at + 4, static_cast<uint32_t>(v >> 32));
}
inline void sign(sector_t& s) {
    s[510] = 0x55;
    s[511] = 0xAA;
}

// An NTFS boot sector: 512-byte sectors, 8 sectors per cluster.
inline sector_t ntfs_boot(uint64_t total_sectors, uint64_t mft_cluster = 4,
                          uint64_t mirr_cluster = 0, uint32_t hidden = 0) {
    sector_t s{};
    s[0] = 0xEB;
    s[1] = 0x52;
    s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    put16(s, 11, 512);
    s[13] = 8;
    s[21] = 0xF8;
    put32(s, 28, hidden);
    put64(s, 40, total_sectors);
    put64(s, 48, mft_cluster);
    put64(s, 56, mirr_cluster);
    s[64] = 0xF6;
    sign(s);
    return s;
}

// The first sector of MFT record 0 as NTFS 3.1 writes it.
inline sector_t mft_record_zero() {
    sector_t s{};
    std::memcpy(&s[0], "FILE", 4);
    put16(s, 4, 0x30);
    put16(s, 6, 3);
    put16(s, 22, 1);
    put32(s, 44, 0);
    return s;
}

// A FAT32 boot sector: 512-byte sectors, `reserved` reserved sectors, backup at 6.
inline sector_t fat32_boot(uint32_t total_sectors, const char* oem = "MSWIN4.1",
                           uint16_t reserved = 32, uint32_t hidden = 0) {
    sector_t s{};
    s[0] = 0xEB;
    s[1] = 0x58;
    s[2] = 0x90;
    std::memcpy(&s[3], oem, 8);
    put16(s, 11, 512);
    s[13] = 1;
    put16(s, 14, reserved);
    s[16] = 2;
    s[21] = 0xF8;
    put32(s, 28, hidden);
    put32(s, 32, total_sectors);
    put32(s, 36, 1000);
    put32(s, 44, 2);
    put16(s, 48, 1);
    put16(s, 50, 6);
    std::memcpy(&s[82], "FAT32   ", 8);
    sign(s);
    return s;
}

inline sector_t fsinfo() {
    sector_t s{};
    std::memcpy(&s[0], "RRaA", 4);
    sign(s);
    return s;
}

inline sector_t fat_start(uint8_t media = 0xF8) {
    sector_t s{};
    const uint8_t head[8] = {media, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    std::memcpy(s.data(), head, sizeof head);
    return s;
}

// Zeros everywhere except the sectors set; reads touching `fail_from` or later fail.
// Counts reads so that a search stuck on one place fails the test instead of hanging.
class sector_device final : public platform::Device {
public:
    explicit sector_device(uint64_t sectors, uint64_t read_limit = 1'000'000)
        : Device(QStringLiteral("sectors")), sectors_(sectors), read_limit_(read_limit) {}
    uint64_t size() const override { return sectors_ * 512; }
    uint32_t sector_size() const override { return 512; }
    bool writable() const override { return writable_; }
    void set_writable(bool on) { writable_ = on; }

    void set(uint64_t sector, const sector_t& bytes) { map_[sector] = bytes; }
    void clear(uint64_t sector) { map_.erase(sector); }
    void fail_from(uint64_t sector) { fail_from_ = sector; }
    // On: report the unset sectors as holes of a sparse image, at 4 KiB granularity.
    void set_sparse(bool on) { sparse_ = on; }
    uint64_t data_from(uint64_t offset) const override {
        if (!sparse_) return offset;
        const auto it = map_.lower_bound(offset / 512);
        if (it == map_.end()) return std::max(offset, size());
        return std::max(offset, it->first * 512 / 4096 * 4096);
    }
    uint64_t reads() const { return reads_; }
    const std::map<uint64_t, sector_t>& sectors() const { return map_; }

    // A whole NTFS volume's telling sectors: boot sector, $MFT record 0 at cluster 4,
    // $MFTMirr in the middle, the backup boot sector in the partition's last sector.
    void put_ntfs(uint64_t start, uint64_t total, bool primary = true, bool backup = true,
                  bool mft = true, bool mirror = true, uint32_t hidden = 0) {
        const uint64_t mirr_cluster = total / 2 / 8;
        const sector_t boot = ntfs_boot(total, 4, mirr_cluster, hidden);
        if (primary) set(start, boot);
        if (backup) set(start + total, boot);
        if (mft) set(start + 4 * 8, mft_record_zero());
        if (mirror && mirr_cluster > 4) set(start + mirr_cluster * 8, mft_record_zero());
    }
    // A FAT32 volume's telling sectors: boot and information sectors at 0/1 and 6/7, and
    // the first allocation table after the 32 reserved sectors.
    void put_fat32(uint64_t start, uint32_t total, bool primary = true, bool backup = true,
                   bool fat = true, uint32_t hidden = 0) {
        const sector_t boot = fat32_boot(total, "MSWIN4.1", 32, hidden);
        if (primary) {
            set(start, boot);
            set(start + 1, fsinfo());
        }
        if (backup) {
            set(start + 6, boot);
            set(start + 7, fsinfo());
        }
        if (fat) set(start + 32, fat_start());
    }

protected:
    platform::io_error do_read(uint64_t offset, void* buffer, size_t length) override {
        if (++reads_ > read_limit_) return {EIO, QStringLiteral("read limit reached")};
        const uint64_t first = offset / 512;
        const uint64_t end = (offset + length + 511) / 512;
        if (end > fail_from_) return {EIO, QStringLiteral("unreadable sector %1").arg(fail_from_)};
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, length);
        for (auto it = map_.lower_bound(first); it != map_.end() && it->first < end; ++it) {
            const uint64_t at = it->first * 512;
            const uint64_t from = std::max(at, offset);
            const uint64_t to = std::min(at + 512, offset + length);
            std::memcpy(out + (from - offset), it->second.data() + (from - at), to - from);
        }
        return {};
    }
    platform::io_error do_write(uint64_t offset, const void* buffer, size_t length) override {
        if (offset % 512 != 0 || length % 512 != 0)
            return {EINVAL, QStringLiteral("unaligned write")};
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (uint64_t i = 0; i < length / 512; ++i) {
            sector_t s;
            std::memcpy(s.data(), in + i * 512, 512);
            map_[offset / 512 + i] = s;
        }
        return {};
    }

private:
    uint64_t sectors_;
    uint64_t read_limit_;
    uint64_t fail_from_ = UINT64_MAX;
    uint64_t reads_ = 0;
    bool writable_ = true;
    bool sparse_ = false;
    std::map<uint64_t, sector_t> map_;
};

}  // namespace ptest
