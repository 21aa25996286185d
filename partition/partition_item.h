#pragma once
// One partition found by the partition search.

#include <cstdint>

#include <QMetaType>
#include <QString>

struct partition_item_s {
    QString file_system;        // "NTFS", "FAT32", "FAT16", "FAT12", "exFAT", "ext2", "ext3", "ext4"
    int32_t type = 0;           // MBR type byte: 0x07 NTFS and exFAT, 0x0C FAT32, 0x0E FAT16,
                                // 0x01 FAT12, 0x83 ext
    uint64_t start_sector = 0;  // drive sectors from the start of the drive
    uint64_t end_sector = 0;    // last sector of the partition, inclusive
    uint32_t sector_bytes = 512;  // the drive's sector size, the unit of the two above
    uint64_t bytes() const {
        return end_sector >= start_sector ? (end_sector - start_sector + 1) * sector_bytes : 0;
    }
};
Q_DECLARE_METATYPE(partition_item_s)

inline bool operator==(const partition_item_s& a, const partition_item_s& b) {
    return a.file_system == b.file_system && a.type == b.type && a.start_sector == b.start_sector &&
           a.end_sector == b.end_sector && a.sector_bytes == b.sector_bytes;
}
