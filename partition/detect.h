#pragma once
// Recognising the file systems the partition search finds beyond the byte tests of
// boot_sector.h: FAT12/16/32 whatever their OEM name, exFAT (main or backup boot region,
// checked by its checksum sector) and ext2/3/4 (primary or backup superblock). Positions
// and lengths are in 512-byte units, whatever the drive's sector size; the search turns
// them into drive sectors.

#include <cstdint>
#include <span>

#include <QString>

#include "ondisk/ext.h"
#include "partition/boot_sector.h"

namespace partition {

struct detected_s {
    bool valid = false;
    QString file_system;  // "FAT12", "FAT16", "FAT32", "exFAT", "NTFS", "ext2", "ext3", "ext4"
    int type = 0;         // MBR type byte
    uint64_t start = 0;   // 512-byte units from the start of the drive
    uint64_t length = 0;  // 512-byte units
    bool from_backup = false;
};

// A boot sector (NTFS, FAT, exFAT) at `pos`. `next` is the 512 bytes after it when the
// caller has them (empty otherwise). `floor`: no start below it.
detected_s detect_boot_sector(std::span<const uint8_t> sector, std::span<const uint8_t> next,
                              uint64_t pos, uint64_t floor, const sector_reader& read);

// An ext2/3/4 superblock whose first 512 bytes are `chunk`, at `pos`.
detected_s detect_ext_superblock(std::span<const uint8_t> chunk, uint64_t pos, uint64_t floor);

// The quick tests the search runs on every 512 bytes before the thorough ones.
inline bool may_be_boot_sector(std::span<const uint8_t> s) {
    return ondisk::has_boot_signature(s);
}
inline bool may_be_ext_superblock(std::span<const uint8_t> s) {
    return ondisk::get(s, ondisk::ext_superblock::magic) == ondisk::ext_superblock::kMagic;
}

}  // namespace partition
