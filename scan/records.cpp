/*
 * Converts scan result records between their in-memory structs and fixed-size little-endian byte
 * records, and converts the 260-unit name arrays to and from QString. Each field goes through
 * ondisk::put or ondisk::get with a descriptor from ntfs_scan_record or raw_hit_record. Names are
 * stored zero-terminated: the encoder stops writing at the first zero unit, and the decoder stops
 * reading there.
 */
#include "scan/records.h"

#include <algorithm>

namespace {

// Whole records are passed as arrays of their known size.
std::span<uint8_t> ntfs_out(uint8_t* p) { return {p, kNtfsScanRecordBytes}; }
std::span<const uint8_t> ntfs_in(const uint8_t* p) { return {p, kNtfsScanRecordBytes}; }

}  // namespace

void ntfs_entry_to_bytes(const ntfs_entry_s& e, uint8_t out[kNtfsScanRecordBytes]) {
    namespace r = ntfs_scan_record;
    const auto o = ntfs_out(out);
    // The name loop below writes only up to the first zero unit, so this fill is what leaves the
    // rest of the name area and any unused bytes zero.
    std::fill(o.begin(), o.end(), uint8_t{0});
    ondisk::put(o, r::record_id, static_cast<uint64_t>(e.record_id));
    ondisk::put(o, r::parent_id, static_cast<uint64_t>(e.parent_id));
    ondisk::put(o, r::size, static_cast<uint64_t>(e.size));
    // date2 goes to the created field and date1 to modified, the reverse of their numeric order.
    ondisk::put(o, r::created, static_cast<uint64_t>(e.date2));
    ondisk::put(o, r::unused_1, static_cast<uint64_t>(e.ignored1));
    ondisk::put(o, r::modified, static_cast<uint64_t>(e.date1));
    ondisk::put(o, r::flags, e.flags);
    ondisk::put(o, r::recovery, e.recovery);
    for (size_t i = 0; i < r::name_units && e.name[i]; ++i)
        ondisk::put_le16(o, r::name + 2 * i, static_cast<uint16_t>(e.name[i]));
}

void ntfs_entry_from_bytes(const uint8_t in[kNtfsScanRecordBytes], ntfs_entry_s* e) {
    namespace r = ntfs_scan_record;
    const auto b = ntfs_in(in);
    e->record_id = static_cast<int64_t>(ondisk::get(b, r::record_id));
    e->parent_id = static_cast<int64_t>(ondisk::get(b, r::parent_id));
    e->size = static_cast<int64_t>(ondisk::get(b, r::size));
    e->date2 = static_cast<int64_t>(ondisk::get(b, r::created));
    e->ignored1 = static_cast<int64_t>(ondisk::get(b, r::unused_1));
    e->date1 = static_cast<int64_t>(ondisk::get(b, r::modified));
    e->flags = ondisk::get(b, r::flags);
    e->recovery = ondisk::get(b, r::recovery);
    // The read loop breaks at the first zero unit, so without this fill a reused entry would keep
    // the tail of its previous name.
    e->name.fill(0);
    for (size_t i = 0; i < r::name_units; ++i) {
        const char16_t c = static_cast<char16_t>(ondisk::le16(b, r::name + 2 * i));
        if (c == 0) break;
        e->name[i] = c;
    }
}

void raw_hit_to_bytes(const raw_hit_s& hit, uint8_t out[kRawHitBytes]) {
    namespace r = raw_hit_record;
    const std::span<uint8_t> o(out, kRawHitBytes);
    ondisk::put(o, r::index, hit.index);
    ondisk::put(o, r::offset, hit.offset);
    ondisk::put(o, r::size, hit.size);
    // The eight type bytes are copied as they are, so a type that fills all eight has no
    // terminator.
    std::copy(hit.type, hit.type + r::type.size, o.begin() + r::type.offset);
}

void raw_hit_from_bytes(const uint8_t in[kRawHitBytes], raw_hit_s* hit) {
    namespace r = raw_hit_record;
    const std::span<const uint8_t> b(in, kRawHitBytes);
    hit->index = ondisk::get(b, r::index);
    hit->offset = ondisk::get(b, r::offset);
    hit->size = ondisk::get(b, r::size);
    const auto type = ondisk::get(b, r::type);
    std::copy(type.begin(), type.end(), hit->type);
}

QString raw_hit_type(const raw_hit_s& hit) {
    // The search is bounded by the eight bytes because a full-length type has no zero; "jpg"
    // followed by five zeros gives a three-character string.
    const auto* end = std::find(hit.type, hit.type + 8, '\0');
    return QString::fromLatin1(hit.type, static_cast<qsizetype>(end - hit.type));
}

QString name_to_qstring(const std::array<char16_t, 260>& name) {
    const auto* end = std::find(name.begin(), name.end(), u'\0');
    // The length runs up to the first zero unit, or all 260 units when there is none.
    return QString(reinterpret_cast<const QChar*>(name.data()), static_cast<qsizetype>(end - name.begin()));
}

void name_from_qstring(const QString& text, std::array<char16_t, 260>* name) {
    name->fill(0);
    // At most 259 units are copied, so the last array element stays zero as a terminator; a
    // 300-unit string keeps its first 259.
    const qsizetype n = std::min<qsizetype>(text.size(), 259);
    for (qsizetype i = 0; i < n; ++i) (*name)[static_cast<size_t>(i)] = text[i].unicode();
}
