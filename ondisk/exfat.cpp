#include "ondisk/exfat.h"

namespace ondisk {

uint32_t exfat_boot_checksum(std::span<const uint8_t> region) {
    uint32_t sum = 0;
    const size_t flags = exfat_boot::volume_flags.offset;
    const size_t in_use = exfat_boot::percent_in_use.offset;
    for (size_t i = 0; i < region.size(); ++i) {
        // The fields a mounted volume keeps changing are left out.
        if (i == flags || i == flags + 1 || i == in_use) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    return sum;
}

}  // namespace ondisk
