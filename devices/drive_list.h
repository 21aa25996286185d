#pragma once
// The application-wide list of physical drives (element 0 is the header item).

#include <cstdint>
#include <memory>
#include <vector>

#include <QMetaType>
#include <QString>

#include "platform/device.h"

struct drive_item_s {
    QString path;  // device node or image path; empty for the header item
    uint64_t size = 0;  // capacity in bytes; 0 for the header item
    // The drive's geometry; null for the header item. Shared so that copies made by
    // models and pages stay valid after the list is rebuilt.
    std::shared_ptr<const platform::disk_geometry_s> geometry;
};
Q_DECLARE_METATYPE(drive_item_s)

extern std::vector<drive_item_s> drive_list;

// Rebuilds drive_list: the header, then drives 0, 1, ... up to the first number that
// does not answer, at most ten. Always returns 0.
int enumerate_physical_drives();
