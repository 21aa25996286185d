// The split-file validators and the join search on arbitrary bytes. The first input byte
// chooses the validator and the step (512 or 4096); the rest is the device, with the
// file's first byte at offset 0. Small limits keep each run short while still trying
// joins both ways.
#include <cstdint>
#include <cstring>

#include "carve/rebuild.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr carve::validated_kind kKinds[] = {carve::validated_kind::jpeg, carve::validated_kind::png,
                                                       carve::validated_kind::zip};
    const carve::validated_kind kind = kKinds[data[0] % 3];
    const uint8_t* device = data + 1;
    const uint64_t device_size = size - 1;
    const carve::read_fn read = [&](uint64_t offset, void* out, size_t n) {
        if (offset > device_size || n > device_size - offset) return false;
        std::memcpy(out, device + offset, n);
        return true;
    };
    carve::rebuild_limits_s limits;
    limits.cluster_bytes = (data[0] & 8) ? 4096 : 0;
    limits.max_gap = 64 * 1024;
    limits.max_pieces = 4;
    limits.work_budget = 1 << 20;
    const carve::rebuild_result_s r = carve::rebuild_file(kind, read, device_size, 0, device_size, 0, limits);
    // What comes back lies on the device, and a partial file is never empty.
    for (const carve::piece_s& p : r.pieces)
        if (p.offset > device_size || p.length > device_size - p.offset) __builtin_trap();
    if (r.state == carve::file_state::partial && r.length() == 0) __builtin_trap();
    return 0;
}
