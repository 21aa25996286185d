/*
 * Implements volume_c. Opening reads the boot sector and builds the MFT's runlist; after that,
 * records are read by id through that runlist, fixed up and parsed. load_file gathers a base
 * record and the extension records its attribute list names. recover_data turns a file's unnamed
 * $DATA into a destination file, copying plain runs, decompressing LZNT1 units and leaving holes
 * where the data is zeros. The cluster bitmap is loaded lazily, once, and serves both the
 * free-space count and the check whether a deleted file's clusters are in use again. summarize and
 * take_file_name fold a record's attributes into a summary_s for the scanner.
 */
#include "ntfs/volume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "ntfs/lznt1.h"
#include "platform/output_file.h"

namespace ntfs {

namespace {

constexpr size_t kCopyPiece = 1024 * 1024;   // bytes per device read while recovering
// Compressed data with a larger unit is refused with kErrUnsupported, which bounds the per-unit
// buffers.
constexpr unsigned kMaxCompressionUnit = 8;  // 2^8 clusters; NTFS itself uses 4
// $Bitmap's record number in the MFT.
constexpr uint64_t kBitmapRecord = 6;
// A volume needing more bitmap bytes than this gets no bitmap at all.
constexpr uint64_t kMaxBitmapBytes = 512u * 1024 * 1024;  // 2^32 clusters

// Matches only unnamed attributes, and the first in attribute order wins. The pointer stays valid
// only while r is unchanged.
const attribute_s* find_attribute(const record_s& r, uint32_t type) {
    for (const auto& a : r.attributes)
        if (a.type == type && a.name_length == 0) return &a;
    return nullptr;
}

// Sorts runs by VCN and checks they tile [0, end) without overlap. Gaps (an extent whose
// record was lost) become holes and set `gaps`.
bool normalize_runs(std::vector<run_s>* runs, bool* gaps) {
    // Extents from several records can arrive in any order; sorting lets a single pass check the
    // tiling.
    std::sort(runs->begin(), runs->end(),
              [](const run_s& a, const run_s& b) { return a.vcn < b.vcn; });
    std::vector<run_s> out;
    out.reserve(runs->size());
    int64_t next = 0;
    for (const run_s& r : *runs) {
        if (r.vcn < next) return false;  // overlapping extents
        // A gap becomes a hole run. For example, runs at VCN 0 (length 4) and VCN 10 (length 2)
        // gain the hole {4, -1, 6}.
        if (r.vcn > next) {
            out.push_back(run_s{next, -1, static_cast<uint64_t>(r.vcn - next)});
            *gaps = true;
        }
        out.push_back(r);
        // On failure, *runs is left sorted but without the holes filled in.
        next = r.vcn + static_cast<int64_t>(r.length);
    }
    *runs = std::move(out);
    return true;
}

// One past the last mapped VCN. Because normalized runs tile from 0, this is the number of
// clusters covered, holes included.
uint64_t mapped_clusters(const std::vector<run_s>& runs) {
    if (runs.empty()) return 0;
    return static_cast<uint64_t>(runs.back().vcn) + runs.back().length;
}

// Writes to a destination created new, leaving holes where the file has zeros instead
// of writing runs of zeros. A file that is not finished is removed, so a failed copy
// leaves neither a stub nor a full-length file of holes behind.
class output_file {
public:
    // The error string belongs to the caller; each failing platform call writes its message there.
    output_file(const QString& path, QString* error) : path_(path), error_(error) {}
    bool open() { return check(file_.create(path_)); }
    bool write(uint64_t at, const uint8_t* data, size_t length) {
        return check(file_.write_at(at, data, length));
    }
    bool finish(uint64_t size) {
        // Resizing when the written end falls short extends a file whose tail is holes up to its
        // full size.
        if (file_.written_end() != size && !check(file_.resize(size))) return false;
        return check(file_.commit());
    }

private:
    // Stores the message of a failed call and returns true on success, so each operation reads as
    // a single boolean.
    bool check(const platform::io_error& e) {
        if (e) *error_ = e.message;
        return !e;
    }
    QString path_;
    QString* error_;
    platform::OutputFile file_;
};

}  // namespace

// Short English texts for the library's codes; any other value gives "unknown error".
const char* error_text(int code) {
    switch (code) {
        case kOk:
            return "success";
        case kErrArgument:
            return "no such volume or record";
        case kErrOpen:
            return "the volume cannot be opened";
        case kErrNotNtfs:
            return "not an NTFS volume";
        case kErrMft:
            return "the master file table cannot be read";
        case kErrRead:
            return "read error (unreadable parts recovered as zeros)";
        case kErrCorrupt:
            return "damaged file record or runlist";
        case kErrNoData:
            return "no data stream";
        case kErrEncrypted:
            return "encrypted file";
        case kErrUnsupported:
            return "unsupported compression";
        case kErrOutput:
            return "the destination file cannot be written";
        case kErrOverwritten:
            return "overwritten since deletion (written as found)";
        default:
            return "unknown error";
    }
}

// `error` starts as kErrNotNtfs, which covers a missing device, one under 512 bytes and a boot
// sector that does not parse. A failed sector read gives kErrOpen, and a failed MFT load passes on
// load_mft's code.
std::unique_ptr<volume_c> volume_c::open(std::unique_ptr<platform::Device> device, int* error) {
    *error = kErrNotNtfs;
    if (!device || device->size() < 512) return nullptr;
    uint8_t sector[512];
    if (device->read_at(0, sector, sizeof sector)) {
        *error = kErrOpen;
        return nullptr;
    }
    auto boot = parse_boot_sector(sector);
    if (!boot) return nullptr;
    std::unique_ptr<volume_c> v(new volume_c(std::move(device), *boot));
    *error = v->load_mft();
    if (*error != kOk) return nullptr;
    return v;
}

// Tries the MFT's cluster first, then the mirror's. It keeps the first record that fixes up,
// parses and has an unnamed non-resident $DATA starting at VCN 0.
int volume_c::load_mft() {
    const uint64_t cs = boot_.cluster_size;
    // $MFT's own record, or its copy in $MFTMirr when the original is damaged.
    loaded_record_s base;
    const attribute_s* data = nullptr;
    for (const int64_t lcn : {boot_.mft_lcn, boot_.mft_mirror_lcn}) {
        // A cluster number outside the volume is skipped rather than read.
        if (lcn < 0 || static_cast<uint64_t>(lcn) >= boot_.total_clusters) continue;
        const uint64_t at = static_cast<uint64_t>(lcn) * cs;
        base.bytes.assign(boot_.record_size, 0);
        if (device_->read_at(at, base.bytes.data(), base.bytes.size())) continue;
        if (apply_fixups(base.bytes) != record_status::ok ||
            !parse_record(base.bytes, &base.record))
            continue;
        data = find_attribute(base.record, kAttrData);
        if (data && data->non_resident && data->lowest_vcn == 0) break;
        data = nullptr;
    }
    if (!data) return kErrMft;
    const uint64_t data_size = data->data_size;
    if (!decode_runlist({base.bytes.data() + data->runs_offset, data->runs_length}, 0,
                        boot_.total_clusters, &mft_runs_))
        return kErrMft;
    // A very fragmented MFT continues its runlist in extension records, which lie in the
    // part of the MFT mapped so far.
    if (const attribute_s* list = find_attribute(base.record, kAttrAttributeList)) {
        std::vector<uint8_t> value;
        // Extension records are reached through the runs decoded so far, so those runs are
        // normalized before each lookup. Non-$DATA entries, named streams, record 0 and repeats
        // are skipped, and the loop stops past kMaxExtensionRecords.
        if (read_attribute_value(base, *list, kMaxAttributeListBytes, false, &value)) {
            bool gaps = false;
            normalize_runs(&mft_runs_, &gaps);
            std::set<uint64_t> seen{0};
            for (const auto& e : parse_attribute_list(value)) {
                const uint64_t id = e.reference & kRefRecordMask;
                if (e.type != kAttrData || e.name_length || seen.count(id)) continue;
                if (seen.size() > kMaxExtensionRecords) break;
                seen.insert(id);
                loaded_record_s ext;
                ext.bytes.resize(boot_.record_size);
                if (!read_runs(mft_runs_, id * boot_.record_size, ext.bytes.size(),
                               ext.bytes.data()))
                    continue;
                if (apply_fixups(ext.bytes) != record_status::ok ||
                    !parse_record(ext.bytes, &ext.record))
                    continue;
                for (const auto& a : ext.record.attributes) {
                    // Only extents above VCN 0 add runs; the VCN-0 extent was already decoded from
                    // the base record.
                    if (a.type != kAttrData || a.name_length || !a.non_resident ||
                        a.lowest_vcn <= 0)
                        continue;
                    std::vector<run_s> more;
                    if (decode_runlist({ext.bytes.data() + a.runs_offset, a.runs_length},
                                       a.lowest_vcn, boot_.total_clusters, &more))
                        mft_runs_.insert(mft_runs_.end(), more.begin(), more.end());
                }
                normalize_runs(&mft_runs_, &gaps);
            }
        }
    }
    bool gaps = false;
    // Overlapping extents make the MFT unusable, while gaps only become holes.
    if (!normalize_runs(&mft_runs_, &gaps)) return kErrMft;
    const uint64_t mapped = mapped_clusters(mft_runs_);
    // The record count is the smaller of what $DATA's size claims and what the runlist maps. With
    // 1024-byte records, 4096-byte clusters and 100 mapped clusters, at most 400 records are
    // walked.
    const uint64_t records = data_size / boot_.record_size;
    // Never walk past what the runlist maps: a corrupt data size cannot send us there.
    const uint64_t by_map =
        mapped > UINT64_MAX / cs ? UINT64_MAX / boot_.record_size : mapped * cs / boot_.record_size;
    records_ = std::min(records, by_map);
    // An MFT with no records is refused.
    if (records_ == 0) return kErrMft;
    return kOk;
}

// Copies `length` bytes from byte `offset` of the stream the runs describe, one run at a time.
// upper_bound finds the run holding the offset's VCN, so the runs must be sorted; holes read as
// zeros, and an offset outside every run fails the whole read.
bool volume_c::read_runs(const std::vector<run_s>& runs, uint64_t offset, size_t length,
                         uint8_t* out) {
    const uint64_t cs = boot_.cluster_size;
    while (length > 0) {
        const uint64_t vcn = offset / cs;
        if (vcn > static_cast<uint64_t>(INT64_MAX)) return false;
        auto it = std::upper_bound(runs.begin(), runs.end(), static_cast<int64_t>(vcn),
                                   [](int64_t v, const run_s& r) { return v < r.vcn; });
        if (it == runs.begin()) return false;
        --it;
        const uint64_t in_run = vcn - static_cast<uint64_t>(it->vcn);
        if (in_run >= it->length) return false;
        const uint64_t left_clusters = it->length - in_run;
        const uint64_t within = offset % cs;
        // Clusters left in this run, as bytes, capped so the product cannot overflow.
        const uint64_t want_clusters = (within + length + cs - 1) / cs;
        const uint64_t take_clusters = std::min(left_clusters, want_clusters);
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(take_clusters * cs - within, length));
        if (it->sparse()) {
            std::memset(out, 0, n);
        } else {
            // The device address is the run's LCN plus the clusters into the run, times the
            // cluster size, plus the offset within the cluster.
            const uint64_t at = (static_cast<uint64_t>(it->lcn) + in_run) * cs + within;
            if (device_->read_at(at, out, n)) return false;
        }
        out += n;
        offset += n;
        length -= n;
    }
    return true;
}

// Records lie back to back in the MFT stream, so record `first` starts at first times the record
// size.
bool volume_c::read_records(uint64_t first, size_t count, uint8_t* out) {
    return read_runs(mft_runs_, first * boot_.record_size, count * boot_.record_size, out);
}

// Ids at or beyond the count set by load_mft give kErrArgument. A failed read gives kErrRead; a
// bad signature, fixup or header gives kErrCorrupt.
int volume_c::load_record(uint64_t id, loaded_record_s* out) {
    if (id >= records_) return kErrArgument;
    out->id = id;
    out->bytes.resize(boot_.record_size);
    if (!read_records(id, 1, out->bytes.data())) return kErrRead;
    if (apply_fixups(out->bytes) != record_status::ok) return kErrCorrupt;
    if (!parse_record(out->bytes, &out->record)) return kErrCorrupt;
    return kOk;
}

// Resident values are copied straight from the record bytes. A non-resident value must be an
// attribute that starts at VCN 0, whose data size fits both `limit` and its own runlist; that
// runlist is decoded afresh and read.
bool volume_c::read_attribute_value(const loaded_record_s& rec, const attribute_s& a,
                                    uint64_t limit, bool slack, std::vector<uint8_t>* out) {
    if (!a.non_resident) {
        out->assign(
            rec.bytes.begin() + static_cast<std::ptrdiff_t>(a.value_offset),
            rec.bytes.begin() + static_cast<std::ptrdiff_t>(a.value_offset + a.value_length));
        return true;
    }
    if (a.lowest_vcn != 0 || a.data_size > limit) return false;
    std::vector<run_s> runs;
    if (!decode_runlist({rec.bytes.data() + a.runs_offset, a.runs_length}, 0, boot_.total_clusters,
                        &runs))
        return false;
    const uint64_t mapped = mapped_clusters(runs) * uint64_t{boot_.cluster_size};
    if (a.data_size > mapped) return false;
    // With `slack`, also the bytes between the data size and the allocated size: a driver
    // that shrinks an attribute list while deleting leaves the dropped entries there.
    uint64_t size = a.data_size;
    // With slack, the read runs to the smallest of the allocated size, the mapped bytes and the
    // limit, but never below the data size. For example, data 300, allocated 4096, mapped 4096 and
    // limit 64 KiB read 4096 bytes.
    if (slack) size = std::min({a.allocated_size, mapped, limit});
    if (size < a.data_size) size = a.data_size;
    out->resize(static_cast<size_t>(size));
    return read_runs(runs, 0, out->size(), out->data());
}

// The base record comes first in out->records, and each extension record the list names follows
// once, in list order. A missing or unreadable list, or extensions that fail to load, still return
// kOk with whatever was gathered.
int volume_c::load_file(uint64_t id, file_s* out) {
    out->records.clear();
    loaded_record_s base;
    if (int r = load_record(id, &base); r != kOk) return r;
    // An extension record holds attributes of another file; it is not a file itself.
    if (base.record.base_record() != 0) return kErrCorrupt;
    out->records.push_back(std::move(base));
    const loaded_record_s& b = out->records.front();
    const attribute_s* list = find_attribute(b.record, kAttrAttributeList);
    if (!list) return kOk;
    std::vector<uint8_t> value;
    // Entries past the list's size are only trusted for a deleted file, and each record
    // they name must still point back to this base record.
    if (!read_attribute_value(b, *list, kMaxAttributeListBytes, !b.record.in_use(), &value))
        return kOk;
    // Seeding `seen` with the base id skips entries that name the base itself; the size check
    // stops a list that names too many records.
    std::set<uint64_t> seen{id};
    for (const auto& e : parse_attribute_list(value)) {
        const uint64_t ext_id = e.reference & kRefRecordMask;
        if (seen.count(ext_id)) continue;
        if (seen.size() > kMaxExtensionRecords) break;
        seen.insert(ext_id);
        loaded_record_s ext;
        if (load_record(ext_id, &ext) != kOk) continue;
        // Reused since: the record now belongs to another file.
        if (ext.record.base_record() != id) continue;
        out->records.push_back(std::move(ext));
    }
    return kOk;
}

// Gathers every unnamed $DATA across the file's records. A resident value is written as is when
// there is no VCN-0 extent. Otherwise all decodable extents are merged into one runlist and copied
// using the sizes, flags and compression unit of the VCN-0 extent.
int volume_c::recover_data(const file_s& file, const QString& path) {
    const uint64_t cs = boot_.cluster_size;
    // The unnamed $DATA: one resident attribute, or non-resident extents in any records.
    const loaded_record_s* resident_rec = nullptr;
    const attribute_s* resident = nullptr;
    const attribute_s* first = nullptr;
    std::vector<run_s> runs;
    bool encrypted = false;
    bool corrupt = false;
    for (const auto& rec : file.records) {
        for (const auto& a : rec.record.attributes) {
            if (a.type == kAttrStandardInformation) {
                if (auto si = parse_standard_information(rec.bytes, a))
                    encrypted |= (si->file_attributes & kFileAttrEncrypted) != 0;
            }
            if (a.type != kAttrData || a.name_length != 0) continue;
            encrypted |= (a.flags & kAttrFlagEncrypted) != 0;
            if (!a.non_resident) {
                if (!resident) {
                    resident = &a;
                    resident_rec = &rec;
                }
                continue;
            }
            if (a.lowest_vcn == 0 && !first) first = &a;
            std::vector<run_s> extent;
            if (decode_runlist({rec.bytes.data() + a.runs_offset, a.runs_length}, a.lowest_vcn,
                               boot_.total_clusters, &extent))
                runs.insert(runs.end(), extent.begin(), extent.end());
            else
                corrupt = true;  // a damaged extent: its clusters read as zeros below
        }
    }
    // Encryption flagged by $STANDARD_INFORMATION or by any $DATA attribute stops the copy before
    // the destination is created.
    if (encrypted) return kErrEncrypted;
    // Extents without one at VCN 0 have no sizes to copy with, so they count as no data.
    if (!resident && !first) return kErrNoData;

    output_error_.clear();
    output_file out(path, &output_error_);
    if (resident && !first) {
        if (!out.open()) return kErrOutput;
        const uint8_t* v = resident_rec->bytes.data() + resident->value_offset;
        // An empty resident value yields an empty file, with no write.
        if (resident->value_length && !out.write(0, v, resident->value_length)) return kErrOutput;
        return out.finish(resident->value_length) ? kOk : kErrOutput;
    }

    bool gaps = false;
    if (!normalize_runs(&runs, &gaps)) return kErrCorrupt;
    // Extents that failed to decode leave gaps, so the file is still written but the result is
    // kErrCorrupt.
    gaps |= corrupt;
    const uint64_t size = first->data_size;
    // Bytes past the initialized size are zeros: they are left as holes or zeroed rather than
    // copied.
    const uint64_t initialized = std::min(first->initialized_size, size);
    const uint64_t mapped = mapped_clusters(runs);
    // A claimed size beyond what the runlist maps is damage, not data: refuse it rather
    // than invent (or allocate) that much.
    if (mapped > (UINT64_MAX / cs) || size > mapped * cs) return kErrCorrupt;
    const bool compressed = (first->flags & kAttrFlagCompressed) && first->compression_unit != 0;
    if (compressed && first->compression_unit > kMaxCompressionUnit) return kErrUnsupported;
    if (!out.open()) return kErrOutput;

    bool read_failed = false;
    // Reads through the runs; on a failed read retries sector by sector and leaves zeros
    // where the device gives nothing.
    auto read_tolerant = [&](uint64_t offset, size_t length, uint8_t* buf) {
        if (read_runs(runs, offset, length, buf)) return;
        // The retry step is at least 512 bytes. Each failed step is zeroed and turns the result
        // into kErrRead, but the copy goes on.
        const size_t step = std::max<uint32_t>(512, device_->sector_size());
        for (size_t done = 0; done < length; done += step) {
            const size_t n = std::min(step, length - done);
            if (!read_runs(runs, offset + done, n, buf + done)) {
                std::memset(buf + done, 0, n);
                read_failed = true;
            }
        }
    };

    std::vector<uint8_t> buf;
    if (!compressed) {
        buf.resize(kCopyPiece);
        for (const run_s& r : runs) {
            const uint64_t start = static_cast<uint64_t>(r.vcn) * cs;
            // The runs are sorted, so the first run starting at or past the size ends the copy.
            if (start >= size) break;
            const uint64_t end = std::min<uint64_t>(size, start + r.length * cs);
            if (r.sparse() || start >= initialized) continue;  // zeros: left as a hole
            for (uint64_t pos = start; pos < end && pos < initialized; pos += kCopyPiece) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, end - pos));
                read_tolerant(pos, n, buf.data());
                // Zeroes the part of a piece past the initialized size; for example, pos 0, n 8192
                // and initialized 5000 zero bytes 5000 to 8191.
                if (pos + n > initialized)
                    std::memset(buf.data() + (initialized - pos), 0, pos + n - initialized);
                if (!out.write(pos, buf.data(), n)) return kErrOutput;
            }
        }
    } else {
        // A unit is 2^compression_unit clusters; unit 4 with 4096-byte clusters gives 65536-byte
        // units, each written at its own file offset.
        const uint64_t unit_clusters = uint64_t{1} << first->compression_unit;
        const size_t unit_bytes = static_cast<size_t>(unit_clusters * cs);
        std::vector<uint8_t> plain(unit_bytes);
        buf.resize(unit_bytes);
        size_t first_run = 0;  // units go forward, and so do the runs they overlap
        for (uint64_t pos = 0; pos < size && pos < initialized; pos += unit_bytes) {
            const uint64_t vcn = pos / cs;
            while (first_run < runs.size() &&
                   static_cast<uint64_t>(runs[first_run].vcn) + runs[first_run].length <= vcn)
                ++first_run;
            // Count the clusters of this unit that hold data.
            uint64_t allocated = 0;
            // Counts the non-hole clusters among the runs that overlap [vcn, vcn + unit_clusters).
            for (size_t i = first_run; i < runs.size(); ++i) {
                const run_s& r = runs[i];
                const uint64_t rs = static_cast<uint64_t>(r.vcn), re = rs + r.length;
                if (rs >= vcn + unit_clusters) break;
                const uint64_t lo = std::max(rs, vcn), hi = std::min(re, vcn + unit_clusters);
                if (lo < hi && !r.sparse()) allocated += hi - lo;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(unit_bytes, size - pos));
            // A unit made only of holes reads as zeros and is left as a hole in the output.
            if (allocated == 0) continue;  // a hole
            // Only the mapped part of the last unit is read, so the read never goes past the
            // runlist's end.
            const uint64_t unit_mapped = std::min<uint64_t>(unit_clusters, mapped - vcn);
            const size_t readable = static_cast<size_t>(unit_mapped * cs);
            std::fill(buf.begin(), buf.end(), uint8_t{0});
            read_tolerant(pos, readable, buf.data());
            const uint8_t* data = buf.data();
            // A unit with every cluster allocated is stored and written as read. Fewer allocated
            // clusters mean LZNT1 data followed by holes. A failed decompression still writes what
            // it produced and marks the result corrupt.
            if (allocated < unit_clusters) {
                std::fill(plain.begin(), plain.end(), uint8_t{0});
                if (lznt1_decompress({buf.data(), readable}, plain) < 0) corrupt = true;
                data = plain.data();
            }
            // n trims the final unit to the file size.
            if (!out.write(pos, data, n)) return kErrOutput;
        }
    }
    // Results rank in this order: output failure, read failure, a deleted file whose clusters the
    // bitmap shows in use, then damage or gaps.
    if (!out.finish(size)) return kErrOutput;
    if (read_failed) return kErrRead;
    if (!file.base().in_use() && clusters_in_use(runs, size)) return kErrOverwritten;
    if (corrupt || gaps) return kErrCorrupt;
    return kOk;
}

// Reads $Bitmap once; leaves bitmap_ empty when it cannot be read.
void volume_c::load_bitmap() {
    // The flag is set before the read, so a failed load is not retried.
    if (bitmap_loaded_) return;
    bitmap_loaded_ = true;
    file_s bitmap_file;
    if (load_file(kBitmapRecord, &bitmap_file) != kOk) return;
    for (const auto& rec : bitmap_file.records) {
        for (const auto& a : rec.record.attributes) {
            if (a.type != kAttrData || a.name_length || !a.non_resident || a.lowest_vcn) continue;
            // One bit per cluster, rounded up to whole bytes; 1000001 clusters need 125001 bytes.
            const uint64_t want = (boot_.total_clusters + 7) / 8;
            if (want > kMaxBitmapBytes || a.data_size < want) continue;
            std::vector<run_s> bitmap_runs;
            if (!decode_runlist({rec.bytes.data() + a.runs_offset, a.runs_length}, 0,
                                boot_.total_clusters, &bitmap_runs))
                continue;
            std::vector<uint8_t> bits(static_cast<size_t>(want));
            // A later matching attribute replaces the bits read from an earlier one.
            if (read_runs(bitmap_runs, 0, bits.size(), bits.data())) bitmap_ = std::move(bits);
        }
    }
}

// Counts set bits a byte at a time over whole bytes and bit by bit over the last partial byte, so
// padding bits past the cluster count are ignored. Returns null when there is no bitmap.
std::optional<uint64_t> volume_c::free_bytes() {
    load_bitmap();
    if (bitmap_.empty()) return std::nullopt;
    uint64_t used = 0;
    const uint64_t whole = boot_.total_clusters / 8;
    for (uint64_t i = 0; i < whole && i < bitmap_.size(); ++i) used += std::popcount(bitmap_[i]);
    for (uint64_t lcn = whole * 8; lcn < boot_.total_clusters; ++lcn)
        used += lcn / 8 < bitmap_.size() && (bitmap_[lcn / 8] >> (lcn % 8) & 1);
    // `used` is capped at the cluster count before the subtraction.
    return (boot_.total_clusters - std::min(used, boot_.total_clusters)) * boot_.cluster_size;
}

// True when any cluster backing the first ceil(size / cluster size) VCNs is marked in the bitmap.
// Holes are skipped, and without a bitmap the answer is false. The runs must be sorted for the
// early break to be right.
bool volume_c::clusters_in_use(const std::vector<run_s>& runs, uint64_t size) {
    load_bitmap();
    if (bitmap_.empty()) return false;
    const uint64_t cs = boot_.cluster_size;
    const uint64_t used_clusters = (size + cs - 1) / cs;
    for (const run_s& r : runs) {
        if (r.sparse()) continue;
        if (static_cast<uint64_t>(r.vcn) >= used_clusters) break;
        const uint64_t n =
            std::min<uint64_t>(r.length, used_clusters - static_cast<uint64_t>(r.vcn));
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t lcn = static_cast<uint64_t>(r.lcn) + k;
            if (lcn / 8 < bitmap_.size() && (bitmap_[lcn / 8] >> (lcn % 8) & 1)) return true;
        }
    }
    return false;
}

// A name is taken when none is held yet, or when a non-DOS name replaces a DOS-only one. A DOS
// name never replaces anything, and a second non-DOS name does not replace the first.
void take_file_name(const file_name_s& fn, summary_s* s) {
    const bool dos = fn.name_space == kNamespaceDos;
    if (s->have_name && (dos || !s->name_is_dos)) return;
    s->have_name = true;
    s->name_is_dos = dos;
    s->parent = fn.parent_reference & kRefRecordMask;
    // The sequence number is the reference's top 16 bits; the record number is its bits under
    // kRefRecordMask.
    s->parent_sequence = static_cast<uint16_t>(fn.parent_reference >> 48);
    s->name_created = fn.created;
    s->name_modified = fn.modified;
    s->name_size = fn.real_size;
    // Copies at most 259 units and terminates at index n, so s->name must hold 260 units.
    const size_t n = std::min<size_t>(fn.name_length, 259);
    const ondisk::bytes_view name(fn.name, 2u * fn.name_length);
    for (size_t i = 0; i < n; ++i) s->name[i] = static_cast<char16_t>(ondisk::le16(name, 2 * i));
    s->name[n] = 0;
}

// Folds one record's attributes into s without clearing it, so calls over a base and its extension
// records accumulate. A later $STANDARD_INFORMATION or size overwrites an earlier one, while names
// follow take_file_name's preference.
void summarize(std::span<const uint8_t> bytes, const record_s& record, summary_s* s) {
    for (const auto& a : record.attributes) {
        switch (a.type) {
            case kAttrStandardInformation:
                if (auto si = parse_standard_information(bytes, a)) {
                    s->have_standard_info = true;
                    s->created = si->created;
                    s->modified = si->modified;
                }
                break;
            case kAttrAttributeList:
                s->has_attribute_list = true;
                break;
            case kAttrFileName:
                if (auto fn = parse_file_name(bytes, a)) take_file_name(*fn, s);
                break;
            case kAttrData:
                if (a.name_length != 0) break;
                if (!a.non_resident) {
                    s->have_size = true;
                    s->size = a.value_length;
                } else if (a.lowest_vcn == 0) {
                    s->have_size = true;
                    s->size = a.data_size;
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace ntfs
