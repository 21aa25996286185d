// JPEG validation: the marker segments, then the Huffman-coded data of each sequential
// scan decoded symbol by symbol (no coefficients are kept, no pixels made). A file is
// whole when every scan holds exactly the MCUs its frame needs, restart markers come in
// turn where the interval puts them, and the end-of-image marker follows. Progressive,
// arithmetic-coded, lossless and 12-bit images are not judged.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "carve/bytes.h"
#include "carve/validate.h"

namespace carve::validate {
namespace {

constexpr int kFastBits = 9;
constexpr uint64_t kNone = ~uint64_t(0);

struct huffman_s {
    bool defined = false;
    uint16_t fast[1 << kFastBits] = {};  // (code length << 8) | symbol; 0: longer code or none
    int32_t maxcode[17] = {};  // largest code of each length, -1 when there is none
    int32_t offset[17] = {};  // symbol index of a code of that length = code + offset
    uint8_t symbols[256] = {};
};

// Builds the canonical code from the 16 counts and the symbols; false when the counts
// describe more codes than the lengths hold.
bool build_huffman(const uint8_t* counts, const uint8_t* symbols, size_t n, huffman_s* h) {
    *h = huffman_s{};
    std::memcpy(h->symbols, symbols, n);
    int32_t code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int count = counts[len - 1];
        h->maxcode[len] = -1;
        if (count) {
            h->offset[len] = int32_t(k) - code;
            for (int i = 0; i < count; ++i, ++k, ++code) {
                if (code >= (1 << len)) return false;
                if (len <= kFastBits) {
                    const int shift = kFastBits - len;
                    for (int f = 0; f < (1 << shift); ++f)
                        h->fast[(code << shift) | f] = uint16_t(len << 8 | h->symbols[k]);
                }
            }
            h->maxcode[len] = code - 1;
        }
        code <<= 1;
    }
    h->defined = true;
    return true;
}

struct component_s {
    uint8_t id = 0, h = 1, v = 1;
};

// What the marker segments have set up so far; shared by saved states until it changes.
struct header_s {
    huffman_s dc[4], ac[4];
    bool frame = false;
    uint32_t width = 0, height = 0;
    int components = 0;
    component_s comp[4];
    int hmax = 1, vmax = 1;
    uint32_t restart_interval = 0;
};

struct scan_s {
    int blocks = 0;  // blocks per MCU
    uint8_t dc[10] = {}, ac[10] = {};  // table of each block of an MCU
    uint64_t mcus = 0;
    uint64_t columns = 1;  // MCUs per row
};

struct state_s {
    uint64_t pos = 0;  // next file byte to read
    bool in_scan = false;
    std::shared_ptr<const header_s> header;
    scan_s scan;
    uint64_t mcu = 0;
    uint32_t restart_left = 0;
    uint8_t restart_next = 0;
    uint64_t bits = 0;  // the next bits, from the top
    int nbits = 0;
    int fake = 0;  // zero bits put in past a marker or the end; reading them is a fault
    bool marker = false;  // pos is at a marker (or the end): no more data bytes
    int scans = 0;
    uint64_t segment = 0;  // where the current segment or scan began
    uint64_t previous = 0;  // where the segment before it began
    uint64_t zero_sector = kNone;  // first all-zero sector met in coded data
    int32_t dc = 0;  // DC value of the scan's first component so far
    std::vector<int32_t> row_dc;  // DC of each MCU's first block, by column, latest row
    double jump_sum = 0;  // |DC - DC above| over every MCU below the first row so far
    uint64_t jumps = 0;
};

class jpeg_validator final : public validator_c {
public:
    run_s run(piece_view& view, uint64_t from, bool record, uint64_t budget) override;
    uint64_t search_back() const override { return 8 * 1024; }
    // Random bytes seldom decode for long before a code breaks a rule, and what they do
    // decode jumps in brightness from block to block far more than any photo.
    bool joined(const run_s& r, uint64_t split) const override { return r.fault >= split + 2048 && fits(r); }
    bool fits(const run_s& r) const override { return r.usual_seam == 0 || r.seam <= 2 * r.usual_seam + 8; }
    uint64_t keep(const run_s& r) const override { return r.fault; }
    bool end_proves_join() const override { return false; }

private:
    enum class step { go, fault, whole, unsupported };

    bool byte(uint64_t pos, uint8_t* b) {
        if (pos - wpos_ >= wlen_) {
            size_t got = 0;
            const uint8_t* p = view_->at(pos, &got);
            if (!got) return false;
            window_ = p;
            wpos_ = pos;
            wlen_ = got;
        }
        *b = window_[pos - wpos_];
        return true;
    }
    bool zero_sector_at(uint64_t pos);
    void fill();
    int decode(const huffman_s& h);
    bool take(int n) {
        if (s_.nbits < n) fill();
        s_.bits <<= n;
        s_.nbits -= n;
        return s_.nbits >= s_.fake;
    }
    bool block(const huffman_s& dc, const huffman_s& ac, int32_t* dc_diff);
    step segment(run_s* r);
    step scan_end(run_s* r);
    step restart(run_s* r);

    piece_view* view_ = nullptr;
    bool record_ = false;
    const uint8_t* window_ = nullptr;
    uint64_t wpos_ = 0;
    size_t wlen_ = 0;
    state_s s_;
    std::vector<state_s> saved_;
};

bool jpeg_validator::zero_sector_at(uint64_t pos) {
    uint8_t sector[512];
    if (!view_->copy(pos, sector, sizeof sector)) return false;
    for (uint8_t b : sector)
        if (b) return false;
    return true;
}

// Loads whole bytes until the buffer holds 57 bits or a marker stops the data.
void jpeg_validator::fill() {
    while (s_.nbits <= 56) {
        if (s_.marker) {
            s_.nbits += 8;
            s_.fake += 8;
            continue;
        }
        uint8_t b;
        if (!byte(s_.pos, &b)) {
            s_.marker = true;
            continue;
        }
        if ((s_.pos & 511) == 0 && b == 0 && s_.zero_sector == kNone && zero_sector_at(s_.pos)) {
            s_.zero_sector = s_.pos;
            // Zeros decode for ever under some tables; a tried join ends there.
            if (!record_) {
                s_.marker = true;
                continue;
            }
        }
        if (b == 0xFF) {
            uint8_t n;
            if (!byte(s_.pos + 1, &n) || n != 0x00) {
                s_.marker = true;
                continue;
            }
            s_.pos += 2;
        } else {
            ++s_.pos;
        }
        s_.bits |= uint64_t(b) << (56 - s_.nbits);
        s_.nbits += 8;
    }
}

int jpeg_validator::decode(const huffman_s& h) {
    if (s_.nbits < 16) fill();
    const uint16_t f = h.fast[s_.bits >> (64 - kFastBits)];
    if (f) return take(f >> 8) ? (f & 0xFF) : -1;
    const uint32_t code = uint32_t(s_.bits >> 48);
    for (int len = kFastBits + 1; len <= 16; ++len) {
        const int32_t c = int32_t(code >> (16 - len));
        if (c <= h.maxcode[len]) return take(len) ? h.symbols[uint8_t(c + h.offset[len])] : -1;
    }
    return -1;
}

bool jpeg_validator::block(const huffman_s& dc, const huffman_s& ac, int32_t* dc_diff) {
    const int t = decode(dc);
    if (t < 0 || t > 11) return false;
    if (t) {
        if (s_.nbits < t) fill();
        int32_t v = int32_t(s_.bits >> (64 - t));
        if (v < (1 << (t - 1))) v -= (1 << t) - 1;
        *dc_diff = v;
    } else {
        *dc_diff = 0;
    }
    if (!take(t)) return false;
    for (int k = 1; k < 64;) {
        const int rs = decode(ac);
        if (rs < 0) return false;
        const int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run != 15) break;  // end of block
            k += 16;
            if (k > 64) return false;
            continue;
        }
        k += run;
        if (k > 63 || size > 10 || !take(size)) return false;
        ++k;
    }
    return true;
}

// At the end of a restart interval: the padding bits, then RSTn with the next number.
jpeg_validator::step jpeg_validator::restart(run_s* r) {
    fill();
    uint8_t a = 0, b = 0;
    if (!s_.marker || s_.nbits - s_.fake >= 8 || !byte(s_.pos, &a) || !byte(s_.pos + 1, &b) || a != 0xFF ||
        b != 0xD0 + s_.restart_next) {
        r->fault = s_.pos + 2;
        return step::fault;
    }
    s_.pos += 2;
    s_.bits = 0;
    s_.nbits = s_.fake = 0;
    s_.marker = false;
    s_.restart_next = uint8_t((s_.restart_next + 1) & 7);
    s_.restart_left = s_.header->restart_interval;
    s_.dc = 0;
    return step::go;
}

// After the last MCU of a scan: the padding bits, then a marker.
jpeg_validator::step jpeg_validator::scan_end(run_s* r) {
    fill();
    if (!s_.marker || s_.nbits - s_.fake >= 8) {
        // A few stray bytes before the marker are tolerated; more means the coded data
        // goes on past the image.
        uint64_t p = s_.pos;
        bool found = false;
        for (int i = 0; i < 64 && !found; ++i, ++p) {
            uint8_t a, b;
            if (!byte(p, &a) || !byte(p + 1, &b)) break;
            found = a == 0xFF && b != 0x00;
        }
        if (!found) {
            r->fault = s_.pos;
            return step::fault;
        }
        s_.pos = p - 1;
    }
    s_.in_scan = false;
    s_.bits = 0;
    s_.nbits = s_.fake = 0;
    s_.marker = false;
    ++s_.scans;
    return step::go;
}

// One marker segment at s_.pos.
jpeg_validator::step jpeg_validator::segment(run_s* r) {
    s_.previous = s_.segment;
    s_.segment = s_.pos;
    r->fault = s_.pos + 2;
    uint8_t a, m;
    if (!byte(s_.pos, &a) || a != 0xFF) return step::fault;
    uint64_t p = s_.pos + 1;
    for (int fill_bytes = 0;; ++fill_bytes) {
        if (!byte(p, &m)) return step::fault;
        if (m != 0xFF) break;
        if (fill_bytes > 16) return step::fault;
        ++p;
    }
    r->fault = p + 1;
    if (s_.pos == 0) {
        if (m != 0xD8) return step::unsupported;
        s_.pos = 2;
        return step::go;
    }
    if (m == 0xD9) {
        if (!s_.scans) return step::fault;
        r->length = p + 1;
        return step::whole;
    }
    if (m == 0x00 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) return step::fault;
    if (m == 0x01) {
        s_.pos = p + 1;
        return step::go;
    }
    uint8_t len_bytes[2];
    if (!view_->copy(p + 1, len_bytes, 2)) return step::fault;
    const uint16_t length = be16(len_bytes);
    if (length < 2) return step::fault;
    const uint64_t body = p + 3;
    const size_t n = length - 2u;
    r->fault = body + n;
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof && m != 0xC0 && m != 0xC1) return step::unsupported;
    if (m == 0xCC) return step::unsupported;  // arithmetic coding
    if (sof || m == 0xC4 || m == 0xDA || m == 0xDD) {
        std::vector<uint8_t> d(n);
        if (!view_->copy(body, d.data(), n)) return step::fault;
        auto header = std::make_shared<header_s>(*s_.header);
        if (sof) {
            if (header->frame || n < 6) return step::fault;
            if (d[0] != 8) return step::unsupported;
            header->height = be16(&d[1]);
            header->width = be16(&d[3]);
            header->components = d[5];
            if (header->height == 0) return step::unsupported;  // height given after the scan
            if (header->width == 0 || header->components < 1 || header->components > 4 ||
                n != 6 + 3u * header->components)
                return step::fault;
            for (int i = 0; i < header->components; ++i) {
                component_s& c = header->comp[i];
                c.id = d[6 + 3 * i];
                c.h = uint8_t(d[7 + 3 * i] >> 4);
                c.v = uint8_t(d[7 + 3 * i] & 15);
                if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return step::fault;
                header->hmax = std::max<int>(header->hmax, c.h);
                header->vmax = std::max<int>(header->vmax, c.v);
            }
            header->frame = true;
        } else if (m == 0xC4) {
            for (size_t at = 0; at < n;) {
                if (n - at < 17) return step::fault;
                const int cls = d[at] >> 4, id = d[at] & 15;
                if (cls > 1 || id > 3) return step::fault;
                size_t total = 0;
                for (int i = 0; i < 16; ++i) total += d[at + 1 + i];
                if (total > 256 || n - at - 17 < total) return step::fault;
                huffman_s& h = cls ? header->ac[id] : header->dc[id];
                if (!build_huffman(&d[at + 1], &d[at + 17], total, &h)) return step::fault;
                at += 17 + total;
            }
        } else if (m == 0xDD) {
            if (n != 2) return step::fault;
            header->restart_interval = be16(d.data());
        } else {  // SOS
            if (!header->frame || n < 1) return step::fault;
            const int count = d[0];
            if (count < 1 || count > header->components || n != 4 + 2u * count) return step::fault;
            if (d[1 + 2 * count] != 0 || d[2 + 2 * count] != 63 || d[3 + 2 * count] != 0) return step::unsupported;
            scan_s scan;
            for (int i = 0; i < count; ++i) {
                const int ci = int(std::find_if(header->comp, header->comp + header->components,
                                                [&](const component_s& c) { return c.id == d[1 + 2 * i]; }) -
                                   header->comp);
                if (ci == header->components) return step::fault;
                const uint8_t td = d[2 + 2 * i] >> 4, ta = d[2 + 2 * i] & 15;
                if (td > 3 || ta > 3 || !header->dc[td].defined || !header->ac[ta].defined) return step::fault;
                const component_s& c = header->comp[ci];
                const int blocks = count == 1 ? 1 : c.h * c.v;
                if (scan.blocks + blocks > 10) return step::fault;
                for (int b = 0; b < blocks; ++b, ++scan.blocks) {
                    scan.dc[scan.blocks] = td;
                    scan.ac[scan.blocks] = ta;
                }
                if (count == 1) {
                    // One component alone: its own blocks, one per MCU.
                    const uint64_t w = (uint64_t(header->width) * c.h + header->hmax - 1) / header->hmax;
                    const uint64_t hgt = (uint64_t(header->height) * c.v + header->vmax - 1) / header->vmax;
                    scan.mcus = ((w + 7) / 8) * ((hgt + 7) / 8);
                    scan.columns = (w + 7) / 8;
                }
            }
            if (count > 1) {
                scan.columns = (header->width + 8u * header->hmax - 1) / (8u * header->hmax);
                scan.mcus = scan.columns * uint64_t((header->height + 8u * header->vmax - 1) / (8u * header->vmax));
            }
            s_.dc = 0;
            s_.row_dc.assign(size_t(std::min<uint64_t>(scan.columns, 1u << 16)), 0);
            s_.scan = scan;
            s_.in_scan = true;
            s_.mcu = 0;
            s_.restart_left = header->restart_interval;
            s_.restart_next = 0;
            s_.bits = 0;
            s_.nbits = s_.fake = 0;
            s_.marker = false;
        }
        s_.header = std::move(header);
    } else if (!s_.header->frame && m != 0xDB && !(m >= 0xE0 && m <= 0xEF) && m != 0xFE) {
        return step::fault;  // something a header does not hold
    }
    s_.pos = body + n;
    return step::go;
}

run_s jpeg_validator::run(piece_view& view, uint64_t from, bool record, uint64_t budget) {
    view_ = &view;
    record_ = record;
    window_ = nullptr;
    wpos_ = 0;
    wlen_ = 0;
    // The latest saved state at or before `from`.
    auto it = std::upper_bound(saved_.begin(), saved_.end(), from,
                               [](uint64_t f, const state_s& st) { return f < st.pos; });
    if (it == saved_.begin()) {
        s_ = state_s{};
        s_.header = std::make_shared<header_s>();
    } else {
        s_ = *(it - 1);
    }
    if (record) saved_.erase(it, saved_.end());
    run_s r;
    const uint64_t began = s_.pos;
    r.usual_seam = s_.jumps ? s_.jump_sum / double(s_.jumps) : 0;
    uint64_t last_saved = saved_.empty() ? 0 : saved_.back().pos;
    double seam_sum = 0;
    uint64_t seam_count = 0;
    auto finish = [&](step st) {
        r.work = s_.pos > began ? s_.pos - began : 0;
        if (st == step::whole) {
            r.how = run_s::end::whole;
        } else if (st == step::unsupported) {
            r.how = run_s::end::unsupported;
        } else {
            r.how = run_s::end::fault;
            // Coded data turns to zeros where the rest of the file is missing: the break
            // is the first zero sector, however long the zeros decode without a fault.
            if (s_.zero_sector != kNone && s_.zero_sector < r.fault) r.fault = s_.zero_sector;
            const uint64_t back = r.fault > search_back() ? r.fault - search_back() : 0;
            // A segment's length comes from the one before, which may itself hold the break.
            const uint64_t floor = s_.in_scan ? s_.segment : s_.previous;
            r.good = std::max(back, std::min(floor, r.fault));
        }
        return r;
    };
    for (;;) {
        if (s_.pos - began > budget) {
            r.how = run_s::end::budget;
            r.work = s_.pos - began;
            return r;
        }
        if (!s_.in_scan) {
            if (record && (saved_.empty() || s_.pos > last_saved)) {
                saved_.push_back(s_);
                last_saved = s_.pos;
            }
            const step st = segment(&r);
            if (st != step::go) return finish(st);
            continue;
        }
        // Coded data, one MCU at a time.
        if (s_.mcu == s_.scan.mcus) {
            const step st = scan_end(&r);
            if (st != step::go) return finish(st);
            continue;
        }
        if (s_.header->restart_interval && s_.restart_left == 0) {
            const step st = restart(&r);
            if (st != step::go) return finish(st);
        }
        if (record && s_.pos >= last_saved + 512 && !s_.marker) {
            saved_.push_back(s_);
            last_saved = s_.pos;
        }
        const header_s& h = *s_.header;
        for (int b = 0; b < s_.scan.blocks; ++b) {
            int32_t diff = 0;
            if (!block(h.dc[s_.scan.dc[b]], h.ac[s_.scan.ac[b]], &diff)) {
                r.fault = s_.pos;
                return finish(step::fault);
            }
            if (b == 0) s_.dc += diff;
        }
        // The seam: how far the first rows decoded past `from` jump from the row above.
        const size_t column = size_t(s_.mcu % s_.scan.columns) % s_.row_dc.size();
        if (s_.mcu >= s_.scan.columns) {
            const double jump = std::abs(double(s_.dc - s_.row_dc[column]));
            // Only the row right after the join: later rows sit on rows of their own.
            if (!record && s_.pos > from + 8 && seam_count < s_.scan.columns) {
                seam_sum += jump;
                ++seam_count;
                r.seam = seam_sum / double(seam_count);
            }
            s_.jump_sum += jump;
            ++s_.jumps;
        }
        s_.row_dc[column] = s_.dc;
        ++s_.mcu;
        if (h.restart_interval) --s_.restart_left;
    }
}

}  // namespace

std::unique_ptr<validator_c> make_jpeg_validator() { return std::make_unique<jpeg_validator>(); }

}  // namespace carve::validate
