#pragma once
// Which volumes of a drive are mounted right now: a table must not be rewritten under a
// mounted file system.

#include <QString>
#include <QStringList>

namespace platform {

// The mounted volumes of `drive_path` (a disk's device node, or a disk image file attached
// through a loop device), each as "NODE on MOUNT-POINT". Empty when none is mounted.
QStringList mounted_volumes_of(const QString& drive_path);

// A field of /proc/self/mountinfo with its octal escapes ("\040" for a space) undone.
QString unescape_mount_field(const QByteArray& field);

}  // namespace platform
