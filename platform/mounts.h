#pragma once
// Which volumes of a drive are mounted right now: a table must not be rewritten under a
// mounted file system.

#include <QString>
#include <QStringList>

namespace platform {

// The mounted volumes of `drive_path` (a disk's device node, or a disk image file attached
// through a loop device), each as "NODE on MOUNT-POINT". Empty when none is mounted.
QStringList mounted_volumes_of(const QString& drive_path);

}  // namespace platform
