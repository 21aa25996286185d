#include "scan/records.h"

#include <algorithm>

namespace {

void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void ntfs_entry_to_bytes(const ntfs_entry_s& e, uint8_t out[kNtfsRecordBytes]) {
    std::fill(out, out + kNtfsRecordBytes, uint8_t{0});
    put64(out + 0, static_cast<uint64_t>(e.record_id));
    put64(out + 8, static_cast<uint64_t>(e.parent_id));
    put64(out + 16, static_cast<uint64_t>(e.size));
    put64(out + 24, static_cast<uint64_t>(e.date2));
    put64(out + 32, static_cast<uint64_t>(e.ignored1));
    put64(out + 40, static_cast<uint64_t>(e.date1));
    put32(out + 48, e.flags);
    put32(out + 52, e.ignored2);
    for (size_t i = 0; i < 259 && e.name[i]; ++i) {
        out[56 + 2 * i] = static_cast<uint8_t>(e.name[i]);
        out[57 + 2 * i] = static_cast<uint8_t>(e.name[i] >> 8);
    }
}

void ntfs_entry_from_bytes(const uint8_t in[kNtfsRecordBytes], ntfs_entry_s* e) {
    e->record_id = static_cast<int64_t>(get64(in + 0));
    e->parent_id = static_cast<int64_t>(get64(in + 8));
    e->size = static_cast<int64_t>(get64(in + 16));
    e->date2 = static_cast<int64_t>(get64(in + 24));
    e->ignored1 = static_cast<int64_t>(get64(in + 32));
    e->date1 = static_cast<int64_t>(get64(in + 40));
    e->flags = get32(in + 48);
    e->ignored2 = get32(in + 52);
    e->name.fill(0);
    for (size_t i = 0; i < 259; ++i) {
        const char16_t c = static_cast<char16_t>(in[56 + 2 * i] | in[57 + 2 * i] << 8);
        if (c == 0) break;
        e->name[i] = c;
    }
}

void raw_hit_to_bytes(const raw_hit_s& hit, uint8_t out[kRawHitBytes]) {
    put64(out + 0, hit.index);
    put64(out + 8, hit.offset);
    put64(out + 16, hit.size);
    std::copy(hit.type, hit.type + 8, out + 24);
}

void raw_hit_from_bytes(const uint8_t in[kRawHitBytes], raw_hit_s* hit) {
    hit->index = get64(in + 0);
    hit->offset = get64(in + 8);
    hit->size = get64(in + 16);
    std::copy(in + 24, in + 32, hit->type);
}

QString raw_hit_type(const raw_hit_s& hit) {
    const auto* end = std::find(hit.type, hit.type + 8, '\0');
    return QString::fromLatin1(hit.type, static_cast<qsizetype>(end - hit.type));
}

QString name_to_qstring(const std::array<char16_t, 260>& name) {
    const auto* end = std::find(name.begin(), name.end(), u'\0');
    return QString(reinterpret_cast<const QChar*>(name.data()), static_cast<qsizetype>(end - name.begin()));
}

void name_from_qstring(const QString& text, std::array<char16_t, 260>* name) {
    name->fill(0);
    const qsizetype n = std::min<qsizetype>(text.size(), 259);
    for (qsizetype i = 0; i < n; ++i) (*name)[static_cast<size_t>(i)] = text[i].unicode();
}
