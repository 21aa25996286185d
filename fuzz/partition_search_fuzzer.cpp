// The partition search over arbitrary bytes: boot-sector tests, the backup-copy checks
// (which follow on-disk offsets) and the window walk.

#include <cstddef>
#include <cstdint>

#include "partition/boot_sector.h"
#include "partition/partition_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    const std::span<const uint8_t> bytes(data, size);
    (void)partition::is_ntfs_boot_sector(bytes);
    (void)partition::is_fat32_boot_sector(bytes);

    platform::MemoryDevice device(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    partition_repair_c engine;
    engine.search_device(device, device.size());
    for (const auto& p : engine.partitions()) {
        if (p.end_sector < p.start_sector) __builtin_trap();
    }
    return 0;
}
