/*
 * Gives carving code bounded reads of a candidate file, addressed from start_ up to limit_. Bytes
 * come from a caller-supplied in-memory block when it covers the request, and otherwise from a
 * cache window read off the device under a shared mutex. peek returns exact spans and peek_some
 * whatever is contiguous. The search helpers, text_run and skip_eol all build on these two.
 * Pointers into the cache window see new bytes once a later call refills it.
 */
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "carve/format.h"
#include "platform/device.h"

namespace carve {

source::source(platform::Device* device, std::mutex* io, const uint8_t* block,
               uint64_t block_start, size_t block_length, uint64_t start, uint64_t limit,
               uint64_t device_size, std::vector<uint8_t>* cache)
    : device_(device),
      io_(io),
      block_(block),
      block_start_(block_start),
      block_length_(block_length),
      start_(start),
      limit_(limit),
      device_size_(device_size),
      cache_(cache) {}

// Reads one window holding [abs, abs+n) into the cache. Returns false when the device end cuts the
// request short, when there is no device, or when the read fails.
bool source::fill(uint64_t abs, size_t n) {
    // Aligned windows keep device reads sector-sized and let neighbouring peeks share one.
    uint64_t from = abs & ~uint64_t(4095);
    // A request crossing the aligned window's end moves the window start to abs, so any n up to
    // kWindow fits. For example, a request at 4100 whose end passes 4096 + kWindow gets a window
    // starting at 4100.
    if (abs + n > from + kWindow) from = abs;
    const uint64_t end = std::min<uint64_t>(from + kWindow, device_size_);
    if (end < abs + n || !device_) return false;
    const size_t length = static_cast<size_t>(end - from);
    if (cache_->size() < kWindow) cache_->resize(kWindow);
    bool ok;
    {
        std::lock_guard lock(*io_);
        // read_at signals failure with a non-zero result, and the mutex serialises device reads
        // through io_.
        ok = !device_->read_at(from, cache_->data(), length);
    }
    if (!ok) {
        // The buffer may be partly overwritten, so the cached range is dropped rather than left
        // describing old bytes.
        cache_length_ = 0;
        return false;
    }
    cache_start_ = from;
    cache_length_ = length;
    return true;
}

const uint8_t* source::peek(uint64_t rel, size_t n) {
    // Written as n > limit_ - rel so that rel + n cannot overflow. Spans larger than one window
    // can never be served and get null.
    if (n > kWindow || rel > limit_ || n > limit_ - rel) return nullptr;
    const uint64_t abs = start_ + rel;
    if (abs >= block_start_ && abs + n <= block_start_ + block_length_)
        return block_ + (abs - block_start_);
    if (cache_length_ && abs >= cache_start_ && abs + n <= cache_start_ + cache_length_)
        return cache_->data() + (abs - cache_start_);
    // Neither the block nor the current window covers the span, so the window is refilled,
    // replacing what was cached.
    if (!fill(abs, n)) return nullptr;
    return cache_->data() + (abs - cache_start_);
}

const uint8_t* source::peek_some(uint64_t rel, size_t n, size_t* got) {
    *got = 0;
    if (rel >= limit_) return nullptr;
    // The request is clipped to the file limit and to one window. For example, with limit_ 1000,
    // rel 990 and n 50, only 10 bytes are asked for.
    n = static_cast<size_t>(std::min<uint64_t>({n, limit_ - rel, kWindow}));
    const uint64_t abs = start_ + rel;
    // Prefer what is already in memory, even if it is less than asked for.
    if (abs >= block_start_ && abs < block_start_ + block_length_) {
        *got = static_cast<size_t>(std::min<uint64_t>(n, block_start_ + block_length_ - abs));
        return block_ + (abs - block_start_);
    }
    // Outside the block, an exact peek of the clipped count yields all of it or nothing.
    const uint8_t* p = peek(rel, n);
    if (p) *got = n;
    return p;
}

uint64_t source::find(uint64_t from, uint64_t to, std::string_view needle) {
    to = std::min(to, limit_);
    const size_t k = needle.size();
    // Empty needles and needles over 4096 bytes report no match.
    if (k == 0 || k > 4096) return npos;
    while (from < to && to - from >= k) {
        size_t got = 0;
        const uint8_t* p = peek_some(from, static_cast<size_t>(std::min<uint64_t>(to - from, kWindow)), &got);
        if (!p || got == 0) return npos;
        if (got < k) {  // straddles the block's end: take an exact peek
            p = peek(from, k);
            if (!p) return npos;
            if (std::memcmp(p, needle.data(), k) == 0) return from;
            ++from;
            continue;
        }
        const uint8_t* hit = static_cast<const uint8_t*>(memmem(p, got, needle.data(), k));
        if (hit) return from + static_cast<uint64_t>(hit - p);
        // The last k-1 bytes are scanned again so that a match straddling two spans is still
        // found. With got 100 and k 4, the next span starts 97 bytes on.
        from += got - k + 1;
    }
    return npos;
}

namespace {
uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }
}  // namespace

uint64_t find_nocase(source& s, uint64_t from, uint64_t to, std::string_view needle) {
    to = std::min(to, s.size());
    const size_t k = needle.size();
    if (k == 0) return source::npos;
    const uint8_t first_lo = lower(uint8_t(needle[0]));
    // Only ASCII letters fold. The first needle byte is tested in both cases before the rest is
    // compared.
    const uint8_t first_up = (first_lo >= 'a' && first_lo <= 'z') ? uint8_t(first_lo - 32) : first_lo;
    while (from < to && to - from >= k) {
        size_t got = 0;
        const uint8_t* p = s.peek_some(from, static_cast<size_t>(std::min<uint64_t>(to - from, source::kWindow)), &got);
        if (!p || got == 0) return source::npos;
        for (size_t i = 0; i < got; ++i) {
            if (p[i] != first_lo && p[i] != first_up) continue;
            const uint64_t at = from + i;
            if (to - at < k) return source::npos;
            // A candidate whose needle runs past this span is checked through an exact peek.
            const uint8_t* q = (i + k <= got) ? p + i : s.peek(at, k);
            if (!q) return source::npos;
            size_t j = 1;
            while (j < k && lower(q[j]) == lower(uint8_t(needle[j]))) ++j;
            if (j == k) return at;
            if (q != p + i) p = s.peek_some(from, got, &got);  // the exact peek moved the window
            if (!p) return source::npos;
        }
        // No overlap is needed here, because any candidate starting in this span was already fully
        // compared.
        from += got;
    }
    return source::npos;
}

uint64_t find_last(source& s, uint64_t from, uint64_t to, std::string_view needle, bool nocase) {
    uint64_t last = source::npos;
    // Searches resume one byte past each hit, so overlapping matches count. After a million hits,
    // the latest so far is returned.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        const uint64_t at = nocase ? find_nocase(s, from, to, needle) : s.find(from, to, needle);
        if (at == source::npos) break;
        last = at;
        from = at + 1;
    }
    return last;
}

// Returns the first position that is not printable ASCII, tab, LF, CR, FF, ESC or part of a UTF-8
// sequence, or the limit if every byte fits.
uint64_t text_run(source& s, uint64_t from, uint64_t limit) {
    limit = std::min(limit, s.size());
    uint64_t pos = from;
    while (pos < limit) {
        size_t got = 0;
        const uint8_t* p = s.peek_some(pos, static_cast<size_t>(std::min<uint64_t>(limit - pos, source::kWindow)), &got);
        if (!p || got == 0) return pos;
        size_t i = 0;
        while (i < got) {
            const uint8_t c = p[i];
            if (c >= 0x20 && c < 0x7F) {
                ++i;
                continue;
            }
            if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1B) {
                ++i;
                continue;
            }
            if (c < 0x80 || c == 0x7F) return pos + i;
            // UTF-8 sequence: a lead byte and its continuation bytes.
            int more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
            // Stray continuation bytes, leads of 0xF8 and above, and 0xC0/0xC1 end the run.
            if (more < 0 || c < 0xC2) return pos + i;
            // When the sequence runs past this span, an exact peek checks it and scanning restarts
            // after it with a fresh span. For example, with got 10, i 9 and lead 0xE2, bytes 9 to
            // 11 are needed.
            if (i + more >= got) {
                const uint8_t* q = s.peek(pos + i, size_t(more) + 1);
                if (!q) return pos + i;
                for (int k = 1; k <= more; ++k)
                    if ((q[k] & 0xC0) != 0x80) return pos + i;
                pos += i + more + 1;
                i = 0;
                got = 0;
                break;
            }
            for (int k = 1; k <= more; ++k)
                if ((p[i + k] & 0xC0) != 0x80) return pos + i;
            i += more + 1;
        }
        pos += i;
    }
    return pos;
}

uint64_t skip_eol(source& s, uint64_t pos) {
    const uint8_t* p = s.peek(pos, 1);
    if (!p) return pos;
    if (*p == '\n') return pos + 1;
    // A lone CR also counts as a line end, and CR LF is skipped as one.
    if (*p != '\r') return pos;
    const uint8_t* q = s.peek(pos + 1, 1);
    return (q && *q == '\n') ? pos + 2 : pos + 1;
}

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t n) {
    // Uses zlib's running CRC-32: passing the previous result continues the checksum over more
    // bytes. The length is narrowed to zlib's uInt.
    return static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
}

}  // namespace carve
