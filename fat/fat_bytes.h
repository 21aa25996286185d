#pragma once
// Little-endian loads from on-disk bytes. Callers pass offsets they have checked
// against the buffer (the 512-byte window, or a 32-byte directory entry inside it).

#include <cstdint>

namespace fat {

inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace fat
