#pragma once
// Internals of the catalog shared by its backends, the tests and the fuzzers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/catalog.h"

namespace platform {

// Volumes found on the bytes behind `fd` (partition table, or one whole-device volume).
std::optional<std::vector<volume_info_s>> probe_volumes_fd(int fd, uint64_t size,
                                                           const QString& image_path);
// File system, label and size of the byte range [offset, offset + length) of `fd`.
volume_info_s probe_file_system(int fd, uint64_t offset, uint64_t length);
// Free bytes of an unmounted FAT volume whose boot sector is `boot`, from the FAT32
// information sector or by counting free allocation-table entries; 0 when unknown.
uint64_t fat_free_bytes(int fd, uint64_t offset, uint64_t length, const uint8_t* boot);
// Size a FAT or NTFS boot sector declares for its file system, 0 when implausible.
uint64_t file_system_bytes(const uint8_t* boot, size_t length, const QString& file_system);

}  // namespace platform
