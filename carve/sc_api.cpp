#include "carve/sc_api.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <QFile>

#include "carve/engine.h"
#include "platform/device.h"

namespace {

std::mutex config_mutex;
std::shared_ptr<const carve::config_s> current_config;

std::shared_ptr<const carve::config_s> active_config() {
    std::lock_guard lock(config_mutex);
    if (!current_config) current_config = std::make_shared<carve::config_s>(carve::builtin_config());
    return current_config;
}

void use_builtin(const char* path, const std::string& why) {
    std::fprintf(stderr, "kestrafind: signature configuration %s %s; using the built-in signatures\n",
                 path ? path : "(none)", why.c_str());
    std::lock_guard lock(config_mutex);
    current_config = std::make_shared<carve::config_s>(carve::builtin_config());
}

}  // namespace

struct sc_file {
    std::unique_ptr<platform::Device> device;
    uint64_t position = 0;
};

extern "C" {

int sc_load_config(const char* path) {
    if (!path) {
        use_builtin(path, "not given");
        return -1;
    }
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        use_builtin(path, "cannot be read (" + file.errorString().toStdString() + ")");
        return -1;
    }
    // A signature list is a few kilobytes; anything huge is not one.
    if (file.size() > 4 * 1024 * 1024) {
        use_builtin(path, "is too large");
        return -1;
    }
    const QByteArray text = file.readAll();
    std::string error;
    auto parsed = carve::parse_config(std::string_view(text.constData(), size_t(text.size())), &error);
    if (!parsed) {
        use_builtin(path, "is broken at " + error);
        return -1;
    }
    std::lock_guard lock(config_mutex);
    current_config = std::make_shared<carve::config_s>(std::move(*parsed));
    return 0;
}

int sc_scan(raw_scan_control_s* control, const char* device_path) { return sc_scan_ex(control, device_path, nullptr); }

int sc_scan_ex(raw_scan_control_s* control, const char* device_path, const sc_scan_options_s* options) {
    if (!device_path) return -1;
    platform::io_error error;
    auto device = platform::open_device(QString::fromLocal8Bit(device_path),
                                        platform::open_mode::read_only, &error);
    if (!device) {
        std::fprintf(stderr, "kestrafind: cannot open %s: %s\n", device_path,
                     error.message.toLocal8Bit().constData());
        return -1;
    }
    const auto config = active_config();
    auto sink = [control](const std::string& type, uint64_t offset, uint64_t length) {
        if (control && control->callback)
            control->callback(control->context, type.c_str(), uint32_t(offset), uint32_t(offset >> 32),
                              uint32_t(length), uint32_t(length >> 32));
    };
    carve::scan_tuning_s tuning;
    if (options && options->pieces) {
        tuning.rebuild = true;
        tuning.limits.cluster_bytes = options->cluster_bytes;
        const sc_pieces_callback report = options->pieces;
        tuning.pieces = [control, report](const std::vector<carve::piece_s>& pieces, bool partial) {
            std::vector<uint64_t> pairs;
            for (const carve::piece_s& p : pieces) {
                pairs.push_back(p.offset);
                pairs.push_back(p.length);
            }
            report(control ? control->context : nullptr, pairs.data(), uint32_t(pieces.size()), partial ? 1 : 0);
        };
    }
    const auto result = carve::scan_device(*device, *config, control, sink, tuning);
    if (control && !result.stopped) control->progress = 1.0;
    return result.stopped ? 1 : 0;
}

sc_file* sc_open(const char* device_path) {
    if (!device_path) return nullptr;
    platform::io_error error;
    auto device = platform::open_device(QString::fromLocal8Bit(device_path),
                                        platform::open_mode::read_only, &error);
    if (!device) return nullptr;
    auto* file = new sc_file;
    file->device = std::move(device);
    return file;
}

int sc_seek(sc_file* file, uint32_t offset_low, uint32_t offset_high, int origin) {
    if (!file) return -1;
    const uint64_t offset = uint64_t(offset_high) << 32 | offset_low;
    const uint64_t size = file->device->size();
    uint64_t target;
    switch (origin) {
        case 0: target = offset; break;
        case 1:
            if (offset > size - std::min(file->position, size)) return -1;
            target = file->position + offset;
            break;
        case 2:
            if (offset > size) return -1;
            target = size - offset;
            break;
        default: return -1;
    }
    if (target > size) return -1;
    file->position = target;
    return 0;
}

int sc_read(sc_file* file, void* buffer, int length) {
    if (!file || !buffer || length < 0) return -1;
    const uint64_t size = file->device->size();
    if (file->position >= size || length == 0) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(uint64_t(length), size - file->position));
    if (file->device->read_at(file->position, buffer, n)) return -1;
    file->position += n;
    return static_cast<int>(n);
}

void sc_close(sc_file* file) { delete file; }

}  // extern "C"
