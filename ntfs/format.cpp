/*
 * Decodes NTFS on-disk structures from byte spans: the boot sector into volume geometry, MFT
 * records after their update-sequence fixups, resident $FILE_NAME, $STANDARD_INFORMATION and
 * attribute-list values, and runlists into VCN/LCN runs. A record buffer goes through apply_fixups
 * before parse_record; the attribute_s entries it yields hold offsets into that same buffer, which
 * parse_file_name and parse_standard_information then read. Each read is checked with fits first;
 * malformed input ends in nullopt, false, a status or a shortened result.
 */
#include "ntfs/format.h"

#include <limits>

namespace ntfs {

namespace {

namespace rec = ondisk::mft_record;
namespace attr = ondisk::attr_header;
namespace res = ondisk::resident_attr;
namespace nonres = ondisk::nonresident_attr;
namespace fname = ondisk::file_name;
namespace si = ondisk::standard_information;
namespace list = ondisk::attr_list_entry;
using ondisk::bytes_view;
using ondisk::get;

// Reads the low `bytes` bytes of v as a two's-complement number. E.g. bytes 1, v 0xF0: bits 8,
// sign bit 0x80 is set, the upper 56 bits are filled and the result is -16. Zero or eight or more
// bytes return v unchanged.
int64_t sign_extend(uint64_t v, unsigned bytes) {
    if (bytes == 0 || bytes >= 8) return static_cast<int64_t>(v);
    const unsigned bits = bytes * 8;
    const uint64_t sign = uint64_t{1} << (bits - 1);
    if (v & sign) v |= ~((uint64_t{1} << bits) - 1);
    return static_cast<int64_t>(v);
}

}  // namespace

// FILETIME counts 100 ns ticks since 1601: dividing by 10^7 gives seconds, then the 1601-1970 gap
// is subtracted, e.g. 116444736000000000 gives 0. A zero FILETIME stays 0 instead of a date in
// 1601.
int64_t filetime_to_unix(uint64_t filetime) {
    if (filetime == 0) return 0;
    constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
    return static_cast<int64_t>(filetime / 10000000u) - kEpochDelta;
}

std::optional<boot_sector_s> parse_boot_sector(std::span<const uint8_t> s,
                                               ondisk::ntfs_geometry_error* why) {
    // Two stages: a sector that does not parse as NTFS reports not_ntfs; otherwise `why` receives
    // the geometry check's code, written on success too.
    const auto fields = ondisk::parse_ntfs_boot_sector(s);
    if (!fields) {
        if (why) *why = ondisk::ntfs_geometry_error::not_ntfs;
        return std::nullopt;
    }
    const auto layout = ondisk::ntfs_geometry(*fields);
    if (why) *why = layout.error;
    if (!layout.ok()) return std::nullopt;
    const ondisk::ntfs_geometry_s& g = layout.geometry;
    boot_sector_s b;
    b.bytes_per_sector = g.bytes_per_sector;
    b.cluster_size = g.cluster_bytes;
    b.total_sectors = g.total_sectors;
    b.total_clusters = g.total_clusters;
    b.mft_lcn = static_cast<int64_t>(g.mft_lcn);  // below total_clusters and 2^63
    b.mft_mirror_lcn = static_cast<int64_t>(g.mft_mirror_lcn);
    b.record_size = g.record_bytes;
    return b;
}

// Each 512-byte stride of the record ends in a copy of the check word usa[0..1]; once it matches,
// the saved original word is put back. E.g. a 1024-byte record needs usa_count 3: the check word
// plus saved words for the tails at 510 and 1022. A mismatch returns bad_fixup with earlier
// strides already restored, since the record is changed in place.
record_status apply_fixups(std::span<uint8_t> r) {
    if (r.size() < rec::header_bytes || !ondisk::starts_with(r, rec::magic, rec::kMagic))
        return record_status::not_a_record;
    // The array must start at an even offset of 8 or more, fit in the record, and its count must
    // cover the record exactly: (usa_count - 1) strides equal r.size().
    const size_t usa_offset = get(r, rec::usa_offset);
    const size_t usa_count = get(r, rec::usa_count);
    // One check value, then one saved word per protected 512-byte stride.
    if (usa_count < 2 || (usa_count - 1) * kFixupStride != r.size() || (usa_offset & 1) ||
        usa_offset < 8 || !fits(r.size(), usa_offset, 2 * usa_count))
        return record_status::bad_fixup;
    const uint8_t* usa = r.data() + usa_offset;
    for (size_t i = 1; i < usa_count; ++i) {
        uint8_t* tail = r.data() + i * kFixupStride - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1]) return record_status::bad_fixup;
        tail[0] = usa[2 * i];
        tail[1] = usa[2 * i + 1];
    }
    return record_status::ok;
}

// Fills out with the header fields and one attribute_s per attribute, stepping by each attribute's
// length until the end marker. Any header that overruns the used bytes returns false, leaving the
// attributes parsed before it in out. bytes_in_use is clamped to the buffer, so a larger claim
// only shortens the walk.
bool parse_record(std::span<const uint8_t> r, record_s* out) {
    out->attributes.clear();
    if (r.size() < rec::header_bytes) return false;
    out->sequence = get(r, rec::sequence);
    out->flags = get(r, rec::flags);
    out->base_reference = get(r, rec::base_reference);
    size_t used = get(r, rec::bytes_in_use);
    if (used > r.size()) used = r.size();
    size_t offset = get(r, rec::first_attribute);
    if (offset < rec::header_bytes || offset >= used) return false;
    const bytes_view in_use = r.first(used);
    // Each attribute is at least attr::bytes long, so the walk ends within the record.
    while (fits(used, offset, attr::type.size)) {
        const uint32_t type = ondisk::le32(in_use, offset + attr::type.offset);
        // The end marker needs only the four type bytes, so it may sit in the last four used
        // bytes.
        if (type == kAttrEnd) return true;
        if (!fits(used, offset, attr::bytes)) return false;
        const uint32_t length = ondisk::le32(in_use, offset + attr::length.offset);
        if (length < attr::bytes || !fits(used, offset, length)) return false;
        const bytes_view a = in_use.subspan(offset, length);
        attribute_s at;
        at.type = type;
        at.non_resident = get(a, attr::non_resident) != 0;
        at.name_length = get(a, attr::name_length);
        // Name and value offsets are stored relative to the record start, so later readers index r
        // directly.
        at.name_offset = offset + get(a, attr::name_offset);
        at.flags = get(a, attr::flags);
        at.id = get(a, attr::instance);
        // The name must lie inside this attribute, not merely inside the record; the resident
        // value is held to the same bound below.
        if (at.name_length && !fits(offset + length, at.name_offset, 2u * at.name_length))
            return false;
        if (!at.non_resident) {
            if (length < res::bytes) return false;
            at.value_length = get(a, res::value_length);
            at.value_offset = offset + get(a, res::value_offset);
            if (!fits(offset + length, at.value_offset, at.value_length)) return false;
        } else {
            if (length < nonres::bytes) return false;
            at.lowest_vcn = static_cast<int64_t>(get(a, nonres::lowest_vcn));
            at.highest_vcn = static_cast<int64_t>(get(a, nonres::highest_vcn));
            const size_t runs = get(a, nonres::mapping_pairs_offset);
            at.compression_unit = get(a, nonres::compression_unit);
            at.allocated_size = get(a, nonres::allocated_size);
            at.data_size = get(a, nonres::data_size);
            at.initialized_size = get(a, nonres::initialized_size);
            // The runlist is everything from mapping_pairs_offset to the attribute's end;
            // decode_runlist stops earlier at its zero terminator.
            if (runs > length) return false;
            at.runs_offset = offset + runs;
            at.runs_length = length - runs;
        }
        out->attributes.push_back(at);
        offset += length;
    }
    // Ran out of used bytes without an end marker: keep what was parsed.
    return true;
}

// Reads a resident $FILE_NAME value through offsets into r; f.name points into r, so r must
// outlive the result. The name is name_length UTF-16 units and must fit within the value.
std::optional<file_name_s> parse_file_name(std::span<const uint8_t> r, const attribute_s& a) {
    if (a.type != kAttrFileName || a.non_resident || a.value_length < fname::min_bytes ||
        !fits(r.size(), a.value_offset, a.value_length))
        return std::nullopt;
    const bytes_view v = r.subspan(a.value_offset, a.value_length);
    file_name_s f;
    f.parent_reference = get(v, fname::parent_reference);
    f.created = filetime_to_unix(get(v, fname::created));
    f.modified = filetime_to_unix(get(v, fname::modified));
    f.real_size = get(v, fname::real_size);
    f.file_attributes = get(v, fname::file_attributes);
    f.name_length = get(v, fname::name_length);
    f.name_space = get(v, fname::name_space);
    if (fname::name + 2u * f.name_length > a.value_length) return std::nullopt;
    f.name = v.data() + fname::name;
    return f;
}

// Looks for a $FILE_NAME value without following the attribute chain: probes each 8-byte aligned
// offset for a resident header whose value starts right after it, and returns the first whose name
// exactly fills the value, uses a known namespace, has a parent record number below record_count
// and holds no NUL or slash. The type field is never read. E.g. first_attribute 0x3A starts the
// probe at 0x40.
std::optional<file_name_s> find_wiped_file_name(std::span<const uint8_t> r, uint64_t record_count) {
    if (r.size() < rec::header_bytes) return std::nullopt;
    size_t start = get(r, rec::first_attribute);
    // A first-attribute offset inside the header is raised to the header size, so the header
    // itself is never probed.
    if (start < rec::header_bytes) start = rec::header_bytes;
    for (size_t o = (start + 7) & ~size_t{7}; fits(r.size(), o, res::bytes + fname::min_bytes); o += 8) {
        const bytes_view h = r.subspan(o, res::bytes);
        const uint32_t value_length = get(h, res::value_length);
        if (get(h, res::value_offset) != res::bytes || get(h, attr::non_resident) != 0 ||
            value_length < fname::min_bytes || !fits(r.size(), o + res::bytes, value_length))
            continue;
        attribute_s a;
        a.type = kAttrFileName;
        a.value_offset = o + res::bytes;
        a.value_length = value_length;
        auto fn = parse_file_name(r, a);
        if (!fn || fn->name_length == 0 || fn->name_space > kNamespaceWin32AndDos ||
            fname::name + 2u * fn->name_length != value_length ||
            (fn->parent_reference & kRefRecordMask) >= record_count)
            continue;
        // A plausible name: no NUL units and no path separators.
        const bytes_view name(fn->name, 2u * fn->name_length);
        bool ok = true;
        for (size_t i = 0; i < fn->name_length && ok; ++i) {
            const uint16_t c = ondisk::le16(name, 2 * i);
            ok = c != 0 && c != u'/' && c != u'\\';
        }
        if (ok) return fn;
    }
    return std::nullopt;
}

std::optional<standard_information_s> parse_standard_information(std::span<const uint8_t> r,
                                                                 const attribute_s& a) {
    // Only the two times and the file attributes are taken; the value must be resident and at
    // least si::min_bytes long.
    if (a.type != kAttrStandardInformation || a.non_resident || a.value_length < si::min_bytes ||
        !fits(r.size(), a.value_offset, a.value_length))
        return std::nullopt;
    const bytes_view v = r.subspan(a.value_offset, a.value_length);
    standard_information_s s;
    s.created = filetime_to_unix(get(v, si::created));
    s.modified = filetime_to_unix(get(v, si::modified));
    s.file_attributes = get(v, si::file_attributes);
    return s;
}

// A too-short or overrunning entry length stops the walk, so a damaged list yields the entries
// before the damage instead of failing.
std::vector<list_entry_s> parse_attribute_list(std::span<const uint8_t> v) {
    std::vector<list_entry_s> out;
    size_t offset = 0;
    // Entries are at least list::min_bytes long, so the walk ends within the value.
    while (fits(v.size(), offset, list::min_bytes)) {
        const size_t length = ondisk::le16(v, offset + list::length.offset);
        if (length < list::min_bytes || !fits(v.size(), offset, length)) break;
        const bytes_view e = v.subspan(offset, length);
        list_entry_s entry;
        entry.type = get(e, list::type);
        entry.name_length = get(e, list::name_length);
        entry.lowest_vcn = static_cast<int64_t>(get(e, list::lowest_vcn));
        entry.reference = get(e, list::reference);
        entry.id = get(e, list::instance);
        out.push_back(entry);
        offset += length;
    }
    return out;
}

// Each pair starts with a header byte: the low nibble gives the byte count of the run length, the
// high nibble that of a signed LCN delta from the previous run; no delta bytes mark a sparse run
// (lcn -1). Runs are appended to out, which is not cleared, and stay there when a later pair
// fails. E.g. 21 18 34 56 00: length 0x18 clusters, delta 0x5634, so vcn 0 maps to lcn 22068, then
// 00 ends the list.
bool decode_runlist(std::span<const uint8_t> p, int64_t first_vcn, uint64_t total_clusters,
                    std::vector<run_s>* out) {
    if (first_vcn < 0) return false;
    int64_t vcn = first_vcn;
    int64_t lcn = 0;
    size_t i = 0;
    while (i < p.size()) {
        const uint8_t header = p[i];
        if (header == 0) return true;
        const unsigned len_bytes = header & 0x0F;
        const unsigned off_bytes = header >> 4;
        if (len_bytes == 0 || len_bytes > 8 || off_bytes > 8) return false;
        if (!fits(p.size(), i + 1, len_bytes + off_bytes)) return false;
        const uint64_t length = ondisk::le_var(p, i + 1, len_bytes);
        // Lengths are sign-extended too, so a length byte 0x80 reads as -128 and is rejected.
        const int64_t signed_length = sign_extend(length, len_bytes);
        if (signed_length <= 0) return false;
        // vcn plus the run length must stay within int64.
        if (static_cast<uint64_t>(signed_length) >
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - vcn))
            return false;
        run_s run;
        run.vcn = vcn;
        run.length = static_cast<uint64_t>(signed_length);
        if (off_bytes == 0) {
            run.lcn = -1;
        } else {
            const uint64_t raw = ondisk::le_var(p, i + 1 + len_bytes, off_bytes);
            const int64_t delta = sign_extend(raw, off_bytes);
            // Both stay far inside int64 once checked against the volume below.
            if ((delta > 0 && lcn > std::numeric_limits<int64_t>::max() - delta) ||
                (delta < 0 && lcn < std::numeric_limits<int64_t>::min() - delta))
                return false;
            lcn += delta;
            // The run must start and end on the volume: lcn below total_clusters and lcn + length
            // at most total_clusters, written without the addition.
            if (lcn < 0 || static_cast<uint64_t>(lcn) >= total_clusters ||
                run.length > total_clusters - static_cast<uint64_t>(lcn))
                return false;
            run.lcn = lcn;
        }
        out->push_back(run);
        // The next run's VCN follows directly, so VCNs stay contiguous from first_vcn.
        vcn += signed_length;
        i += 1 + len_bytes + off_bytes;
    }
    // Mapping pairs that fill the attribute without a terminator are still usable.
    return true;
}

}  // namespace ntfs
