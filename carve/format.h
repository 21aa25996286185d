#pragma once
// What a carved format is made of: its signatures and a header check that decides
// whether a candidate is a file of this format and how long it is. One file per format
// under formats/, each defining one const descriptor.

#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace platform {
class Device;
}

namespace carve {

inline constexpr uint64_t KiB = 1024;
inline constexpr uint64_t MiB = 1024 * KiB;
inline constexpr uint64_t GiB = 1024 * MiB;

// Header bytes looked for at a candidate position. `mask` (same length, or empty for an
// exact match) has 0x00 where any byte may stand.
struct signature_s {
    std::string_view bytes;
    uint32_t offset = 0;  // where the bytes lie after the candidate's first byte
    std::string_view mask = {};
    bool nocase = false;  // ASCII letters match either case
};

// The device from a candidate's first byte on. Every access is bounds-checked against
// size(), the bytes the candidate may span: the rest of the device, or the type's maximum
// size when that is nearer.
class source {
public:
    static constexpr size_t kWindow = 256 * KiB;

    // `block` holds the device bytes [block_start, block_start + block_length), already
    // read; `cache` is scratch space the source may resize and reuse.
    source(platform::Device* device, std::mutex* io, const uint8_t* block, uint64_t block_start,
           size_t block_length, uint64_t start, uint64_t limit, uint64_t device_size,
           std::vector<uint8_t>* cache);

    uint64_t size() const { return limit_; }
    // True when size() is cut by the end of the device rather than the type's maximum.
    bool ends_at_device_end() const { return start_ + limit_ >= device_size_; }
    uint64_t start() const { return start_; }

    // Pointer to `n` bytes (n <= kWindow) at `rel`, valid until the next call; null when
    // they do not all lie within size() or cannot be read.
    const uint8_t* peek(uint64_t rel, size_t n);
    // Up to `n` bytes at `rel` (n <= kWindow), fewer near size(); `got` says how many.
    const uint8_t* peek_some(uint64_t rel, size_t n, size_t* got);
    // First position >= from and < to where `needle` starts; npos when there is none.
    uint64_t find(uint64_t from, uint64_t to, std::string_view needle);
    static constexpr uint64_t npos = ~uint64_t(0);

private:
    bool fill(uint64_t abs, size_t n);

    platform::Device* device_;
    std::mutex* io_;
    const uint8_t* block_;
    uint64_t block_start_;
    size_t block_length_;
    uint64_t start_;
    uint64_t limit_;
    uint64_t device_size_;
    std::vector<uint8_t>* cache_;
    uint64_t cache_start_ = 0;
    size_t cache_length_ = 0;
};

// What a header check found.
struct match_s {
    const char* type = nullptr;  // the type name when it refines the entry's (docx for zip)
    uint64_t length = 0;  // bytes from the candidate's first byte
    // The structure went on past size(): the file is cut by the device end (kept, clipped)
    // or longer than the type's maximum (rejected).
    bool ran_out = false;
    // With ran_out: the end was being searched for through bytes the format does not
    // describe, so what was passed over may hold other files and is still scanned.
    bool searched = false;
    // How many bytes from the first one the walk checked against the format's structure
    // (chunk sizes that lead to the next chunk, a directory that points back at the
    // members). Only these are passed over by the scan; whatever lies after them is
    // looked at for other files. kWhole: all of `length`.
    static constexpr uint64_t kWhole = ~uint64_t(0);
    uint64_t verified = kWhole;
    // The structure broke before the end it claims: `length` is the last point the walk
    // verified, and the file is listed as damaged.
    bool damaged = false;
    // The walk itself checked what a piece from elsewhere inside the file would break
    // (members or chunks exactly where the lengths lead, entropy-coded data that looks
    // like it throughout): the file is contiguous without validating its content.
    bool proven_whole = false;
    // Ends the file at the last verified point `at` because the structure broke there.
    void broke_at(uint64_t at) {
        length = at;
        verified = at;
        damaged = true;
    }
};

// Returns false when the candidate is not a file of this format.
using check_fn = bool (*)(source& s, match_s& m);

struct format_s {
    const char* rule;  // the length rule's name in the configuration
    const char* ext;  // the type name hits get unless the check refines it
    const char* description;
    uint64_t max_size;
    std::span<const signature_s> signatures;
    check_fn check;
    std::span<const char* const> types;  // every type name the check may report
};

// Every built-in format, in the order their signatures are tried.
std::span<const format_s* const> all_formats();
const format_s* find_format(std::string_view rule);

// Shared helpers for the checks.
// Length of the plain-text run from `from`: stops at a byte that no text file holds
// (controls other than tab, CR, LF, FF, ESC; invalid UTF-8) or at `limit`.
uint64_t text_run(source& s, uint64_t from, uint64_t limit);
// Last occurrence of `needle` in [from, to), npos when none; case-insensitive when asked.
uint64_t find_last(source& s, uint64_t from, uint64_t to, std::string_view needle, bool nocase);
uint64_t find_nocase(source& s, uint64_t from, uint64_t to, std::string_view needle);
// Skips one line end ("\r\n", "\n" or "\r") at `pos` if there is one.
uint64_t skip_eol(source& s, uint64_t pos);
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace carve
