#pragma once
// A catalog with made-up drives and volumes, installed for the length of a test.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/catalog.h"

namespace fixtures {

class fake_catalog : public platform::Catalog {
public:
    fake_catalog() { platform::set_catalog_for_testing(this); }
    ~fake_catalog() override { platform::set_catalog_for_testing(nullptr); }

    // Drive numbers that answer; a number left out is a gap.
    std::map<int, platform::drive_info_s> drives;
    // Devices behind drive paths (shared so a test can change them while in use).
    std::map<QString, std::shared_ptr<platform::Device>> devices;
    std::optional<std::vector<platform::volume_info_s>> volume_walk = std::vector<platform::volume_info_s>{};
    bool admin = true;

    std::optional<platform::drive_info_s> drive(int n) override {
        auto it = drives.find(n);
        if (it == drives.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<platform::volume_info_s>> volumes() override { return volume_walk; }
    bool may_read(const platform::volume_info_s&) override { return admin; }
    std::unique_ptr<platform::Device> open(const QString& path, platform::open_mode,
                                           platform::io_error* error) override {
        auto it = devices.find(path);
        if (it == devices.end()) {
            if (error) *error = {ENOENT, path};
            return nullptr;
        }
        return std::make_unique<platform::SliceDevice>(it->second, 0, it->second->size(), path);
    }

    // A drive numbered `n` backed by `device`.
    void add_drive(int n, std::shared_ptr<platform::Device> device) {
        const QString path = QStringLiteral("/dev/fake%1").arg(n);
        drives[n] = {path, device->size(), device->geometry(), false};
        devices[path] = std::move(device);
    }
};

inline platform::volume_info_s make_volume(const QString& node, const QString& mount,
                                           platform::drive_type type, int disk, int partition,
                                           const QString& fs = QStringLiteral("NTFS")) {
    platform::volume_info_s v;
    v.device_name = node;
    v.volume_name = node + u'/';
    v.file_system = fs;
    if (!mount.isEmpty()) v.mount_paths = {mount};
    v.path = mount.isEmpty() ? node : mount;
    v.type = type;
    v.disk_number = disk;
    v.partition_number = partition;
    v.start_offset = 2048 * 512;
    return v;
}

}  // namespace fixtures
