#pragma once
// One partition found by the partition search.

#include <cstdint>

#include <QMetaType>
#include <QString>

struct partition_item_s {
    QString file_system;        // "NTFS" or "FAT32"
    int32_t type = 0;           // partition-table type byte: 7 (NTFS) or 12 (FAT32 with LBA)
    uint64_t start_sector = 0;  // 512-byte sectors from the start of the drive
    uint64_t end_sector = 0;    // last sector of the partition, inclusive
};
Q_DECLARE_METATYPE(partition_item_s)

inline bool operator==(const partition_item_s& a, const partition_item_s& b) {
    return a.file_system == b.file_system && a.type == b.type && a.start_sector == b.start_sector &&
           a.end_sector == b.end_sector;
}
