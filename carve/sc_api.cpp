/*
 * Exposes the carving engine through a C interface: loading a signature configuration, scanning a
 * device or image with callbacks for hits, notices and rebuilt pieces, and seekable reads of a
 * device through an opaque handle. The configuration is one process-wide shared pointer behind a
 * mutex. Each scan takes its own reference when it starts, so a load during a scan affects only
 * later scans. Any failed load replaces the current configuration with the built-in one. sc_open,
 * sc_seek, sc_read and sc_close work on an sc_file that owns the opened device and a byte cursor.
 */
#include "carve/sc_api.h"

#include <memory>
#include <mutex>

#include <QFile>
#include <QFileInfo>

#include "carve/engine.h"
#include "platform/device.h"

namespace {

std::mutex config_mutex;
// Null until first used or loaded; active_config fills it with the built-in set on first use.
std::shared_ptr<const carve::config_s> current_config;

std::shared_ptr<const carve::config_s> active_config() {
    std::lock_guard lock(config_mutex);
    if (!current_config) current_config = std::make_shared<carve::config_s>(carve::builtin_config());
    return current_config;
}

// Replaces whatever was loaded before, even a valid configuration, then reports why through the
// notice callback if one is given.
void use_builtin(const char* path, const std::string& why, sc_notice_callback notice, void* context) {
    {
        std::lock_guard lock(config_mutex);
        current_config = std::make_shared<carve::config_s>(carve::builtin_config());
    }
    if (!notice) return;
    const std::string text = std::string("signature configuration ") + (path ? path : "(none)") + " " + why +
                             "; using the built-in signatures";
    // The notice text points into `text`, so it is valid only while the callback runs.
    const sc_notice_s n{sc_notice_config, 0, 0, text.c_str()};
    notice(context, &n);
}

}  // namespace

struct sc_file {
    std::unique_ptr<platform::Device> device;
    uint64_t position = 0;
};

extern "C" {

// Returns 0 when the file was loaded, or -1 when the built-in set is used instead.
int sc_load_config(const char* path) { return sc_load_config_ex(path, nullptr, nullptr); }

int sc_load_config_ex(const char* path, sc_notice_callback notice, void* context) {
    if (!path) {
        use_builtin(path, "not given", notice, context);
        return -1;
    }
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        use_builtin(path, "cannot be read (" + file.errorString().toStdString() + ")", notice, context);
        return -1;
    }
    // A signature list is a few kilobytes; anything huge is not one.
    if (file.size() > 4 * 1024 * 1024) {
        use_builtin(path, "is too large", notice, context);
        return -1;
    }
    const QByteArray text = file.readAll();
    std::string error;
    auto parsed = carve::parse_config(std::string_view(text.constData(), size_t(text.size())), &error);
    if (!parsed) {
        use_builtin(path, "is broken at " + error, notice, context);
        return -1;
    }
    // The configuration is installed only after a successful parse, so a scan never sees a
    // half-built one.
    std::lock_guard lock(config_mutex);
    current_config = std::make_shared<carve::config_s>(std::move(*parsed));
    return 0;
}

int sc_scan(raw_scan_control_s* control, const char* device_path) {
    return sc_scan_ex(control, device_path, nullptr);
}

// Returns -1 when no device could be opened, 1 when the scan stopped early, and 0 when it ran
// through.
int sc_scan_ex(raw_scan_control_s* control, const char* device_path, const sc_scan_options_s* options) {
    void* context = control ? control->context : nullptr;
    const sc_notice_callback notice = options ? options->notice : nullptr;
    auto tell = [&](sc_notice_kind kind, uint64_t offset, uint64_t length, const char* text) {
        if (!notice) return;
        const sc_notice_s n{kind, offset, length, text};
        notice(context, &n);
    };
    if (!device_path) {
        tell(sc_notice_open_failed, 0, 0, "no device named");
        return -1;
    }
    platform::io_error error;
    auto device = platform::open_device(QString::fromLocal8Bit(device_path),
                                        platform::open_mode::read_only, &error);
    if (!device) {
        const QByteArray why = QStringLiteral("cannot open %1: %2")
                                   .arg(QString::fromLocal8Bit(device_path), error.message)
                                   .toUtf8();
        tell(sc_notice_open_failed, 0, 0, why.constData());
        return -1;
    }
    const auto config = active_config();
    // 64-bit offsets and lengths reach the C callback as low and high 32-bit halves.
    auto sink = [&](const carve::hit_s& hit) {
        if (control && control->callback)
            control->callback(control->context, hit.type.c_str(), uint32_t(hit.offset),
                              uint32_t(hit.offset >> 32), uint32_t(hit.length), uint32_t(hit.length >> 32));
        if (hit.damaged) tell(sc_notice_damaged, hit.offset, hit.length, nullptr);
    };
    carve::scan_tuning_s tuning;
    if (options && options->pieces) {
        tuning.rebuild = true;
        tuning.limits.cluster_bytes = options->cluster_bytes;
        const sc_pieces_callback report = options->pieces;
        // Pieces are flattened to offset, length pairs, so the array holds twice the count passed.
        // The array lives only during the call.
        tuning.pieces = [control, report](const std::vector<carve::piece_s>& pieces, bool partial) {
            std::vector<uint64_t> pairs;
            for (const carve::piece_s& p : pieces) {
                pairs.push_back(p.offset);
                pairs.push_back(p.length);
            }
            report(control ? control->context : nullptr, pairs.data(), uint32_t(pieces.size()), partial ? 1 : 0);
        };
    }
    // An image file is scanned through a read-only mapping: no copies, no reads for checks
    // that look past a block. Disks and partitions are read in blocks, where a bad sector
    // is an error to report rather than a fault.
    QFile image(QString::fromLocal8Bit(device_path));
    // The mapping is used only when the path is a regular file whose size matches the opened
    // device. `image` stays open until the function returns, because the mapping lasts only while
    // the QFile is open.
    if (QFileInfo(image).isFile() && image.open(QIODevice::ReadOnly) && uint64_t(image.size()) == device->size() &&
        image.size() > 0) {
        tuning.mapped = image.map(0, image.size());
        if (tuning.mapped) tuning.mapped_size = uint64_t(image.size());
    }
    auto unreadable = [&](uint64_t offset, uint64_t length) { tell(sc_notice_unreadable, offset, length, nullptr); };
    const auto result = carve::scan_device(*device, *config, control, sink, tuning, unreadable);
    // A finished scan reports full progress; a stopped one keeps its last value.
    if (control && !result.stopped) control->progress = 1.0;
    tell(sc_notice_scanned, 0, result.scanned_bytes, nullptr);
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

// Origin 0 counts from the start, 1 forward from the current position, and 2 back from the end.
// Moving to exactly the size is allowed; any failure leaves the position as it was. With size 1000
// and position 900, an offset of 200 from the current position fails, since only 100 bytes remain.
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

// Reads up to `length` bytes from the cursor, clamped at the device end. Returns 0 at the end or
// for length 0. Returns -1 for bad arguments, or when read_at returns nonzero, with the cursor
// left unchanged.
int sc_read(sc_file* file, void* buffer, int length) {
    if (!file || !buffer || length < 0) return -1;
    const uint64_t size = file->device->size();
    if (file->position >= size || length == 0) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(uint64_t(length), size - file->position));
    if (file->device->read_at(file->position, buffer, n)) return -1;
    file->position += n;
    return static_cast<int>(n);
}

// Deleting the handle destroys the device it owns; a null handle does nothing.
void sc_close(sc_file* file) { delete file; }

}  // extern "C"
