/*
 * Validates a carved file and, when validation breaks, searches nearby device positions for the
 * piece that carries it on. device_cache serves block-aligned reads from a few slots, evicting the
 * least recently used. piece_view lays a list of pieces end to end as one file and reads through
 * that cache, so the validator sees one contiguous file whatever the layout on the device.
 * rebuild_file runs the validator and, at each fault, tries boundary-aligned split points below
 * it, joined to candidate pieces within max_gap on either side. It keeps the best join and repeats
 * from there until the file validates to its end or no join is found. probe_cluster_geometry
 * supplies the boundary grid from a FAT or NTFS boot sector.
 */
#include "carve/rebuild.h"

#include <algorithm>
#include <cstring>

#include "carve/bytes.h"
#include "carve/validate.h"
#include "ondisk/fat.h"
#include "ondisk/mbr.h"
#include "ondisk/ntfs.h"

namespace carve {

namespace validate {

// Returns a pointer to at most `want` bytes at `offset`, never past the end of its kBlock-aligned
// block; *got holds how many. A block not held replaces the least recently used slot. A failed
// read leaves that slot empty, with an impossible start that no later lookup matches, and returns
// nullptr with *got at 0.
const uint8_t* device_cache::at(uint64_t offset, size_t want, size_t* got) {
    *got = 0;
    if (offset >= size_ || want == 0) return nullptr;
    const uint64_t start = offset - offset % kBlock;
    slot_s* hit = nullptr;
    for (slot_s& s : slots_)
        if (s.start == start && s.length) hit = &s;
    if (!hit) {
        hit = &*std::min_element(slots_.begin(), slots_.end(),
                                 [](const slot_s& a, const slot_s& b) { return a.used < b.used; });
        hit->start = start;
        hit->length = size_t(std::min<uint64_t>(kBlock, size_ - start));
        hit->bytes.resize(kBlock);
        if (!read_(start, hit->bytes.data(), hit->length)) {
            hit->length = 0;
            hit->start = ~uint64_t(0);
            return nullptr;
        }
    }
    // Stamping each use with a rising counter is what makes the min_element search above evict the
    // least recently used slot.
    hit->used = ++clock_;
    const size_t inside = size_t(offset - start);
    if (inside >= hit->length) return nullptr;
    *got = std::min(want, hit->length - inside);
    return hit->bytes.data() + inside;
}

// starts_ holds each piece's file position as a running sum: lengths 1000 and 500 give starts 0
// and 1000 and size_ 1500.
piece_view::piece_view(device_cache& device, std::span<const piece_s> pieces)
    : device_(device), pieces_(pieces.begin(), pieces.end()) {
    for (const piece_s& p : pieces_) {
        starts_.push_back(size_);
        size_ += p.length;
    }
}

uint64_t piece_view::device_offset(uint64_t pos) const {
    // upper_bound finds the first piece that starts after pos, and the one before it holds pos.
    // With starts 0 and 1000, pos 1200 gives index 1 and device offset pieces_[1].offset + 200. A
    // zero-length piece shares its start with the next one, and upper_bound passes over both to
    // the later piece.
    const size_t i = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
    return pieces_[i].offset + (pos - starts_[i]);
}

const uint8_t* piece_view::at(uint64_t pos, size_t* got) {
    *got = 0;
    if (pos >= size_) return nullptr;
    const size_t i = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
    const uint64_t inside = pos - starts_[i];
    // Capping at the rest of the piece keeps each returned span inside one piece, so bytes past a
    // join always come from the next piece's device offset.
    const size_t want = size_t(std::min<uint64_t>(pieces_[i].length - inside, device_cache::kBlock));
    return device_.at(pieces_[i].offset + inside, want, got);
}

// Copies n file bytes across pieces and blocks in as many reads as needed. Returns false as soon
// as one read yields nothing, with part of `out` already written.
bool piece_view::copy(uint64_t pos, void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    while (n) {
        size_t got = 0;
        const uint8_t* p = at(pos, &got);
        if (!got) return false;
        got = std::min(got, n);
        std::memcpy(dst, p, got);
        dst += got;
        pos += got;
        n -= got;
    }
    return true;
}

// Returns nullptr for none, which rebuild_file takes as nothing to validate.
std::unique_ptr<validator_c> make_validator(validated_kind kind) {
    switch (kind) {
        case validated_kind::jpeg: return make_jpeg_validator();
        case validated_kind::png: return make_png_validator();
        case validated_kind::zip: return make_zip_validator();
        case validated_kind::none: break;
    }
    return nullptr;
}

}  // namespace validate

validated_kind validated_kind_for(std::string_view type) {
    if (type == "jpg") return validated_kind::jpeg;
    if (type == "png") return validated_kind::png;
    // Every one of these container type names is checked by the zip validator.
    for (std::string_view z : {"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub", "jar", "apk"})
        if (type == z) return validated_kind::zip;
    return validated_kind::none;
}

namespace {

using validate::run_s;

constexpr size_t kMaxSplits = 512;  // split points tried per break
constexpr uint64_t kSector = 512;
constexpr uint64_t kMinPartial = 1024;  // less than this validated is not worth a hit

// The file position where the last piece begins: the sum of all earlier lengths, 0 for a single
// piece.
uint64_t file_position_of_last(const std::vector<piece_s>& pieces) {
    uint64_t n = 0;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) n += pieces[i].length;
    return n;
}

// True when the device range [from, to) meets any piece, so a candidate never reuses bytes the
// file already holds.
bool overlaps(const std::vector<piece_s>& pieces, uint64_t from, uint64_t to) {
    for (const piece_s& p : pieces)
        if (from < p.offset + p.length && p.offset < to) return true;
    return false;
}

}  // namespace

// Returns unchecked with no pieces when the validator cannot judge the file, or when the budget
// runs out before any join is made; otherwise returns whole, rebuilt or partial. Each validator
// run reports how it ended, how far the data was good, where the fault showed, the bytes it
// examined and a seam score, where a smaller seam is preferred.
rebuild_result_s rebuild_file(validated_kind kind, const read_fn& read, uint64_t device_size,
                              uint64_t start, uint64_t max_length, uint64_t carved_length,
                              const rebuild_limits_s& limits) {
    rebuild_result_s result;
    auto v = validate::make_validator(kind);
    if (!v || start >= device_size) return result;
    validate::device_cache device(read, device_size);
    // The file is first taken as one piece over all it may span, so the first fault marks the
    // first break.
    const uint64_t reach = std::min(max_length, device_size - start);
    std::vector<piece_s> pieces{{start, reach}};

    // Pieces begin and end on cluster boundaries; without a cluster size, or when this
    // file does not sit on the known clusters, on sector boundaries.
    uint64_t step = limits.cluster_bytes ? limits.cluster_bytes : kSector;
    uint64_t base = limits.cluster_base % step;
    // A start off the cluster grid means the file is not on those clusters, so sector steps
    // aligned to the start are used instead.
    if (start % step != base) {
        step = kSector;
        base = start % kSector;
    }
    const uint64_t budget = limits.work_budget;
    uint64_t work = 0;
    auto view = std::make_unique<validate::piece_view>(device, pieces);
    run_s r = v->run(*view, 0, true, budget);
    work += r.work;
    // Kept for the partial fallback, which goes back to the single first piece.
    const run_s first = r;
    uint64_t split = 0;  // where the last join was made
    for (;;) {
        // A budget end with more than one piece falls through instead: no splits are gathered for
        // it, so the loop breaks to the partial result.
        if (r.how == run_s::end::unsupported || (r.how == run_s::end::budget && pieces.size() == 1))
            return result;
        const uint64_t last_at = file_position_of_last(pieces);
        if (r.how == run_s::end::whole) {
            uint64_t length = r.length;
            // Data the format walk counts after the validated image (appended images).
            if (pieces.size() == 1 && carved_length > length && carved_length <= reach) length = carved_length;
            // The last piece keeps what remains after last_at, so the pieces add up to `length`.
            pieces.back().length = length - last_at;
            // Joins of an image are chosen by how well the content fits, which a look-alike
            // can match: such a file is offered with its pieces but never called whole.
            result.state = pieces.size() == 1      ? file_state::whole
                           : v->end_proves_join() ? file_state::rebuilt
                                                  : file_state::partial;
            result.pieces = std::move(pieces);
            return result;
        }
        // A break: look for the piece that carries the file on across it.
        std::vector<uint64_t> splits;
        if (r.how == run_s::end::fault && pieces.size() < limits.max_pieces && work < budget) {
            const piece_s& last = pieces.back();
            // Split points lie above the last good byte, inside the last piece and past the
            // previous join, so each round moves forward.
            const uint64_t lowest = std::max({r.good, last_at + 1, split + 1});
            // This and the next line give max(r.fault, last_at) without unsigned underflow.
            uint64_t s = r.fault - std::min(r.fault, last_at);
            s = last_at + s;
            // Highest boundary at or below the fault.
            const uint64_t dev = last.offset + (std::min(s, last_at + last.length) - last_at);
            // Rounds down onto the grid base + k·step: step 4096, base 512 and dev 10000 give
            // (10000 + 4096 − 512) % 4096 = 1296, so b = 8704 = 512 + 2·4096.
            uint64_t b = dev - (dev + step - base) % step;
            for (; b >= last.offset && splits.size() < kMaxSplits; b -= step) {
                const uint64_t pos = last_at + (b - last.offset);
                if (pos < lowest) break;
                splits.push_back(pos);
                // Stops here because b - step would wrap below zero.
                if (b < step) break;
            }
        }
        bool found = false;
        double runner_up = 1e300;  // second smallest seam among joins that reach the end
        run_s best;
        std::vector<piece_s> best_pieces;
        uint64_t best_split = 0;
        // Better: reaches the end, or else gets further; then the smaller seam.
        auto better = [&](const run_s& t) {
            const bool tw = t.how == run_s::end::whole, bw = best.how == run_s::end::whole;
            if (tw != bw) return tw;
            if (!tw && t.fault != best.fault) return t.fault > best.fault;
            return t.seam < best.seam;
        };
        // Candidate starts lie k·step from the split, for k up to max_gap/step: 8 MiB with 4 KiB
        // clusters gives 2048 tries each way.
        const uint64_t gaps = limits.max_gap / step;
        // Split points nearest the fault first: the break shows soon after it happens.
        for (uint64_t s : splits) {
            const piece_s& last = pieces.back();
            const uint64_t cut = s - last_at;
            const uint64_t at = last.offset + cut;
            for (uint64_t k = 1; k <= gaps && work < budget; ++k) {
                for (int direction : {1, -1}) {
                    const uint64_t distance = k * step;
                    if (direction < 0 && at < distance) continue;
                    const uint64_t g = direction > 0 ? at + distance : at - distance;
                    if (g >= device_size) continue;
                    std::vector<piece_s> trial(pieces);
                    trial.back().length = cut;
                    // The new piece's first step must not fall inside the pieces the file already
                    // keeps.
                    if (overlaps(trial, g, g + step)) continue;
                    // The new piece runs to the device end or to the rest of max_length, whichever
                    // comes first.
                    trial.push_back({g, std::min(device_size - g, max_length - s)});
                    validate::piece_view tv(device, trial);
                    // Validation resumes at the split, not at the file start, with whatever budget
                    // is left, held at zero rather than wrapping.
                    const run_s t = v->run(tv, s, false, budget - std::min(budget, work));
                    work += t.work;
                    const bool whole = t.how == run_s::end::whole;
                    // A run that faults counts only when the validator judges it got far enough
                    // past the join.
                    if (!whole && !(t.how == run_s::end::fault && v->joined(t, s))) continue;
                    // An image of the same camera decodes to the end from many places;
                    // the content must also fit on at the join.
                    if (whole && !v->end_proves_join() && !v->fits(t)) continue;
                    if (whole && !v->end_proves_join()) {
                        // Two ends that fit about as well: neither can be told right.
                        if (found && best.how == run_s::end::whole)
                            runner_up = std::min(runner_up, std::max(t.seam, best.seam));
                    }
                    if (!found || better(t)) {
                        found = true;
                        best = t;
                        best_pieces = std::move(trial);
                        best_split = s;
                    }
                    // When the end proves the join, a candidate that reaches the end needs no
                    // rival, so the search stops.
                    if (whole && v->end_proves_join()) break;
                }
                if (found && best.how == run_s::end::whole && v->end_proves_join()) break;
            }
            // Only the nearest split point that yields any join is used; farther split points are
            // not tried.
            if (found) break;
        }
        // A whole join chosen by fit alone is dropped when another end fitted nearly as well. Best
        // seam 10 with a runner-up of 23 (below 2·10 + 4 = 24) is rejected; a runner-up of 25
        // would let it stand.
        if (found && best.how == run_s::end::whole && !v->end_proves_join() && runner_up < 2 * best.seam + 4)
            found = false;
        if (!found) break;
        pieces = std::move(best_pieces);
        split = best_split;
        view = std::make_unique<validate::piece_view>(device, pieces);
        // Runs again from the split over the new pieces. A fault past the join starts the next
        // round.
        r = v->run(*view, split, true, budget - std::min(budget, work));
        work += r.work;
    }
    // Partial: the file ends at the break, on a boundary, with what validated before it.
    // Joins of an image that never reached its end may have followed a look-alike (a
    // photo of the same camera): only the first piece is certain then.
    if (!v->end_proves_join() && pieces.size() > 1) {
        pieces.resize(1);
        pieces[0].length = reach;
        r = first;
    }
    const uint64_t last_at = file_position_of_last(pieces);
    piece_s& last = pieces.back();
    // On a fault the validator decides how much before it to keep; any other end keeps what
    // validated.
    uint64_t keep = r.how == run_s::end::fault ? v->keep(r) : r.good;
    keep = std::min(keep, last_at + last.length);
    if (keep > last_at) {
        const uint64_t dev_end = last.offset + (keep - last_at);
        // Rounds the end down to a boundary, since pieces end on one. When that would leave
        // nothing of the last piece, the unrounded end stands.
        const uint64_t floor = dev_end - (dev_end + step - base) % step;
        if (floor > last.offset) keep = last_at + (floor - last.offset);
    }
    // Nothing of the last piece is kept, so it is dropped and the file ends at the previous join.
    if (keep <= last_at) {
        if (pieces.size() > 1) pieces.pop_back();
    } else {
        last.length = keep - last_at;
    }
    result.pieces = std::move(pieces);
    if (result.length() < kMinPartial) {
        result.pieces.clear();
        return result;  // too little to call a file
    }
    result.state = file_state::partial;
    return result;
}

// At each location NTFS is tried before FAT. The first volume found, at the device start or at an
// MBR entry with a nonzero type and start, sets the geometry. Partition starts are counted in
// 512-byte sectors.
rebuild_limits_s probe_cluster_geometry(const read_fn& read, uint64_t device_size) {
    rebuild_limits_s limits;
    auto volume_at = [&](uint64_t offset) {
        uint8_t b[512];
        if (offset + sizeof b > device_size || !read(offset, b, sizeof b)) return false;
        const ondisk::bytes_view sector(b, sizeof b);
        if (const auto ntfs = ondisk::parse_ntfs_boot_sector(sector); ntfs && ntfs->oem_ntfs && ntfs->signature) {
            const auto g = ondisk::ntfs_geometry(*ntfs);
            if (!g.ok()) return false;
            limits.cluster_bytes = g.geometry.cluster_bytes;
            limits.cluster_base = offset;  // cluster 0 is the boot sector's
            return true;
        }
        const auto fat = ondisk::parse_fat_boot_sector(sector);
        if (!fat || !fat->signature) return false;
        const auto g = ondisk::fat_geometry(*fat);
        if (!g.ok()) return false;
        limits.cluster_bytes = g.geometry.bytes_per_sector * g.geometry.sectors_per_cluster;
        // FAT clusters are counted from the data area, so the grid starts there rather than at the
        // boot sector.
        limits.cluster_base = offset + g.geometry.first_data_sector * g.geometry.bytes_per_sector;
        return true;
    };
    if (volume_at(0)) return limits;
    uint8_t b[512];
    if (device_size < sizeof b || !read(0, b, sizeof b)) return limits;
    const auto mbr = ondisk::parse_mbr(ondisk::bytes_view(b, sizeof b));
    if (!mbr || !mbr->signature) return limits;
    for (const ondisk::mbr_entry_s& e : mbr->entries)
        if (e.type != 0 && e.first_sector != 0 && volume_at(uint64_t(e.first_sector) * 512)) return limits;
    limits.cluster_bytes = 0;
    limits.cluster_base = 0;
    return limits;
}

}  // namespace carve
