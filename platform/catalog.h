#pragma once
// The device catalog: physical drives (disks and attached disk images) and the volumes
// on them, as the operating system reports them. Device lists and the disk table are
// built over this; nothing above the platform layer looks at sysfs, blkid or Win32.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/device.h"

namespace platform {

inline constexpr int kMaxDrives = 10;

// Kinds of volume, numbered as the Windows drive types.
enum class drive_type : uint32_t {
    unknown = 0,
    no_root_dir = 1,
    removable = 2,
    fixed = 3,
    remote = 4,
    cdrom = 5,
    ramdisk = 6,
};

struct drive_info_s {
    QString path;  // device node, or the image file's absolute path
    uint64_t size = 0;  // capacity in bytes
    disk_geometry_s geometry;
    bool is_image = false;
};

struct volume_info_s {
    QString device_name;  // device node ("/dev/sdb1") or "IMAGE@N" for image volumes
    QString volume_name;  // stable name ending in '/'; opens the volume without the '/'
    QString label;
    QString file_system;  // "NTFS", "FAT", "FAT32", "exFAT", other names upper-cased; "" if none
    QString path;  // first mount path, else device_name
    QStringList mount_paths;
    uint32_t file_system_flags = 0;
    drive_type type = drive_type::unknown;
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;
    int32_t partition_number = -1;  // 0 = the file system fills the whole disk
    int32_t disk_number = -1;  // index of the drive in drive(N)
    uint64_t start_offset = 0;  // byte offset of the volume on its drive
    uint64_t length = 0;  // bytes the partition spans
    // Bytes the partition table or the boot sector says the volume spans; above `length`
    // when an image was cut short (images only; 0 = not known).
    uint64_t claimed_bytes = 0;
    bool readable = false;  // this process may open it for reading
};

// Where a volume lies on its drive.
struct volume_location_s {
    int32_t partition_number = 0;
    int32_t disk_number = 0;
    uint64_t start_sector = 0;  // in 512-byte sectors
};

class Catalog {
public:
    virtual ~Catalog() = default;

    // Drive N (0..kMaxDrives-1): what opening \\.\PhysicalDriveN and asking its geometry
    // gives on Windows. Null when there is no such drive or it has no medium.
    virtual std::optional<drive_info_s> drive(int n) = 0;
    // Every volume the system knows, in no particular order. Null when the volume walk
    // cannot start at all.
    virtual std::optional<std::vector<volume_info_s>> volumes() = 0;
    // The administrator test for fixed volumes: may this process read the volume?
    virtual bool may_read(const volume_info_s& volume) = 0;
    // Which drive and start sector a volume path (volume_name, with or without its
    // trailing separator, or device node) lies at.
    virtual std::optional<volume_location_s> locate(const QString& volume_path);
    // The volume with this disk and partition number, if any.
    virtual std::optional<volume_info_s> find_volume(int32_t disk_number, int32_t partition_number);
    virtual std::unique_ptr<Device> open(const QString& path, open_mode mode, io_error* error);
};

// Disk images attached as drives: they come first, as drives 0, 1, ...
// Returns an error in words ("no such file", "is a folder", ...) when the image
// cannot serve as a drive.
io_error attach_image(const QString& path);
void detach_all_images();
QStringList attached_images();

// The volumes of the attached images, with disk numbers 0, 1, ... in attach order.
std::vector<volume_info_s> attached_image_volumes();

// The process-wide catalog: attached images followed by the machine's own disks.
Catalog& catalog();
// Tests replace the catalog with a fake; pass null to restore the real one.
void set_catalog_for_testing(Catalog* fake);

// Volumes of one image file (a partitioned disk image or a bare file system), with
// their file systems. disk_number is left -1 for the caller to set.
std::optional<std::vector<volume_info_s>> probe_image_volumes(const QString& image_path,
                                                              io_error* error);

// blkid's file-system name in the names the rest of the system uses.
QString file_system_display_name(const QString& blkid_type, const QString& blkid_version);

}  // namespace platform
