// The partition search over arbitrary bytes: boot-sector and superblock tests, the
// backup-copy checks (which follow on-disk offsets) and the window walk, in 512- and
// 4096-byte sectors; then the table reader (MBR, extended chain, both GPT copies) and the
// repair planner over what was found.

#include <cstddef>
#include <cstdint>

#include "partition/boot_sector.h"
#include "partition/partition_repair.h"
#include "partition/table.h"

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
    const auto geometry = platform::default_geometry(device.size(), 512);
    for (auto choice : {partition::table_choice::automatic, partition::table_choice::gpt}) {
        const auto plan = partition::plan_repair(device, 512, device.size(), engine.partitions(), choice, geometry);
        (void)partition::plan_text(plan);
        for (const auto& w : plan.writes)
            if (w.offset % 512 != 0 || w.bytes.size() % 512 != 0) __builtin_trap();
    }
    if (size >= 8192) {
        engine.search_device(device, device.size(), 4096);
        (void)partition::plan_repair(device, 4096, device.size(), engine.partitions(),
                                     partition::table_choice::automatic, geometry);
    }
    return 0;
}
