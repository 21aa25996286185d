#pragma once
// The carving library's C-style interface: load a signature configuration, scan a device
// with a hit callback, and read a device back for extraction. The RAW scanner is its
// only user inside the system; the layout of the control block is part of the contract.

#include <atomic>
#include <cstddef>
#include <cstdint>

// Called once per carved file, on the thread that called sc_scan. `type` is a
// zero-terminated type name (the file extension); offsets and sizes come in 32-bit halves.
using sc_hit_callback = void (*)(void* context, const char* type, uint32_t offset_low,
                                 uint32_t offset_high, uint32_t size_low, uint32_t size_high);

// 32 bytes, shared between the scanner (GUI thread and scan thread) and the library.
// With 32-bit pointers each pointer is followed by 4 zero bytes; with 64-bit pointers the
// pointer fills those 8 bytes, so the offsets are the same on both.
struct raw_scan_control_s {
    union {
        void* context;  // /*0x00*/ handed back to the callback
        uint64_t context_slot;
    };
    std::atomic<double> progress;  // /*0x08*/ 0.0 .. 1.0, written by the library
    std::atomic<int32_t> paused;  // /*0x10*/ non-zero: the library holds
    std::atomic<int32_t> stop;  // /*0x14*/ non-zero: the library returns soon
    union {
        sc_hit_callback callback;  // /*0x18*/
        uint64_t callback_slot;
    };

    raw_scan_control_s() { clear(); }
    void clear() {
        context_slot = 0;
        context = nullptr;
        progress = 0.0;
        paused = 0;
        stop = 0;
        callback_slot = 0;
        callback = nullptr;
    }
};
static_assert(sizeof(raw_scan_control_s) == 32);
static_assert(offsetof(raw_scan_control_s, progress) == 8);
static_assert(offsetof(raw_scan_control_s, paused) == 16);
static_assert(offsetof(raw_scan_control_s, stop) == 20);
static_assert(offsetof(raw_scan_control_s, callback) == 24);
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free);

struct sc_file;  // an open device for extraction

// What the library has to tell besides hits; it never prints. Handed to the notice
// callback of sc_load_config_ex and sc_scan_ex, on the calling thread.
enum sc_notice_kind : int32_t {
    sc_notice_config = 1,  // text: why the configuration was not used (built-in set in force)
    sc_notice_open_failed = 2,  // text: why the device could not be opened
    sc_notice_unreadable = 3,  // offset, length: a region that could not be read (zeroed)
    sc_notice_damaged = 4,  // offset, length: the hit just reported ends where its structure broke
    sc_notice_scanned = 5,  // length: bytes scanned from the start (sent once, at the end)
};

struct sc_notice_s {
    sc_notice_kind kind;
    uint64_t offset;
    uint64_t length;
    const char* text;  // zero-terminated, UTF-8; null for kinds without text
};

using sc_notice_callback = void (*)(void* context, const sc_notice_s* notice);

// The pieces of the hit reported just before: `count` (offset, length) pairs in file
// order. `partial` non-zero: validation stops at a break after the last piece, so the
// file is incomplete.
using sc_pieces_callback = void (*)(void* context, const uint64_t* pieces, uint32_t count, int32_t partial);

struct sc_scan_options_s {
    // Bytes per cluster of the scanned volume, for the split-file search; 0: taken from
    // a FAT or NTFS boot sector on the device, else 512-byte steps.
    uint32_t cluster_bytes = 0;
    // Non-null: JPEG, PNG and ZIP hits are validated, split ones rebuilt, and every hit
    // that is not one contiguous run is followed by this call.
    sc_pieces_callback pieces = nullptr;
    // Non-null: what the library has to tell besides hits, handed the control block's context.
    sc_notice_callback notice = nullptr;
};

extern "C" {
// Loads the signature configuration used by later scans. A missing or broken file
// leaves the built-in set in force. Returns 0 when the file was used, -1 when the
// built-in set is in force.
int sc_load_config(const char* path);
// The same, telling why the file was not used through `notice` (may be null).
int sc_load_config_ex(const char* path, sc_notice_callback notice, void* context);
// Carves the device at `device_path`; returns when the device is done or `stop` became
// non-zero. 0 when the whole device was scanned, 1 when stopped, -1 when the device
// cannot be opened. A stop keeps every hit of the part scanned so far.
int sc_scan(raw_scan_control_s* control, const char* device_path);
// sc_scan with options; a null `options` is sc_scan.
int sc_scan_ex(raw_scan_control_s* control, const char* device_path, const sc_scan_options_s* options);
// Opens the device read-only; null on failure.
sc_file* sc_open(const char* device_path);
// origin 0 = from the start, 1 = from the current position, 2 = from the end.
// Returns 0, or -1 when the position would lie outside the device.
int sc_seek(sc_file* file, uint32_t offset_low, uint32_t offset_high, int origin);
// Reads up to `length` bytes; returns the count (0 at the end of the device) or -1 on a
// read error.
int sc_read(sc_file* file, void* buffer, int length);
void sc_close(sc_file* file);
}
