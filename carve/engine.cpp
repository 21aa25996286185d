#include "carve/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "carve/plain_text.h"
#include "platform/device.h"

namespace carve {

namespace {

constexpr size_t kOverlap = 64 * KiB;  // read past each block so most checks need no extra read
constexpr size_t kRetryPiece = 64 * KiB;
constexpr size_t kLockedPiece = 1 * MiB;
// Workers take the positions of a block in pieces of this size, in order: the work stays
// balanced whatever one piece costs, and a stop leaves a scanned prefix with no holes.
constexpr size_t kPiece = 256 * KiB;

struct candidate_s {
    uint64_t offset;
    uint64_t length;
    uint64_t verified;  // bytes from offset that the scan passes over
    const char* type;
    bool damaged;
    bool text;  // a plain-text run: kept only where no other file lies
    bool proven_whole;  // the walk showed it contiguous: no content validation needed
    // Rebuilt or partial: the file's pieces (the first starts at `offset`); else empty.
    std::vector<piece_s> pieces;
    bool partial = false;
};

struct rebuild_ctx_s {
    platform::Device* device;
    std::mutex* io;
    uint64_t device_size;
    const rebuild_limits_s* limits;
};

// Validates a JPEG, PNG or ZIP candidate and rebuilds it when it breaks. `accepted` says
// whether the format walk took it (with out->length). False: no file here.
bool split_file_hook(const entry_s& e, source& s, bool accepted, candidate_s* out, const rebuild_ctx_s& rb) {
    const char* type = accepted ? out->type : e.type.c_str();
    const validated_kind kind = validated_kind_for(type);
    if (kind == validated_kind::none) return accepted;
    // Validation is for files whose structure cannot show a break by itself.
    if (accepted && out->proven_whole) return true;
    const read_fn read = [&rb](uint64_t offset, void* dst, size_t n) {
        std::lock_guard lock(*rb.io);
        return !rb.device->read_at(offset, dst, n);
    };
    const uint64_t limit = std::min<uint64_t>(rb.device_size - s.start(), e.max_size);
    const rebuild_result_s r =
        rebuild_file(kind, read, rb.device_size, s.start(), limit, accepted ? out->length : 0, *rb.limits);
    switch (r.state) {
        case file_state::unchecked:
            return accepted;
        case file_state::whole:
            if (accepted) return true;
            break;
        case file_state::rebuilt:
        case file_state::partial:
            break;
    }
    out->offset = s.start();
    out->length = r.length();
    if (!accepted) {
        out->damaged = false;
        out->text = false;
        out->proven_whole = false;
    }
    out->partial = r.state == file_state::partial;
    if (!accepted) {
        out->type = e.type.c_str();
        // The walk cannot see past the break; on the joined bytes it names the kind (docx).
        if (r.state == file_state::rebuilt && r.length() <= 256 * MiB && e.format) {
            QByteArray joined(qsizetype(r.length()), '\0');
            uint64_t at = 0;
            bool ok = true;
            for (const piece_s& p : r.pieces) {
                ok = ok && read(p.offset, joined.data() + at, p.length);
                at += p.length;
            }
            platform::MemoryDevice copy(joined);
            std::mutex io;
            std::vector<uint8_t> cache;
            source whole(&copy, &io, nullptr, 0, 0, 0, copy.size(), copy.size(), &cache);
            match_s m;
            if (ok && e.format->check(whole, m) && m.type) out->type = m.type;
        }
    }
    // The validator has checked the bytes up to the break: only they are passed over.
    out->verified = r.pieces.empty() ? 0 : r.pieces.front().length;
    // Carried across the break: whatever the walk said of the first piece, the file is whole.
    if (r.state == file_state::rebuilt) out->damaged = false;
    if (r.pieces.size() > 1) out->pieces = r.pieces;
    return true;
}

struct matcher_s {
    std::vector<int> by_first[256];
    std::vector<int> others;
    size_t reach = 0;  // bytes after a position the headers need
};

matcher_s build_matcher(const config_s& config) {
    matcher_s m;
    for (size_t i = 0; i < config.entries.size(); ++i) {
        const pattern_s& h = config.entries[i].header;
        m.reach = std::max(m.reach, size_t(h.offset) + h.size());
        const int first = h.fixed_first_byte();
        if (first >= 0)
            m.by_first[first].push_back(int(i));
        else
            m.others.push_back(int(i));
    }
    return m;
}

// Applies what every match must satisfy; false when the candidate is rejected.
bool settle(uint64_t max_size, source& s, match_s& m, bool skip, const char* type, candidate_s* out) {
    // Longer than the type allows: not a file of this type, whatever its header claims.
    if (m.length > max_size) return false;
    if (m.ran_out || m.length > s.size()) {
        // Cut by the end of the device: keep what there is.
        if (!s.ends_at_device_end()) return false;
        m.length = s.size();
        if (m.searched) skip = false;
        m.proven_whole = false;  // its end was never seen
    }
    if (m.length == 0) return false;
    out->offset = s.start();
    out->length = m.length;
    out->verified = skip ? std::min(m.verified, m.length) : 0;
    out->type = m.type ? m.type : type;
    out->damaged = m.damaged;
    out->text = false;
    out->proven_whole = m.proven_whole && !m.damaged;
    return true;
}

// Decides one candidate; false when rejected. With `rb`, split files are looked for.
bool evaluate(const entry_s& e, source& s, candidate_s* out, const rebuild_ctx_s* rb = nullptr) {
    match_s m;
    bool skip = true;
    switch (e.rule) {
        case length_rule::format:
            if (!e.format->check(s, m)) return rb && split_file_hook(e, s, false, out, *rb);
            break;
        case length_rule::footer: {
            const uint64_t from = e.header.offset + e.header.size();
            const std::string_view needle(reinterpret_cast<const char*>(e.footer.bytes.data()),
                                          e.footer.bytes.size());
            const uint64_t at = s.find(from, s.size(), needle);
            if (at == source::npos)
                m.ran_out = true;
            else
                m.length = at + needle.size();
            break;
        }
        case length_rule::size:
            m.length = s.size();
            skip = false;  // a guess: whatever lies inside may be a file of its own
            break;
    }
    if (!settle(e.max_size, s, m, skip, e.type.c_str(), out)) return false;
    if (rb && e.rule == length_rule::format) return split_file_hook(e, s, true, out, *rb);
    return true;
}

struct block_s {
    std::vector<uint8_t> bytes;
    const uint8_t* data = nullptr;  // the block's first byte: in `bytes`, or in the mapped device
    uint64_t start = 0;
    size_t length = 0;  // bytes of the block proper
    size_t filled = 0;  // length plus the overlap that could be read
};

// Reads a block; regions that cannot be read are zeroed and handed to `unreadable` (only
// those inside the block proper: the overlap is the next block's). Returns the bytes of
// the block proper that could not be read.
uint64_t read_block(platform::Device& device, std::mutex& io, block_s& b, uint64_t start,
                    size_t length, uint64_t device_size, const unreadable_sink& unreadable,
                    const uint8_t* mapped) {
    b.start = start;
    b.length = length;
    if (mapped) {
        // Nothing to read: the rest of the device is in memory, so no check reads either.
        b.data = mapped + start;
        b.filled = static_cast<size_t>(device_size - start);
        return 0;
    }
    b.filled = static_cast<size_t>(std::min<uint64_t>(length + kOverlap, device_size - start));
    if (b.bytes.size() < b.filled) b.bytes.resize(b.filled);
    b.data = b.bytes.data();
    // In pieces, so that workers reading past their block wait for one piece at most.
    bool all_read = true;
    for (size_t off = 0; off < b.filled && all_read; off += kLockedPiece) {
        const size_t n = std::min(kLockedPiece, b.filled - off);
        std::lock_guard lock(io);
        all_read = !device.read_at(start + off, b.bytes.data() + off, n);
    }
    if (all_read) return 0;
    // Some of it is unreadable: go piece by piece, then sector by sector inside bad pieces.
    uint64_t bad_total = 0;
    uint64_t bad_from = 0, bad_len = 0;
    auto flush = [&] {
        if (bad_len && bad_from < start + length && unreadable)
            unreadable(bad_from, std::min<uint64_t>(bad_len, start + length - bad_from));
        bad_len = 0;
    };
    const size_t sector = std::max<uint32_t>(device.sector_size(), 512);
    for (size_t off = 0; off < b.filled; off += kRetryPiece) {
        const size_t n = std::min(kRetryPiece, b.filled - off);
        platform::io_error err;
        {
            std::lock_guard lock(io);
            err = device.read_at(start + off, b.bytes.data() + off, n);
        }
        if (!err) {
            flush();
            continue;
        }
        for (size_t s = 0; s < n; s += sector) {
            const size_t k = std::min(sector, n - s);
            platform::io_error e2;
            {
                std::lock_guard lock(io);
                e2 = device.read_at(start + off + s, b.bytes.data() + off + s, k);
            }
            if (!e2) {
                flush();
                continue;
            }
            std::memset(b.bytes.data() + off + s, 0, k);
            if (!bad_len) bad_from = start + off + s;
            bad_len += k;
            if (off + s < length) bad_total += std::min<uint64_t>(k, length - (off + s));
        }
    }
    flush();
    return bad_total;
}

struct worker_ctx {
    platform::Device* device;
    std::mutex* io;
    const config_s* config;
    const matcher_s* matcher;
    uint64_t device_size;
    const rebuild_ctx_s* rebuild;  // null: no validation
    std::vector<uint8_t> cache;
};

// One piece of a block: its positions and what was found there.
struct work_piece_s {
    uint64_t from = 0, to = 0;
    std::vector<candidate_s> found;
    bool done = false;
};

void scan_range(worker_ctx& w, const block_s& b, work_piece_s& piece) {
    const uint32_t step = w.config->step;
    const uint64_t block_end = b.start + b.filled;
    const bool text = w.config->plain_text;
    for (uint64_t pos = piece.from; pos < piece.to; pos += step) {
        const uint8_t* p = b.data + (pos - b.start);
        const size_t have = static_cast<size_t>(block_end - pos);
        auto try_entry = [&](int index) {
            const entry_s& e = w.config->entries[size_t(index)];
            if (size_t(e.header.offset) + e.header.size() > have) return false;
            if (!e.header.matches(p)) return false;
            const uint64_t limit = std::min<uint64_t>(w.device_size - pos, e.max_size);
            source s(w.device, w.io, b.data, b.start, b.filled, pos, limit, w.device_size,
                     &w.cache);
            candidate_s c;
            if (!evaluate(e, s, &c, w.rebuild)) return false;
            piece.found.push_back(std::move(c));
            return true;
        };
        bool hit = false;
        for (int index : w.matcher->by_first[p[0]])
            if ((hit = try_entry(index))) break;
        if (hit) continue;
        for (int index : w.matcher->others)
            if ((hit = try_entry(index))) break;
        if (hit || !text || !may_start_text(p[0])) continue;
        // Runs shorter than the minimum are no file; at most positions a byte that cannot
        // be text shows within the first few. UTF-16 is judged by its code units.
        if (p[0] != 0xFE && p[0] != 0xFF && have >= kTextMinBytes) {
            size_t n = 0;
            while (n < kTextMinBytes && may_be_text_byte(p[n])) ++n;
            if (n < kTextMinBytes) continue;
        }
        // Bytes just before the position tell a run that only goes on from an earlier one.
        uint8_t before[kTextLead];
        size_t before_len = static_cast<size_t>(std::min<uint64_t>(pos, kTextLead));
        if (pos - before_len >= b.start) {
            std::memcpy(before, p - before_len, before_len);
        } else {
            std::lock_guard lock(*w.io);
            if (w.device->read_at(pos - before_len, before, before_len)) before_len = 0;
        }
        const uint64_t limit = std::min<uint64_t>(w.device_size - pos, kTextMaxSize);
        source s(w.device, w.io, b.data, b.start, b.filled, pos, limit, w.device_size, &w.cache);
        match_s m;
        if (!plain_text(s, before, before_len, m)) continue;
        // A file that starts inside the run ends it: text runs on into a text file's
        // header (HTML, PostScript) or another text that follows without a gap.
        const uint64_t in_block = block_end > pos ? block_end - pos : 0;
        const size_t look = std::max(w.matcher->reach, kTextJoinBytes);
        for (uint64_t q = step; q < m.length && q + look <= in_block; q += step) {
            const uint8_t* at = p + q;
            bool starts = text_joins_here(at[-1], at);
            for (int index : w.matcher->by_first[at[0]])
                if (!starts && (starts = w.config->entries[size_t(index)].header.matches(at))) break;
            for (int index : w.matcher->others)
                if (!starts && (starts = w.config->entries[size_t(index)].header.matches(at))) break;
            if (starts) {
                m.length = q;
                break;
            }
        }
        // A run that stops within a few bytes of a sector's start is what is left of an
        // older text in whole sectors (followed by zeros, or by random bytes that look
        // like text for a byte or two); a file of text ends anywhere in its last sector.
        const uint64_t end = pos + m.length;
        if (end < w.device_size && end % kTextSector < kTextSectorSlack) continue;
        if (m.length < kTextMinBytes) continue;
        candidate_s c;
        if (!settle(kTextMaxSize, s, m, false, "txt", &c)) continue;
        c.text = true;
        piece.found.push_back(std::move(c));
    }
}

}  // namespace

scan_result_s scan_device(platform::Device& device, const config_s& config,
                          raw_scan_control_s* control, const hit_sink& sink,
                          const scan_tuning_s& tuning, const unreadable_sink& unreadable) {
    scan_result_s result;
    const uint64_t size = device.size();
    const matcher_s matcher = build_matcher(config);
    std::mutex io;
    const uint32_t step = std::max<uint32_t>(config.step, 1);
    size_t block_bytes = std::max<size_t>(tuning.block_bytes, step);
    block_bytes -= block_bytes % step;
    const size_t piece_bytes = std::max<size_t>(kPiece - kPiece % step, step);
    unsigned workers = tuning.workers ? tuning.workers : std::thread::hardware_concurrency();
    workers = std::clamp(workers, 1u, 64u);

    auto stopped = [&] { return control && control->stop.load() != 0; };
    auto paused = [&] { return control && control->paused.load() != 0; };
    auto hold_while_paused = [&] {
        while (paused() && !stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };

    rebuild_limits_s limits = tuning.limits;
    rebuild_ctx_s rebuild{&device, &io, size, &limits};
    if (tuning.rebuild && limits.cluster_bytes == 0) {
        const rebuild_limits_s found = probe_cluster_geometry(
            [&](uint64_t offset, void* dst, size_t n) { return !device.read_at(offset, dst, n); }, size);
        limits.cluster_bytes = found.cluster_bytes;
        limits.cluster_base = found.cluster_base;
    }

    if (size == 0) {
        if (control) control->progress = 1.0;
        return result;
    }
    block_s blocks[2];
    const uint8_t* const mapped = tuning.mapped_size == size ? tuning.mapped : nullptr;
    result.unreadable_bytes += read_block(device, io, blocks[0], 0,
                                          static_cast<size_t>(std::min<uint64_t>(block_bytes, size)),
                                          size, unreadable, mapped);
    int current = 0;
    std::vector<worker_ctx> ctx(workers);
    for (auto& w : ctx) {
        w.device = &device;
        w.io = &io;
        w.config = &config;
        w.matcher = &matcher;
        w.device_size = size;
        w.rebuild = tuning.rebuild ? &rebuild : nullptr;
    }
    uint64_t skip_until = 0;  // end of the verified body of the last file
    uint64_t covered_until = 0;  // end of the last file, verified or not
    uint64_t pos = 0;  // every position below this has been looked at
    std::vector<work_piece_s> pieces;
    while (pos < size) {
        hold_while_paused();
        if (stopped()) break;
        block_s& b = blocks[current];
        const uint64_t block_end = b.start + b.length;
        // Positions inside a verified body from an earlier block are not looked at.
        uint64_t first = std::max(b.start, skip_until);
        if (first % step) first += step - first % step;
        pieces.clear();
        for (uint64_t from = first; from < block_end; from += piece_bytes)
            pieces.push_back({from, std::min<uint64_t>(block_end, from + piece_bytes), {}, false});
        std::atomic<size_t> next_piece{0};
        auto work = [&](worker_ctx& w) {
            for (;;) {
                if (paused()) hold_while_paused();
                if (stopped()) return;
                const size_t i = next_piece.fetch_add(1, std::memory_order_relaxed);
                if (i >= pieces.size()) return;
                scan_range(w, b, pieces[i]);
                pieces[i].done = true;
            }
        };
        std::vector<std::thread> threads;
        const unsigned helpers = unsigned(std::min<size_t>(workers, pieces.size()));
        for (unsigned i = 1; i < helpers; ++i) threads.emplace_back(work, std::ref(ctx[i]));
        // Read the next block while the helpers scan this one, then join them. Alone, this
        // thread scans first: a stop then leaves the next block unread.
        const uint64_t next = block_end;
        auto read_next = [&] {
            if (next < size && !stopped())
                result.unreadable_bytes += read_block(
                    device, io, blocks[1 - current], next,
                    static_cast<size_t>(std::min<uint64_t>(block_bytes, size - next)), size, unreadable,
                    mapped);
        };
        if (!threads.empty()) read_next();
        work(ctx[0]);
        for (auto& t : threads) t.join();
        if (threads.empty()) read_next();
        // Hits in offset order, from the pieces scanned without a gap; a header inside an
        // accepted file's verified body belongs to that file.
        uint64_t reached = first;
        bool whole = true;
        const bool stop_seen = stopped();  // later: asked from the sink
        for (work_piece_s& piece : pieces) {
            if (!piece.done) {
                whole = false;
                break;
            }
            for (const candidate_s& c : piece.found) {
                if (!stop_seen && stopped()) {  // asked from the sink: what lies before c was reported
                    reached = std::max(reached, c.offset);
                    whole = false;
                    break;
                }
                if (c.offset < skip_until) continue;
                if (c.text && c.offset < covered_until) continue;
                sink(hit_s{c.type, c.offset, c.length, c.damaged});
                if ((c.partial || !c.pieces.empty()) && tuning.pieces)
                    tuning.pieces(c.pieces.empty() ? std::vector<piece_s>{{c.offset, c.length}} : c.pieces,
                                  c.partial);
                ++result.hits;
                skip_until = std::max(skip_until, c.offset + c.verified);
                // Only the first piece lies here; what follows it may hold other files.
                const uint64_t here = c.pieces.empty() ? c.length : c.pieces.front().length;
                covered_until = std::max(covered_until, c.offset + here);
            }
            if (!whole) break;
            reached = piece.to;
        }
        pos = whole ? block_end : std::max(pos, std::min(reached, block_end));
        if (control) control->progress = double(pos) / double(size);
        if (!whole) break;
        current = 1 - current;
    }
    result.scanned_bytes = std::min(pos, size);
    result.stopped = result.scanned_bytes < size;
    return result;
}

bool check_at(platform::Device& device, const entry_s& entry, uint64_t offset, std::string* type,
              uint64_t* length, bool* damaged) {
    const uint64_t size = device.size();
    if (offset >= size) return false;
    std::mutex io;
    std::vector<uint8_t> cache;
    const size_t need = size_t(entry.header.offset) + entry.header.size();
    if (size - offset < need) return false;
    std::vector<uint8_t> head(need);
    if (device.read_at(offset, head.data(), need)) return false;
    if (!entry.header.matches(head.data())) return false;
    const uint64_t limit = std::min<uint64_t>(size - offset, entry.max_size);
    source s(&device, &io, nullptr, 0, 0, offset, limit, size, &cache);
    candidate_s c;
    if (!evaluate(entry, s, &c)) return false;
    *type = c.type;
    *length = c.length;
    if (damaged) *damaged = c.damaged;
    return true;
}

}  // namespace carve
