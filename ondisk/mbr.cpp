/*
 * Decodes the master boot record's disk signature, its 55 AA mark and each of the four entries'
 * status, type, first sector and sector count, leaving the CHS fields unread.
 */
#include "ondisk/mbr.h"

namespace ondisk {

std::optional<mbr_s> parse_mbr(bytes_view s) {
    if (s.size() < mbr::bytes) return std::nullopt;
    mbr_s m;
    m.disk_signature = get(s, mbr::disk_signature);
    m.signature = has_boot_signature(s);
    for (size_t i = 0; i < mbr::entry_count; ++i) {
        // The size check above keeps all four entries, the last ending at 0x1FE, inside the
        // buffer.
        const bytes_view e = s.subspan(mbr::entry_offset(i), mbr::entry_bytes);
        m.entries[i].status = get(e, mbr_entry::status);
        m.entries[i].type = get(e, mbr_entry::type);
        m.entries[i].first_sector = get(e, mbr_entry::first_sector);
        m.entries[i].sector_count = get(e, mbr_entry::sector_count);
    }
    return m;
}

}  // namespace ondisk
