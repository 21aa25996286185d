#pragma once
// Internals of the split-file rebuild: the file as seen through a list of pieces, and
// the validators that walk it and can resume from a saved state at an earlier position.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "carve/rebuild.h"

namespace carve::validate {

// Device bytes through a few cached 64 KiB blocks: the search reads near the break and
// near each tried join in turn.
class device_cache {
public:
    static constexpr size_t kBlock = 64 * 1024;
    device_cache(const read_fn& read, uint64_t device_size) : read_(read), size_(device_size) {}
    // Up to `want` bytes at `offset` within one block; *got says how many (0: unreadable
    // or past the device end).
    const uint8_t* at(uint64_t offset, size_t want, size_t* got);
    uint64_t size() const { return size_; }

private:
    struct slot_s {
        uint64_t start = ~uint64_t(0);
        size_t length = 0;
        uint64_t used = 0;
        std::vector<uint8_t> bytes;
    };
    const read_fn& read_;
    uint64_t size_;
    std::array<slot_s, 6> slots_;
    uint64_t clock_ = 0;
};

// The file's bytes: `pieces` in order, addressed from 0.
class piece_view {
public:
    piece_view(device_cache& device, std::span<const piece_s> pieces);
    uint64_t size() const { return size_; }
    // Contiguous bytes at `pos` (up to the end of a piece or a cached block); *got = 0
    // at the end or on a read error.
    const uint8_t* at(uint64_t pos, size_t* got);
    // Exactly `n` bytes at `pos` into `out`; false when they are not all there.
    bool copy(uint64_t pos, void* out, size_t n);
    // Device offset of the file byte at `pos` (pos < size()).
    uint64_t device_offset(uint64_t pos) const;

private:
    device_cache& device_;
    std::vector<piece_s> pieces_;
    std::vector<uint64_t> starts_;  // file position of each piece
    uint64_t size_ = 0;
};

struct run_s {
    enum class end {
        whole,  // the file's end was reached and everything before it checked out
        fault,  // something that cannot be part of the file was met
        unsupported,  // not a variant this validator judges
        budget,  // the work allowance ran out
    } how = end::fault;
    uint64_t length = 0;  // whole: the file's length
    uint64_t fault = 0;  // fault: where it showed; the break lies before it
    uint64_t good = 0;  // fault: the break lies at or after this
    uint64_t work = 0;  // bytes examined
    // How badly the content just past `from` fits what came before it (images: the
    // jump in brightness between block rows); lower is better, 0 when not measured.
    double seam = 0;
    double usual_seam = 0;  // the same measure over the file before `from`; 0 when none
};

class validator_c {
public:
    virtual ~validator_c() = default;
    // Walks the file from the latest saved state at or before `from` (the start when
    // there is none) to its end or to the first fault. With `record`, states past `from`
    // are dropped first and new ones saved as the walk goes; without it the saved states
    // stay as they are (trying a join). Stops after about `budget` bytes.
    virtual run_s run(piece_view& view, uint64_t from, bool record, uint64_t budget) = 0;
    // Split points are tried back to this many bytes before a fault at most.
    virtual uint64_t search_back() const = 0;
    // Whether a walk that tried a join at `split` and ended in `r` carried the file
    // across it.
    virtual bool joined(const run_s& r, uint64_t split) const = 0;
    // How much of a file whose walk ended in fault `r` is worth keeping: checked units
    // end at `good`; coded data runs on to about where the fault showed.
    virtual uint64_t keep(const run_s& r) const { return r.good; }
    // True when reaching the end proves a join (checksums); false when several joins may
    // reach it and the smallest seam decides.
    virtual bool end_proves_join() const { return true; }
    // Whether the content past a tried join fits what came before it.
    virtual bool fits(const run_s&) const { return true; }
};

std::unique_ptr<validator_c> make_jpeg_validator();
std::unique_ptr<validator_c> make_png_validator();
std::unique_ptr<validator_c> make_zip_validator();
std::unique_ptr<validator_c> make_validator(validated_kind kind);

}  // namespace carve::validate
