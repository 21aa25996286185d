// The whole carving scan (every format, body skipping, block edges) on arbitrary bytes.
// Hits must lie inside the device and come in offset order.
#include <cstdint>

#include "carve/config.h"
#include "carve/engine.h"
#include "platform/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const carve::config_s config = [] {
        carve::config_s c = carve::builtin_config();
        c.step = 16;  // many candidates per input
        return c;
    }();
    platform::MemoryDevice device(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    uint64_t last = 0;
    carve::scan_device(
        device, config, nullptr,
        [&](const carve::hit_s& hit) {
            if (hit.offset < last || hit.offset >= size || hit.length == 0 || hit.length > size - hit.offset)
                __builtin_trap();
            last = hit.offset;
        },
        {1024, 2});
    return 0;
}
