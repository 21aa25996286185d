#pragma once
// The folder recovered files go to: how much it can take, and whether writing there
// would write to the storage being recovered from.

#include <cstdint>

#include <QString>

#include "platform/device.h"

namespace platform {

struct destination_s {
    uint64_t free_bytes = 0;       // what an unprivileged writer may still use
    uint64_t max_file_bytes = 0;   // largest file the file system holds; 0 = no limit known
    QString file_system;           // as the system names it ("vfat", "ext4", "fuseblk", ...)
    QString mount_source;          // what is mounted there ("/dev/loop0"), if known
};

// FAT file systems hold files of at most 4 GiB less one byte.
inline constexpr uint64_t kFatMaxFileBytes = (uint64_t(1) << 32) - 1;

io_error inspect_destination(const QString& folder, destination_s* out);

// Whether files written into `folder` land on the storage `source` is read from:
// `source` is a device node, an image file or "IMAGE@N". True for the same disk (a
// partition of it included), and for a loop device backed by the image, however it is
// mounted (kernel or FUSE). `how` names the device they share.
bool folder_on_source(const QString& folder, const QString& source, QString* how);

}  // namespace platform
