#include "ntfs/format.h"

#include <cstring>
#include <limits>

namespace ntfs {

namespace {

// Record header (NTFS 3.x).
constexpr size_t kRecUsaOffset = 0x04;
constexpr size_t kRecUsaCount = 0x06;
constexpr size_t kRecSequence = 0x10;
constexpr size_t kRecFirstAttribute = 0x14;
constexpr size_t kRecFlags = 0x16;
constexpr size_t kRecBytesInUse = 0x18;
constexpr size_t kRecBaseReference = 0x20;
constexpr size_t kRecHeaderMin = 0x28;

// Attribute header.
constexpr size_t kAttrHeaderMin = 0x10;
constexpr size_t kResidentHeader = 0x18;
constexpr size_t kNonResidentHeader = 0x40;

// Sanity bounds for the boot sector.
constexpr uint32_t kMaxClusterSize = 2u * 1024 * 1024;
constexpr uint32_t kMinRecordSize = 512;
constexpr uint32_t kMaxRecordSize = 64u * 1024;

bool power_of_two(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

int64_t sign_extend(uint64_t v, unsigned bytes) {
    if (bytes == 0 || bytes >= 8) return static_cast<int64_t>(v);
    const unsigned bits = bytes * 8;
    const uint64_t sign = uint64_t{1} << (bits - 1);
    if (v & sign) v |= ~((uint64_t{1} << bits) - 1);
    return static_cast<int64_t>(v);
}

}  // namespace

int64_t filetime_to_unix(uint64_t filetime) {
    if (filetime == 0) return 0;
    constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
    return static_cast<int64_t>(filetime / 10000000u) - kEpochDelta;
}

std::optional<boot_sector_s> parse_boot_sector(std::span<const uint8_t> s) {
    if (s.size() < 512) return std::nullopt;
    if (std::memcmp(s.data() + 3, "NTFS    ", 8) != 0) return std::nullopt;
    boot_sector_s b;
    b.bytes_per_sector = get16(s.data() + 0x0B);
    if (!power_of_two(b.bytes_per_sector) || b.bytes_per_sector < 256 || b.bytes_per_sector > 4096)
        return std::nullopt;
    // Above 0x80 the byte is a negative power of two (clusters above 64 KiB).
    const uint8_t spc = s[0x0D];
    uint64_t sectors_per_cluster = spc;
    if (spc > 0x80) {
        const unsigned shift = 256u - spc;
        if (shift > 20) return std::nullopt;
        sectors_per_cluster = uint64_t{1} << shift;
    }
    if (!power_of_two(sectors_per_cluster)) return std::nullopt;
    const uint64_t cluster = sectors_per_cluster * b.bytes_per_sector;
    if (cluster > kMaxClusterSize) return std::nullopt;
    b.cluster_size = static_cast<uint32_t>(cluster);
    b.total_sectors = get64(s.data() + 0x28);
    b.total_clusters = b.total_sectors / sectors_per_cluster;
    b.mft_lcn = static_cast<int64_t>(get64(s.data() + 0x30));
    b.mft_mirror_lcn = static_cast<int64_t>(get64(s.data() + 0x38));
    if (b.total_clusters == 0 || b.mft_lcn < 0 ||
        static_cast<uint64_t>(b.mft_lcn) >= b.total_clusters)
        return std::nullopt;
    // Positive: clusters per record; negative: the record is 2^-n bytes.
    const int8_t per_record = static_cast<int8_t>(s[0x40]);
    uint64_t record = 0;
    if (per_record > 0) {
        record = uint64_t{static_cast<uint8_t>(per_record)} * b.cluster_size;
    } else {
        const int shift = -int{per_record};
        if (shift >= 31) return std::nullopt;
        record = uint64_t{1} << shift;
    }
    if (!power_of_two(record) || record < kMinRecordSize || record > kMaxRecordSize)
        return std::nullopt;
    b.record_size = static_cast<uint32_t>(record);
    return b;
}

record_status apply_fixups(std::span<uint8_t> r) {
    if (r.size() < kRecHeaderMin || std::memcmp(r.data(), "FILE", 4) != 0)
        return record_status::not_a_record;
    const size_t usa_offset = get16(r.data() + kRecUsaOffset);
    const size_t usa_count = get16(r.data() + kRecUsaCount);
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

bool parse_record(std::span<const uint8_t> r, record_s* out) {
    out->attributes.clear();
    if (r.size() < kRecHeaderMin) return false;
    out->sequence = get16(r.data() + kRecSequence);
    out->flags = get16(r.data() + kRecFlags);
    out->base_reference = get64(r.data() + kRecBaseReference);
    size_t used = get32(r.data() + kRecBytesInUse);
    if (used > r.size()) used = r.size();
    size_t offset = get16(r.data() + kRecFirstAttribute);
    if (offset < kRecHeaderMin || offset >= used) return false;
    // Each attribute is at least kAttrHeaderMin long, so the walk ends within the record.
    while (fits(used, offset, 4)) {
        const uint8_t* a = r.data() + offset;
        const uint32_t type = get32(a);
        if (type == kAttrEnd) return true;
        if (!fits(used, offset, kAttrHeaderMin)) return false;
        const uint32_t length = get32(a + 4);
        if (length < kAttrHeaderMin || !fits(used, offset, length)) return false;
        attribute_s at;
        at.type = type;
        at.non_resident = a[8] != 0;
        at.name_length = a[9];
        at.name_offset = offset + get16(a + 10);
        at.flags = get16(a + 12);
        at.id = get16(a + 14);
        if (at.name_length && !fits(offset + length, at.name_offset, 2u * at.name_length))
            return false;
        if (!at.non_resident) {
            if (length < kResidentHeader) return false;
            at.value_length = get32(a + 0x10);
            at.value_offset = offset + get16(a + 0x14);
            if (!fits(offset + length, at.value_offset, at.value_length)) return false;
        } else {
            if (length < kNonResidentHeader) return false;
            at.lowest_vcn = static_cast<int64_t>(get64(a + 0x10));
            at.highest_vcn = static_cast<int64_t>(get64(a + 0x18));
            const size_t runs = get16(a + 0x20);
            at.compression_unit = a[0x22];
            at.allocated_size = get64(a + 0x28);
            at.data_size = get64(a + 0x30);
            at.initialized_size = get64(a + 0x38);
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

std::optional<file_name_s> parse_file_name(std::span<const uint8_t> r, const attribute_s& a) {
    if (a.type != kAttrFileName || a.non_resident || a.value_length < 0x42) return std::nullopt;
    const uint8_t* v = r.data() + a.value_offset;
    file_name_s f;
    f.parent_reference = get64(v);
    f.created = filetime_to_unix(get64(v + 0x08));
    f.modified = filetime_to_unix(get64(v + 0x10));
    f.real_size = get64(v + 0x30);
    f.file_attributes = get32(v + 0x38);
    f.name_length = v[0x40];
    f.name_space = v[0x41];
    if (0x42u + 2u * f.name_length > a.value_length) return std::nullopt;
    f.name = v + 0x42;
    return f;
}

std::optional<file_name_s> find_wiped_file_name(std::span<const uint8_t> r, uint64_t record_count) {
    if (r.size() < kRecHeaderMin) return std::nullopt;
    size_t start = get16(r.data() + kRecFirstAttribute);
    if (start < kRecHeaderMin) start = kRecHeaderMin;
    for (size_t o = (start + 7) & ~size_t{7}; fits(r.size(), o, kResidentHeader + 0x42); o += 8) {
        const uint8_t* h = r.data() + o;
        const uint32_t value_length = get32(h + 0x10);
        if (get16(h + 0x14) != kResidentHeader || h[8] != 0 || value_length < 0x42 ||
            !fits(r.size(), o + kResidentHeader, value_length))
            continue;
        attribute_s a;
        a.type = kAttrFileName;
        a.value_offset = o + kResidentHeader;
        a.value_length = value_length;
        auto fn = parse_file_name(r, a);
        if (!fn || fn->name_length == 0 || fn->name_space > kNamespaceWin32AndDos ||
            0x42u + 2u * fn->name_length != value_length ||
            (fn->parent_reference & kRefRecordMask) >= record_count)
            continue;
        // A plausible name: no NUL units and no path separators.
        bool ok = true;
        for (size_t i = 0; i < fn->name_length && ok; ++i) {
            const uint16_t c = get16(fn->name + 2 * i);
            ok = c != 0 && c != u'/' && c != u'\\';
        }
        if (ok) return fn;
    }
    return std::nullopt;
}

std::optional<standard_information_s> parse_standard_information(std::span<const uint8_t> r,
                                                                 const attribute_s& a) {
    if (a.type != kAttrStandardInformation || a.non_resident || a.value_length < 0x24)
        return std::nullopt;
    const uint8_t* v = r.data() + a.value_offset;
    standard_information_s s;
    s.created = filetime_to_unix(get64(v));
    s.modified = filetime_to_unix(get64(v + 0x08));
    s.file_attributes = get32(v + 0x20);
    return s;
}

std::vector<list_entry_s> parse_attribute_list(std::span<const uint8_t> v) {
    std::vector<list_entry_s> out;
    size_t offset = 0;
    // Entries are at least 0x1A bytes, so the walk ends within the value.
    while (fits(v.size(), offset, 0x1A)) {
        const uint8_t* e = v.data() + offset;
        const size_t length = get16(e + 4);
        if (length < 0x1A || !fits(v.size(), offset, length)) break;
        list_entry_s entry;
        entry.type = get32(e);
        entry.name_length = e[6];
        entry.lowest_vcn = static_cast<int64_t>(get64(e + 0x08));
        entry.reference = get64(e + 0x10);
        entry.id = get16(e + 0x18);
        out.push_back(entry);
        offset += length;
    }
    return out;
}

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
        uint64_t length = 0;
        for (unsigned k = 0; k < len_bytes; ++k) length |= uint64_t{p[i + 1 + k]} << (8 * k);
        const int64_t signed_length = sign_extend(length, len_bytes);
        if (signed_length <= 0) return false;
        if (static_cast<uint64_t>(signed_length) >
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - vcn))
            return false;
        run_s run;
        run.vcn = vcn;
        run.length = static_cast<uint64_t>(signed_length);
        if (off_bytes == 0) {
            run.lcn = -1;
        } else {
            uint64_t raw = 0;
            for (unsigned k = 0; k < off_bytes; ++k)
                raw |= uint64_t{p[i + 1 + len_bytes + k]} << (8 * k);
            const int64_t delta = sign_extend(raw, off_bytes);
            // Both stay far inside int64 once checked against the volume below.
            if ((delta > 0 && lcn > std::numeric_limits<int64_t>::max() - delta) ||
                (delta < 0 && lcn < std::numeric_limits<int64_t>::min() - delta))
                return false;
            lcn += delta;
            if (lcn < 0 || static_cast<uint64_t>(lcn) >= total_clusters ||
                run.length > total_clusters - static_cast<uint64_t>(lcn))
                return false;
            run.lcn = lcn;
        }
        out->push_back(run);
        vcn += signed_length;
        i += 1 + len_bytes + off_bytes;
    }
    // Mapping pairs that fill the attribute without a terminator are still usable.
    return true;
}

}  // namespace ntfs
