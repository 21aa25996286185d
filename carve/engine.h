#pragma once
// The carving scan over one opened device.

#include <cstdint>
#include <functional>
#include <string>

#include "carve/config.h"
#include "carve/rebuild.h"
#include "carve/sc_api.h"

namespace platform {
class Device;
}

namespace carve {

// A hit that is not one run of bytes from its offset: a file rebuilt from pieces, or one
// whose validation stopped at a break (partial: its pieces end there).
using piece_sink = std::function<void(const std::vector<piece_s>& pieces, bool partial)>;

struct scan_tuning_s {
    size_t block_bytes = 4 * MiB;  // read at once and scanned by all workers together; small
                                   // enough to stay in the cache between the read and the scan
    unsigned workers = 0;  // 0: one per core
    // Validate JPEG, PNG and ZIP hits and rebuild those split into pieces. The sink (may
    // be empty) hears right after the hit sink of each hit that is not contiguous.
    bool rebuild = false;
    rebuild_limits_s limits;  // cluster_bytes 0: taken from a FAT/NTFS boot sector if any
    piece_sink pieces;
    // The whole device mapped into memory (an image file), read from there instead of in
    // blocks; used only when `mapped_size` is the device's size.
    const uint8_t* mapped = nullptr;
    uint64_t mapped_size = 0;
};

struct scan_result_s {
    uint64_t hits = 0;
    uint64_t unreadable_bytes = 0;
    // Bytes from the device's start that were looked at: the device size unless stopped.
    uint64_t scanned_bytes = 0;
    bool stopped = false;
};

struct hit_s {
    std::string type;
    uint64_t offset = 0;
    uint64_t length = 0;
    // The structure broke before its claimed end; `length` ends at the last verified byte.
    bool damaged = false;
};

// Called in offset order on the scanning thread.
using hit_sink = std::function<void(const hit_s& hit)>;
// A region that could not be read (zeroed and scanned as zeros); on the scanning thread.
using unreadable_sink = std::function<void(uint64_t offset, uint64_t length)>;

// Scans the whole device. `control` (may be null) carries progress out and pause and stop
// in; a stop keeps every hit of the part scanned so far, and `scanned_bytes` says how far
// that was.
scan_result_s scan_device(platform::Device& device, const config_s& config,
                          raw_scan_control_s* control, const hit_sink& sink,
                          const scan_tuning_s& tuning = {},
                          const unreadable_sink& unreadable = {});

// Evaluates one candidate at `offset` against one entry, reading the device directly.
// Used by the fuzzers and tests; false when the entry rejects it.
bool check_at(platform::Device& device, const entry_s& entry, uint64_t offset, std::string* type,
              uint64_t* length, bool* damaged = nullptr);

}  // namespace carve
