#include "shell/startup.h"

#include <QDir>

#include "devices/drive_list.h"
#include "devices/volume_list.h"
#include "fat/disk_table.h"

std::atomic<bool> init_ready{false};

void init_c::run() {
    // On Windows the disk-partitioning utility is launched here with its script to bring
    // offline disks online. Linux has no such step: disks the kernel sees are already
    // listed, so nothing is launched on this platform.
    enumerate_volumes();
    enumerate_physical_drives();
    disk_table_init();
    init_ready = true;
    emit init_finished();
}

std::unique_ptr<QLockFile> acquire_single_instance() {
    auto lock =
        std::make_unique<QLockFile>(QDir::temp().filePath(QStringLiteral("Kestrafind.lock")));
    // A lock left by a crashed copy is stale once its process is gone; QLockFile checks.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) return lock;
    if (lock->error() == QLockFile::LockFailedError) return nullptr;
    return lock;
}
