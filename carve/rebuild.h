#pragma once
// Split files: validation that finds where a carved file stops being itself, and the
// search for the piece that carries it on elsewhere on the device (bifragment gap
// carving, repeated from each new break for files in more pieces).

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace carve {

// A run of the file's bytes on the device.
struct piece_s {
    uint64_t offset = 0;  // device byte offset
    uint64_t length = 0;
    bool operator==(const piece_s&) const = default;
};

// Reads `n` device bytes at `offset`; false when any of them cannot be read.
using read_fn = std::function<bool(uint64_t offset, void* out, size_t n)>;

enum class validated_kind { none, jpeg, png, zip };
// The validator for a type name as hits carry it (jpg, png, zip, docx, ...).
validated_kind validated_kind_for(std::string_view type);

struct rebuild_limits_s {
    // Cluster geometry: pieces start and end on cluster boundaries, which lie at
    // cluster_base + k * cluster_bytes. 0: unknown, sector (512-byte) steps are tried.
    uint32_t cluster_bytes = 0;
    uint64_t cluster_base = 0;
    uint64_t max_gap = 8ull << 20;  // how far from a break the next piece may start, either way
    unsigned max_pieces = 16;
    // Bytes examined by the validator for one file, all tried joins together.
    uint64_t work_budget = 1ull << 30;
};

enum class file_state {
    unchecked,  // the validator cannot judge this file (a variant it does not know)
    whole,  // validated from the first byte to the end, in one piece
    rebuilt,  // validated to the end across the joins between `pieces`
    // Validation stops at a break no piece was found for (`pieces` end there), or an
    // image was joined by content fit alone (its pieces may well be right, unproven).
    partial,
};

struct rebuild_result_s {
    file_state state = file_state::unchecked;
    std::vector<piece_s> pieces;  // whole: one piece; rebuilt: two or more; partial: the good part
    uint64_t length() const {
        uint64_t n = 0;
        for (const piece_s& p : pieces) n += p.length;
        return n;
    }
};

// Validates the file of kind `kind` that starts at `start` and may span at most
// `max_length` bytes, and rebuilds it from pieces when validation breaks.
// `carved_length` (0 when none) is the length the format walk found; a whole file keeps
// it when it is longer than what the validator checked (data appended after the image).
rebuild_result_s rebuild_file(validated_kind kind, const read_fn& read, uint64_t device_size,
                              uint64_t start, uint64_t max_length, uint64_t carved_length,
                              const rebuild_limits_s& limits);

// Cluster geometry of the first FAT or NTFS volume found at the device start or in its
// MBR partition table; cluster_bytes == 0 when there is none.
rebuild_limits_s probe_cluster_geometry(const read_fn& read, uint64_t device_size);

}  // namespace carve
