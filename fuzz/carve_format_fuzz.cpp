// The length detection of the carved formats on arbitrary bytes. The first input byte
// chooses the format (ignored when KF_CARVE_FUZZ_RULE builds a target for one format);
// the rest is the device, with the candidate at offset 0.
#include <cstdint>
#include <mutex>
#include <vector>

#include "carve/format.h"
#include "platform/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto formats = carve::all_formats();
#ifdef KF_CARVE_FUZZ_RULE
    const carve::format_s* format = carve::find_format(KF_CARVE_FUZZ_RULE);
#else
    const carve::format_s* format = formats[data[0] % formats.size()];
#endif
    platform::MemoryDevice device(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    std::mutex io;
    std::vector<uint8_t> cache;
    const uint64_t limit = std::min<uint64_t>(device.size(), format->max_size);
    // Half of the runs see the first bytes through an in-memory block, as the scanner does.
    const size_t block = (size & 1) ? size_t(std::min<uint64_t>(device.size(), 4096)) : 0;
    carve::source s(&device, &io, data + 1, 0, block, 0, limit, device.size(), &cache);
    carve::match_s m;
    format->check(s, m);
    return 0;
}
