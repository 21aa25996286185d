#pragma once
// The application-wide list of scannable volumes (element 0 is the header item).

#include <cstdint>
#include <vector>

#include <QMetaType>
#include <QString>

#include "platform/catalog.h"

struct volume_item_s {
    QString device_name;  // empty only in the header item
    QString volume_name;  // stable name ending in '/'; without the '/' it opens the volume
    QString label;
    QString file_system;  // "NTFS" selects the NTFS scanner, "FAT..." the FAT scanner
    QString path;  // first mount path, or the device node; empty only in the header
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;
    int32_t partition_number = -1;
    int32_t disk_number = -1;
};
Q_DECLARE_METATYPE(volume_item_s)

// The working records of the last enumeration; nothing outside the enumeration reads it.
extern std::vector<platform::volume_info_s> volume_info_list;
extern std::vector<volume_item_s> volume_list;

// Rebuilds both lists. Returns -1 (both lists empty, no header) when the volume walk
// cannot start, else 0.
int enumerate_volumes();

// The volume's start sector on its drive (512-byte sectors), from the catalog; 0 when
// the catalog no longer knows it.
uint64_t volume_start_sector(const volume_item_s& volume);
