#pragma once
// The one set of readers for on-disk bytes. Everything here reads from a span and checks
// the range first: a field that does not lie wholly inside the buffer reads as 0 (an
// empty span for byte runs). Where 0 is a value a caller could take for real, it checks
// the buffer size with `fits` before it trusts the field.
//
// A structure is declared as a set of typed fields (see fat.h, ntfs.h, mbr.h): each field
// knows its offset, width and byte order, so `get(sector, fat_boot::total_sectors_32)`
// cannot read the wrong width or the wrong end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <type_traits>

namespace ondisk {

using bytes_view = std::span<const uint8_t>;

// True when [offset, offset + length) lies inside a buffer of `size` bytes; never wraps.
constexpr bool fits(size_t size, size_t offset, size_t length) {
    return offset <= size && length <= size - offset;
}

// Loads from a pointer whose range the caller has already checked. Only the readers
// below and code that walks a buffer it has bounded itself (the carvers) use these.
namespace unchecked {
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le24(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
inline uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }
}  // namespace unchecked

// Bounds-checked reads at a byte offset; 0 when the value does not fit in the buffer.
inline uint8_t u8(bytes_view b, size_t at) { return at < b.size() ? b[at] : 0; }
inline uint16_t le16(bytes_view b, size_t at) { return fits(b.size(), at, 2) ? unchecked::le16(b.data() + at) : 0; }
inline uint32_t le24(bytes_view b, size_t at) { return fits(b.size(), at, 3) ? unchecked::le24(b.data() + at) : 0; }
inline uint32_t le32(bytes_view b, size_t at) { return fits(b.size(), at, 4) ? unchecked::le32(b.data() + at) : 0; }
inline uint64_t le64(bytes_view b, size_t at) { return fits(b.size(), at, 8) ? unchecked::le64(b.data() + at) : 0; }
inline uint16_t be16(bytes_view b, size_t at) { return fits(b.size(), at, 2) ? unchecked::be16(b.data() + at) : 0; }
inline uint32_t be24(bytes_view b, size_t at) { return fits(b.size(), at, 3) ? unchecked::be24(b.data() + at) : 0; }
inline uint32_t be32(bytes_view b, size_t at) { return fits(b.size(), at, 4) ? unchecked::be32(b.data() + at) : 0; }
inline uint64_t be64(bytes_view b, size_t at) { return fits(b.size(), at, 8) ? unchecked::be64(b.data() + at) : 0; }

// `width` bytes (1..8) at `at` as an unsigned little-endian number, as variable-width
// fields store them (runlist lengths and offsets); 0 when they do not fit.
inline uint64_t le_var(bytes_view b, size_t at, unsigned width) {
    if (width == 0 || width > 8 || !fits(b.size(), at, width)) return 0;
    uint64_t v = 0;
    for (unsigned k = 0; k < width; ++k) v |= uint64_t{b[at + k]} << (8 * k);
    return v;
}

// Bounds-checked little-endian stores into our own records (scan files, built sectors);
// false, with nothing written, when the value does not fit.
inline bool put_le16(std::span<uint8_t> b, size_t at, uint16_t v) {
    if (!fits(b.size(), at, 2)) return false;
    for (size_t i = 0; i < 2; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
}
inline bool put_le32(std::span<uint8_t> b, size_t at, uint32_t v) {
    if (!fits(b.size(), at, 4)) return false;
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
}
inline bool put_le64(std::span<uint8_t> b, size_t at, uint64_t v) {
    if (!fits(b.size(), at, 8)) return false;
    for (size_t i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
}

// Typed field declarations. An unsigned integer of T's width at a fixed offset, in
// little- or big-endian order, or a run of bytes kept as they lie (names, signatures).
template <typename T>
struct le {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
    size_t offset;
    static constexpr size_t size = sizeof(T);
};
template <typename T>
struct be {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
    size_t offset;
    static constexpr size_t size = sizeof(T);
};
struct byte_run {
    size_t offset;
    size_t size;
};

template <typename T>
T get(bytes_view b, le<T> f) {
    if constexpr (sizeof(T) == 1) return u8(b, f.offset);
    else if constexpr (sizeof(T) == 2) return le16(b, f.offset);
    else if constexpr (sizeof(T) == 4) return le32(b, f.offset);
    else return le64(b, f.offset);
}
template <typename T>
T get(bytes_view b, be<T> f) {
    if constexpr (sizeof(T) == 1) return u8(b, f.offset);
    else if constexpr (sizeof(T) == 2) return be16(b, f.offset);
    else if constexpr (sizeof(T) == 4) return be32(b, f.offset);
    else return be64(b, f.offset);
}
// The bytes of a run, or an empty span when the run does not fit.
inline bytes_view get(bytes_view b, byte_run f) {
    return fits(b.size(), f.offset, f.size) ? b.subspan(f.offset, f.size) : bytes_view{};
}
// Whether the run starts with `text` (a prefix of the run, or all of it).
inline bool starts_with(bytes_view b, byte_run f, std::string_view text) {
    return text.size() <= f.size && fits(b.size(), f.offset, text.size()) &&
           std::memcmp(b.data() + f.offset, text.data(), text.size()) == 0;
}
// Whether the buffer holds the whole field.
template <typename F>
constexpr bool holds(bytes_view b, F f) {
    return fits(b.size(), f.offset, f.size);
}

template <typename T>
bool put(std::span<uint8_t> b, le<T> f, std::type_identity_t<T> v) {
    if (!fits(b.size(), f.offset, sizeof(T))) return false;
    for (size_t i = 0; i < sizeof(T); ++i) b[f.offset + i] = static_cast<uint8_t>(uint64_t{v} >> (8 * i));
    return true;
}

// Copies `bytes` into a run (GUIDs, names, signatures); a shorter source leaves the rest
// of the run as it was. False, with nothing written, when the run does not fit or the
// source is longer than the run.
template <typename Bytes>
bool put_bytes(std::span<uint8_t> b, byte_run f, const Bytes& bytes) {
    const std::span<const uint8_t> from(reinterpret_cast<const uint8_t*>(std::data(bytes)), std::size(bytes));
    if (!fits(b.size(), f.offset, f.size) || from.size() > f.size) return false;
    std::memcpy(b.data() + f.offset, from.data(), from.size());
    return true;
}

// The 55 AA that ends a boot sector or a partition-table sector, at 510.
inline constexpr byte_run boot_signature{0x1FE, 2};
inline bool has_boot_signature(bytes_view sector) {
    return fits(sector.size(), boot_signature.offset, 2) && sector[0x1FE] == 0x55 && sector[0x1FF] == 0xAA;
}
inline bool put_boot_signature(std::span<uint8_t> sector) {
    static constexpr uint8_t kSignature[2] = {0x55, 0xAA};
    return put_bytes(sector, boot_signature, kSignature);
}

constexpr bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace ondisk
