// ZIP validation (and DOCX, ODT, EPUB... built on it): each local entry's data is checked
// against its CRC-32 (inflated first when deflated), the record after it must start where
// the entry's size puts it, every central-directory record must point at an entry that
// was seen, and the end record must describe that directory. Before an entry's CRC is
// computed, the signature after it is looked at, which turns away most wrong joins.
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "carve/bytes.h"
#include "carve/validate.h"

namespace carve::validate {
namespace {

// Record signatures as le32 reads them from the first four bytes of each record.
constexpr uint32_t kLocal = 0x04034B50, kCentral = 0x02014B50, kEnd = 0x06054B50, kDescriptor = 0x08074B50,
                   kEnd64 = 0x06064B50, kLocator64 = 0x07064B50, kSignature = 0x05054B50, kExtra = 0x08064B50;

// A snapshot of the walk at one record start, which lets a later run resume there instead of at
// offset 0.
struct saved_s {
    uint64_t pos = 0;
    // Set once the first central-directory record is met; local entries and extra records are
    // accepted only before that.
    bool central = false;
    size_t entries = 0;  // how many of entry_starts_ were known here
    // Offset of the first central-directory record, later compared with the end record.
    uint64_t directory = 0;
    // Central records counted so far, compared with the end record's count.
    uint64_t directory_records = 0;
};

class zip_validator final : public validator_c {
public:
    run_s run(piece_view& view, uint64_t from, bool record, uint64_t budget) override;
    uint64_t search_back() const override { return 64ull << 20; }
    bool joined(const run_s& r, uint64_t split) const override { return r.good > split; }

private:
    // 0 when the data matches; else the file position where the mismatch showed.
    uint64_t check_data(piece_view& view, uint64_t data, uint64_t packed, uint32_t crc, uint64_t size,
                        uint16_t method, uint64_t* work);
    std::vector<saved_s> saved_;
    // Local-header offsets in increasing order; each saved_s.entries is the length of the prefix
    // that was known at its snapshot.
    std::vector<uint64_t> entry_starts_;
};

// Stored data (method 0) is summed as it lies; deflated data (method 8) is inflated and the CRC is
// taken over the output. work grows by the input bytes read.
uint64_t zip_validator::check_data(piece_view& view, uint64_t data, uint64_t packed, uint32_t crc,
                                   uint64_t size, uint16_t method, uint64_t* work) {
    const uint64_t end = data + packed;
    uLong sum = ::crc32(0, nullptr, 0);
    uint64_t out_total = 0;
    if (method == 0) {
        // A stored entry whose two sizes differ is a mismatch at its end, before any byte is read.
        if (packed != size) return end;
        for (uint64_t at = data; at < end;) {
            size_t got = 0;
            const uint8_t* p = view.at(at, &got);
            if (!got) return at;
            got = size_t(std::min<uint64_t>(got, end - at));
            sum = ::crc32(sum, p, uInt(got));
            at += got;
        }
        *work += packed;
        return sum == crc ? 0 : end;
    }
    z_stream z{};
    // Negative window bits make zlib read raw deflate data with no zlib header or trailer.
    if (inflateInit2(&z, -15) != Z_OK) return end;
    uint8_t out[32 * 1024];
    uint64_t at = data;
    int status = Z_OK;
    // Input is refilled only when inflate has used all of it; the loop also stops at the end of
    // the packed data or at an unreadable position.
    while (status == Z_OK) {
        if (z.avail_in == 0) {
            if (at >= end) break;
            size_t got = 0;
            const uint8_t* p = view.at(at, &got);
            if (!got) break;
            got = size_t(std::min<uint64_t>(got, end - at));
            z.next_in = const_cast<Bytef*>(p);
            z.avail_in = uInt(got);
            at += got;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t made = sizeof out - z.avail_out;
        sum = ::crc32(sum, out, uInt(made));
        out_total += made;
        // Output past the declared size ends the loop at once, so bad data cannot inflate without
        // bound.
        if (out_total > size) status = Z_DATA_ERROR;
    }
    // at minus the unused input is the file offset up to which inflate read.
    const uint64_t consumed = at - z.avail_in;
    inflateEnd(&z);
    *work += consumed - data;
    // A stream that did not finish faults one byte past what was read, capped at end: with data
    // 100, packed 50 and a stop after 20 bytes, the fault is at 121.
    if (status != Z_STREAM_END) return std::min(end, consumed + 1);
    // A finished stream must use exactly the packed bytes and give exactly size bytes with the
    // stored CRC.
    return consumed == end && out_total == size && sum == crc ? 0 : end;
}

run_s zip_validator::run(piece_view& view, uint64_t from, bool record, uint64_t budget) {
    // The last snapshot at or before from is resumed; with none, the walk starts fresh at offset
    // 0.
    auto it = std::upper_bound(saved_.begin(), saved_.end(), from,
                               [](uint64_t f, const saved_s& s) { return f < s.pos; });
    saved_s st = it == saved_.begin() ? saved_s{} : *(it - 1);
    if (record) {
        saved_.erase(it, saved_.end());
        // Entry starts after the resumed snapshot are forgotten along with the snapshots
        // themselves.
        entry_starts_.resize(st.entries);
    }
    // Entries seen in this walk: the saved ones up to the restart point, then our own.
    std::vector<uint64_t> seen(entry_starts_.begin(), entry_starts_.begin() + std::ptrdiff_t(st.entries));
    run_s r;
    auto fault = [&](uint64_t good, uint64_t at) {
        r.how = run_s::end::fault;
        r.good = good;
        r.fault = std::max(at, good);
        return r;
    };
    uint64_t pos = st.pos;
    // previous is the start of the last record accepted; a fault that cannot be pinned on the
    // record at pos reports previous as good.
    uint64_t previous = pos;
    for (;;) {
        if (r.work > budget) {
            r.how = run_s::end::budget;
            return r;
        }
        if (record && (saved_.empty() || saved_.back().pos < pos)) {
            st.pos = pos;
            st.entries = seen.size();
            saved_.push_back(st);
            // entry_starts_ takes the whole seen list so that st.entries indexes a prefix of it.
            entry_starts_ = seen;
        }
        uint8_t h[46];
        if (!view.copy(pos, h, 4)) return fault(previous, pos + 4);
        const uint32_t sig = le32(h);
        if (!st.central && sig == kLocal) {
            if (!view.copy(pos, h, 30)) return fault(pos, pos + 30);
            const uint16_t flags = le16(h + 6), method = le16(h + 8);
            const uint32_t crc = le32(h + 14);
            uint64_t packed = le32(h + 18), size = le32(h + 22);
            const uint16_t name = le16(h + 26), extra = le16(h + 28);
            // At offset 0, an empty name or a value above 63 in the two bytes at offset 4 marks
            // the data as unsupported rather than faulty.
            if (pos == 0 && (name == 0 || le16(h + 4) > 63)) {
                r.how = run_s::end::unsupported;
                return r;
            }
            // Sizes after the data, or in a ZIP64 extra field: not followed here.
            if (((flags & 8) && packed == 0) || packed == 0xFFFFFFFF || size == 0xFFFFFFFF) {
                r.how = run_s::end::unsupported;
                return r;
            }
            // The fixed header is 30 bytes, followed by the name and the extra field: with pos 0,
            // a name of 8 and no extra, data is at 38, and 100 packed bytes end at 138.
            const uint64_t data = pos + 30 + name + extra;
            uint64_t end = data + packed;
            if (end > view.size()) return fault(pos, view.size());
            if (flags & 8) {
                // The descriptor: optional signature, CRC, two sizes.
                uint8_t d[4];
                if (!view.copy(end, d, 4)) return fault(pos, end + 4);
                // end moves past the descriptor, 16 bytes with its signature or 12 without, so the
                // look-ahead reads after it.
                end += le32(d) == kDescriptor ? 16 : 12;
            }
            uint8_t next[4];
            if (!view.copy(end, next, 4)) return fault(pos, end + 4);
            const uint32_t n = le32(next);
            // The next record must start with a known signature; this check comes before the
            // costly CRC.
            if (n != kLocal && n != kCentral && n != kEnd && n != kEnd64 && n != kSignature && n != kExtra)
                return fault(pos, end + 4);
            // Encrypted data and methods zlib does not speak are taken on their sizes.
            if (!(flags & 1) && (method == 0 || method == 8)) {
                const uint64_t bad = check_data(view, data, packed, crc, size, method, &r.work);
                if (bad) return fault(pos, bad);
            }
            // Entries are pushed in increasing order, which the binary_search on central records
            // relies on.
            seen.push_back(pos);
            previous = pos;
            pos = end;
            continue;
        }
        if (sig == kExtra && !st.central) {
            if (!view.copy(pos, h, 8)) return fault(pos, pos + 8);
            previous = pos;
            // An extra record is skipped by the 32-bit length at offset 4 plus its 8-byte header.
            pos += 8 + uint64_t(le32(h + 4));
            continue;
        }
        if (sig == kCentral) {
            // A central record with no local entry seen cannot belong to this archive.
            if (seen.empty()) return fault(previous, pos + 4);
            if (!st.central) {
                st.central = true;
                st.directory = pos;
            }
            if (!view.copy(pos, h, 46)) return fault(pos, pos + 46);
            const uint64_t local = le32(h + 42);
            // The fixed 46 bytes plus the three variable lengths at offsets 28, 30 and 32.
            const uint64_t end = pos + 46 + uint64_t(le16(h + 28)) + le16(h + 30) + le16(h + 32);
            // An offset of 0xFFFFFFFF lives in a ZIP64 field and is not checked.
            if (local != 0xFFFFFFFF && !std::binary_search(seen.begin(), seen.end(), local))
                return fault(previous, end);
            ++st.directory_records;
            previous = pos;
            pos = end;
            r.work += 46;
            continue;
        }
        if (sig == kEnd64 && st.central) {
            if (!view.copy(pos, h, 12)) return fault(pos, pos + 12);
            previous = pos;
            // The ZIP64 end record is skipped by its 64-bit size at offset 4 plus 12 bytes.
            pos += 12 + le64(h + 4);
            continue;
        }
        if ((sig == kLocator64 || sig == kSignature) && st.central) {
            if (!view.copy(pos, h, 6)) return fault(pos, pos + 6);
            previous = pos;
            // The locator is a fixed 20 bytes; the signature record is 6 bytes plus the length at
            // offset 4.
            pos += sig == kLocator64 ? 20 : 6 + uint64_t(le16(h + 4));
            continue;
        }
        if (sig == kEnd && st.central) {
            if (!view.copy(pos, h, 22)) return fault(pos, pos + 22);
            const uint32_t directory = le32(h + 16);
            const uint16_t records = le16(h + 10);
            // The count is compared as 16 bits: 65,537 counted records match a stored 1. The
            // values 0xFFFFFFFF and 0xFFFF are accepted as they stand.
            if ((directory != 0xFFFFFFFF && directory != st.directory) ||
                (records != 0xFFFF && records != uint16_t(st.directory_records)))
                return fault(previous, pos + 22);
            r.how = run_s::end::whole;
            // The end record is 22 bytes plus the comment length at offset 20, and the whole
            // comment must lie in the view.
            r.length = pos + 22 + le16(h + 20);
            if (r.length > view.size()) return fault(pos, view.size());
            return r;
        }
        // Any other signature, or one met out of order, ends the walk.
        return fault(previous, pos + 4);
    }
}

}  // namespace

std::unique_ptr<validator_c> make_zip_validator() { return std::make_unique<zip_validator>(); }

}  // namespace carve::validate
