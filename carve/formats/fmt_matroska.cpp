// Matroska and WebM: the EBML header names the document type; the Segment element that
// follows states its size, or, when written as "unknown" by a live recorder, its
// top-level children are walked until something else begins.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "carve/format.h"

namespace carve {
namespace {

// An EBML variable-length number at `pos`; `length` gets its width. For sizes,
// `unknown` is set when all value bits are ones.
bool vint(source& s, uint64_t pos, bool is_id, uint64_t* value, unsigned* length, bool* unknown = nullptr) {
    const uint8_t* p = s.peek(pos, 1);
    if (!p || *p == 0) return false;
    unsigned n = 1;
    while (!(*p & (0x80 >> (n - 1)))) ++n;
    if (n > 8 || (is_id && n > 4)) return false;
    const uint8_t* q = s.peek(pos, n);
    if (!q) return false;
    uint64_t v = is_id ? q[0] : (q[0] & (0xFF >> n));
    bool all_ones = (q[0] & (0xFF >> n)) == (0xFF >> n);
    for (unsigned i = 1; i < n; ++i) {
        v = v << 8 | q[i];
        all_ones &= q[i] == 0xFF;
    }
    *value = v;
    *length = n;
    if (unknown) *unknown = !is_id && all_ones;
    return true;
}

constexpr uint64_t kSegment = 0x18538067;
bool segment_child(uint64_t id) {
    switch (id) {
        case 0x114D9B74: case 0x1549A966: case 0x1654AE6B: case 0x1F43B675: case 0x1C53BB6B:
        case 0x1941A469: case 0x1043A770: case 0x1254C367: case 0xEC: case 0xBF:
            return true;
        default:
            return false;
    }
}

bool cluster_child(uint64_t id) {
    switch (id) {
        case 0xE7: case 0xA3: case 0xA0: case 0xAB: case 0xA7: case 0x5854: case 0xAF: case 0xEC: case 0xBF:
            return true;
        default:
            return false;
    }
}

// Walks elements in [from, end): the Segment's children, and inside each Cluster its
// blocks, where nearly all of a file's bytes lie. Returns `end` when each element leads
// to the next and the last one ends there, else where the first one that does not fit
// begins. With `cut`, `end` is where the readable bytes stop and the last element may go
// on past it.
uint64_t walk_children(source& s, uint64_t from, uint64_t end, bool cut, bool in_cluster = false,
                       uint64_t* misfit = nullptr) {
    uint64_t pos = from;
    uint64_t prev = from;  // the element before: its size led to `pos`
    for (uint64_t elements = 0; pos < end && elements < 100'000'000; ++elements) {
        uint64_t id, size;
        unsigned il, sl;
        bool unknown = false;
        if (!vint(s, pos, true, &id, &il) || !(in_cluster ? cluster_child(id) : segment_child(id))) {
            if (misfit) *misfit = pos;
            return prev;
        }
        if (!vint(s, pos + il, false, &size, &sl, &unknown)) return cut ? end : prev;
        if (unknown) {
            // A cluster of unknown size ends where the next top-level element begins.
            if (id != 0x1F43B675 || in_cluster) return prev;
            uint64_t next = end;
            const uint64_t inner = walk_children(s, pos + il + sl, end, cut, true, &next);
            if (inner == end) return end;
            uint64_t next_id;
            unsigned next_il;
            // It ends where the next top-level element begins; anything else is a break.
            if (!vint(s, next, true, &next_id, &next_il) || !segment_child(next_id)) return inner;
            prev = pos;
            pos = next;
            continue;
        }
        const uint64_t body = pos + il + sl;
        if (size > end - std::min(end, body)) {
            if (!cut) return prev;
            if (id == 0x1F43B675 && !in_cluster) {
                const uint64_t inner = walk_children(s, body, end, true, true);
                return inner == end ? end : inner;
            }
            return end;
        }
        if (id == 0x1F43B675 && !in_cluster) {
            const uint64_t inner = walk_children(s, body, body + size, false, true);
            if (inner != body + size) return inner == body ? pos : inner;
        }
        prev = pos;
        pos = body + size;
    }
    return pos >= end ? end : prev;
}

bool check(source& s, match_s& m) {
    uint64_t id, size;
    unsigned il, sl;
    bool unknown = false;
    if (!vint(s, 0, true, &id, &il) || !vint(s, il, false, &size, &sl, &unknown) || unknown) return false;
    if (size > 4096) return false;
    const uint64_t body = il + sl;
    // DocType inside the header.
    const char* type = nullptr;
    for (uint64_t pos = body; pos < body + size;) {
        uint64_t cid, csize;
        unsigned cl, csl;
        if (!vint(s, pos, true, &cid, &cl) || !vint(s, pos + cl, false, &csize, &csl)) return false;
        if (cid == 0x4282) {
            const uint8_t* t = s.peek(pos + cl + csl, size_t(std::min<uint64_t>(csize, 16)));
            if (!t) return false;
            const std::string_view doc(reinterpret_cast<const char*>(t), std::min<uint64_t>(csize, 16));
            if (doc.substr(0, 8) == "matroska") type = "mkv";
            if (doc.substr(0, 4) == "webm") type = "webm";
        }
        pos += cl + csl + csize;
    }
    if (!type) return false;
    uint64_t pos = body + size;
    uint64_t seg_id, seg_size;
    if (!vint(s, pos, true, &seg_id, &il) || seg_id != kSegment) return false;
    if (!vint(s, pos + il, false, &seg_size, &sl, &unknown)) {
        m.ran_out = true;
        return true;
    }
    pos += il + sl;
    m.type = type;
    if (!unknown) {
        const uint64_t end = pos + seg_size;
        const bool cut = end > s.size();
        const uint64_t reached = walk_children(s, pos, cut ? s.size() : end, cut);
        if (reached != (cut ? s.size() : end)) {
            if (reached == pos) return false;  // not one element fits
            m.broke_at(reached);
            return true;
        }
        m.length = end;
        return true;
    }
    for (int children = 0; children < 10'000'000; ++children) {
        uint64_t cid, csize;
        unsigned cl, csl;
        bool cunknown = false;
        if (!vint(s, pos, true, &cid, &cl) || !segment_child(cid)) break;
        if (!vint(s, pos + cl, false, &csize, &csl, &cunknown)) {
            m.ran_out = true;
            return true;
        }
        if (cunknown) {
            m.ran_out = true;  // a cluster of unknown size: its end is not written anywhere
            return true;
        }
        pos += cl + csl + csize;
    }
    m.length = pos;
    return true;
}

constexpr signature_s kSignatures[] = {{"\x1A\x45\xDF\xA3"}};
constexpr const char* kTypes[] = {"mkv", "webm"};

}  // namespace

extern const format_s kFormatMatroska{"matroska", "mkv", "Matroska and WebM video", 64 * GiB, kSignatures, check, kTypes};

}  // namespace carve
