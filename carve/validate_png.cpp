// PNG validation: the signature, IHDR first, then every chunk's CRC-32 over its type and
// data up to IEND. Before a chunk's CRC is computed, the header of the chunk after it
// must look like one, which turns away most wrong joins for a few bytes of reading.
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "carve/bytes.h"
#include "carve/validate.h"

namespace carve::validate {
namespace {

// Each of the four type bytes must be an ASCII letter of either case; any digit, space or other
// byte rejects the header.
bool chunk_type_ok(const uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) return false;
    return true;
}

// The same test serves the chunk being checked and the chunk after it; a length of 0x80000000 or
// more fails, as does any non-letter type.
bool chunk_header_ok(const uint8_t* h) { return be32(h) <= 0x7FFFFFFF && chunk_type_ok(h + 4); }

class png_validator final : public validator_c {
public:
    run_s run(piece_view& view, uint64_t from, bool record, uint64_t budget) override;
    uint64_t search_back() const override { return 64ull << 20; }
    // A split counts as joined only when the verified prefix, which ends at r.good, reaches past
    // it.
    bool joined(const run_s& r, uint64_t split) const override { return r.good > split; }

private:
    std::vector<uint64_t> saved_;  // chunk starts, in order
};

run_s png_validator::run(piece_view& view, uint64_t from, bool record, uint64_t budget) {
    // upper_bound finds the first saved start after from, so the entry before it is the last chunk
    // start at or before from; with none the walk begins at 0 and checks the signature again.
    auto it = std::upper_bound(saved_.begin(), saved_.end(), from);
    uint64_t pos = it == saved_.begin() ? 0 : *(it - 1);
    // Starts after the restart point are dropped because this walk pushes them again, keeping
    // saved_ sorted.
    if (record) saved_.erase(it, saved_.end());
    run_s r;
    // good is the start of the failing chunk, so everything before it checked out; fault is never
    // placed before good.
    auto fault = [&](uint64_t good, uint64_t at) {
        r.how = run_s::end::fault;
        r.good = good;
        r.fault = std::max(at, good);
        return r;
    };
    // The first 16 bytes must hold the signature, then an IHDR header whose length is 13; anything
    // else is unsupported, not a fault.
    if (pos == 0) {
        uint8_t h[16];
        if (!view.copy(0, h, 16) || std::memcmp(h, "\x89PNG\r\n\x1A\n", 8) != 0 || be32(h + 8) != 13 ||
            std::memcmp(h + 12, "IHDR", 4) != 0) {
            r.how = run_s::end::unsupported;
            return r;
        }
        pos = 8;
    }
    std::vector<uint8_t> buffer;
    for (;;) {
        if (r.work > budget) {
            r.how = run_s::end::budget;
            return r;
        }
        if (record && (saved_.empty() || saved_.back() < pos)) saved_.push_back(pos);
        uint8_t h[8];
        if (!view.copy(pos, h, 8) || !chunk_header_ok(h)) return fault(pos, pos + 8);
        const uint32_t length = be32(h);
        // Four length bytes, four type bytes, the data and four CRC bytes: an IHDR at 8 with
        // length 13 ends at 8 + 12 + 13 = 33.
        const uint64_t end = pos + 12 + uint64_t(length);
        if (end > view.size()) return fault(pos, view.size());
        const bool last = std::memcmp(h + 4, "IEND", 4) == 0;
        uint8_t next[8];
        if (!last && (!view.copy(end, next, 8) || !chunk_header_ok(next))) return fault(pos, end + 8);
        // The CRC covers the type and data, never the length field.
        uint32_t crc = uint32_t(::crc32(0, h + 4, 4));
        for (uint64_t at = pos + 8; at < pos + 8 + length;) {
            size_t got = 0;
            const uint8_t* p = view.at(at, &got);
            if (!got) return fault(pos, at);
            got = size_t(std::min<uint64_t>(got, pos + 8 + length - at));
            crc = uint32_t(::crc32(crc, p, uInt(got)));
            at += got;
        }
        uint8_t stored[4];
        if (!view.copy(pos + 8 + length, stored, 4) || be32(stored) != crc) return fault(pos, end);
        // Work grows only per finished chunk, so a single large chunk can run past the budget
        // before it is checked.
        r.work += 12 + uint64_t(length);
        if (last) {
            r.how = run_s::end::whole;
            r.length = end;
            return r;
        }
        pos = end;
    }
}

}  // namespace

std::unique_ptr<validator_c> make_png_validator() { return std::make_unique<png_validator>(); }

}  // namespace carve::validate
