// Mounts and walks a FAT volume made of arbitrary bytes, then extracts what the walk
// found: the boot-sector checks, the allocation table, directory cursors and the scanner
// must neither crash nor hang on any input.
//
// Starting corpus: fuzz/make-fat-corpus.sh DIR (small images made with mkfs.fat and mtools).

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QDir>
#include <QFile>

#include "fat/disk_table.h"
#include "platform/catalog.h"
#include "scan/fat_recovery.h"

namespace {

// Drive 0 is whatever the current input is; the disk table is re-opened over it.
class input_catalog final : public platform::Catalog {
public:
    std::shared_ptr<platform::Device> device;
    int32_t partition = 0;
    uint64_t start = 0;

    std::optional<platform::drive_info_s> drive(int n) override {
        if (n != 0 || !device) return std::nullopt;
        platform::drive_info_s info;
        info.path = QStringLiteral("fuzz");
        info.size = device->size();
        info.geometry = platform::default_geometry(device->size(), 512);
        return info;
    }
    std::optional<std::vector<platform::volume_info_s>> volumes() override {
        platform::volume_info_s v;
        v.device_name = QStringLiteral("fuzz@1");
        v.volume_name = QStringLiteral("fuzz@1/");
        v.file_system = QStringLiteral("FAT32");
        v.path = v.device_name;
        v.partition_number = partition;
        v.disk_number = 0;
        v.start_offset = start;
        return std::vector<platform::volume_info_s>{v};
    }
    bool may_read(const platform::volume_info_s&) override { return true; }
    std::unique_ptr<platform::Device> open(const QString& path, platform::open_mode,
                                           platform::io_error*) override {
        return std::make_unique<platform::SliceDevice>(device, 0, device->size(), path);
    }
};

input_catalog& catalog() {
    static input_catalog* c = [] {
        auto* made = new input_catalog;
        platform::set_catalog_for_testing(made);
        disk_table_init();
        return made;
    }();
    return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 512 || size > (8u << 20)) return 0;
    input_catalog& c = catalog();
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
    // The last byte picks a partitioned layout now and then: sector 0 is then read as an
    // MBR and the volume taken from sector 1 on.
    c.partition = (data[size - 1] & 1) ? 1 : 0;
    c.start = c.partition ? 512 : 0;
    c.device = std::make_shared<platform::MemoryDevice>(bytes, 512, false);
    disk_table_rescan();

    fat_recovery_c scanner;
    scanner.set_volume({QStringLiteral("fuzz@1"),
                        QStringLiteral("fuzz@1/"),
                        {},
                        QStringLiteral("FAT32"),
                        QStringLiteral("fuzz@1"),
                        0,
                        0,
                        c.partition,
                        0});
    scanner.run();
    int extracted = 0;
    // Output files are created new: each extract goes to a fresh file, removed after.
    static const QString target = QDir::tempPath() + QStringLiteral("/kf-fat-fuzz.out");
    for (const auto& [key, entry] : scanner.result_table()) {
        if (entry.attributes & kFatAttrDirectory) continue;
        QFile::remove(target);
        scanner.extract(key, target);
        std::wstring path;
        scanner.source_path(key, &path);
        if (++extracted == 8) break;
    }
    return 0;
}
