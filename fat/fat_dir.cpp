#include "fat/fat_dir.h"

#include <algorithm>
#include <string_view>

#include <QString>

#include "fat/cp936.h"
#include "fat/disk_table.h"
#include "ondisk/fat.h"

namespace entry = ondisk::fat_dir_entry;
namespace long_entry = ondisk::fat_long_entry;
using ondisk::get;

namespace {




uint32_t entries_per_sector(const fat_volume_s* volume) {
    return volume->sector_bytes / entry::bytes;
}

ondisk::bytes_view entry_of(const fat_dir_s* dir) {
    return ondisk::bytes_view(dir->volume->window)
        .subspan((dir->index % entries_per_sector(dir->volume)) * entry::bytes, entry::bytes);
}

bool cursor_valid(const fat_dir_s* dir) {
    return dir->volume && dir->volume->type != kFatTypeNone &&
           dir->volume->mount_id == dir->mount_id;
}

// Stores the 13 units of one long-name entry at their place in the assembled name.
bool store_long_name_part(std::array<char16_t, kFatLongNameUnits>* name, ondisk::bytes_view entry) {
    const int order = get(entry, long_entry::order) & long_entry::kOrderMask;
    if (order == 0) return false;
    size_t position = static_cast<size_t>(order - 1) * 13;
    bool ended = false;
    for (size_t slot : long_entry::kUnitOffsets) {
        const char16_t unit = ondisk::le16(entry, slot);
        if (ended) {
            if (unit != 0xFFFF) return false;
            continue;
        }
        // 255 units at most; a terminator may still go into the last place.
        if (position > (unit == 0 ? kFatLongNameUnits - 1 : kFatLongNameUnits - 2)) return false;
        (*name)[position++] = unit;
        if (unit == 0) ended = true;
    }
    if ((get(entry, long_entry::order) & long_entry::kLastPart) && !ended) {
        if (position > kFatLongNameUnits - 1) return false;
        (*name)[position] = 0;
    }
    return true;
}

bool is_trail_byte(uint8_t b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

// Decodes one part of an 8.3 name through code page 936. Returns the units written.
size_t decode_short_part(const uint8_t* bytes, size_t length, bool lower, char16_t* out) {
    size_t written = 0;
    for (size_t i = 0; i < length;) {
        uint8_t b = bytes[i];
        if (b == ' ') break;
        if (b == entry::kE5StandIn) b = entry::kDeleted;
        if (lower && b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 0x20);
        uint16_t code = b;
        if (b >= 0x81 && b <= 0xFE && i + 1 < length && is_trail_byte(bytes[i + 1])) {
            code = static_cast<uint16_t>((b << 8) | bytes[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
        char16_t unit = code;
        if (code >= 0x80) {
            unit = fat::cp936_to_unicode(code);
            if (unit == 0) unit = u'?';
        }
        out[written++] = unit;
    }
    return written;
}

// Whether a byte may stand in an 8.3 name as stored on disk. Lower-case letters never
// are (names are stored upper case, the case flags say how to show them); a space may
// pad but not begin a name; 0x05 begins a name whose first byte really is 0xE5.
bool legal_short_byte(uint8_t b, bool first) {
    static constexpr std::string_view kIllegal = "\"*+,./:;<=>?[\\]|";
    if (b == entry::kE5StandIn) return first;
    if (b < 0x20 || b == 0x7F) return false;
    if (b == ' ') return !first;
    if (b >= 'a' && b <= 'z') return false;
    return b >= 0x80 || kIllegal.find(static_cast<char>(b)) == std::string_view::npos;
}

// The 11 name bytes as stored; the first one is not checked (0xE5 on deleted entries).
bool legal_short_tail(ondisk::bytes_view name) {
    for (size_t i = 1; i < name.size(); ++i) {
        const uint8_t b = name[i];
        // A trail byte of a two-byte code may be any of 0x40..0x7E.
        if (b >= 0x81 && b <= 0xFE && i + 1 < name.size() && i != 7 && is_trail_byte(name[i + 1])) {
            ++i;
            continue;
        }
        if (!legal_short_byte(b, false)) return false;
    }
    return true;
}

bool valid_date(uint16_t date) {
    const int month = (date >> 5) & 0x0F, day = date & 0x1F;
    return month >= 1 && month <= 12 && day >= 1;
}

bool valid_time(uint16_t time) {
    return (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29;
}

bool entry_plausible(const fat_volume_s* volume, ondisk::bytes_view e, uint32_t cluster) {
    const uint8_t attributes = get(e, entry::attributes);
    if (attributes & (0xC0 | kFatAttrVolume)) return false;
    const ondisk::bytes_view name = get(e, entry::name);
    if (name.size() != entry::name.size) return false;
    if (name[0] != entry::kDeleted && !legal_short_byte(name[0], true)) return false;
    if (!legal_short_tail(name)) return false;
    const uint32_t size = get(e, entry::size);
    if (cluster == 0 && (size != 0 || (attributes & kFatAttrDirectory))) return false;
    if (cluster != 0 && (cluster < 2 || cluster >= volume->cluster_limit)) return false;
    const uint64_t data_bytes =
        uint64_t{volume->cluster_limit - 2} * volume->sectors_per_cluster * volume->sector_bytes;
    if (size > data_bytes) return false;
    if ((attributes & kFatAttrDirectory) && size != 0) return false;
    if (!valid_date(get(e, entry::write_date)) || !valid_time(get(e, entry::write_time)))
        return false;
    const uint16_t created = get(e, entry::create_date);
    if ((created != 0 && !valid_date(created)) || !valid_time(get(e, entry::create_time)))
        return false;
    return true;
}

// Deleted long-name entries met in a row, in disk order: the part nearest the short
// entry is the name's first. Only the nearest kLongParts are kept, since no name has
// more; a different checksum starts a new run.
constexpr size_t kLongParts = 20;
struct deleted_run {
    uint8_t checksum = 0;
    size_t count = 0;
    // The farthest part kept is the first slot the cursor read: parts before it, in a
    // cluster no chain leads back to, may be missing.
    bool at_start = false;
    char16_t parts[kLongParts][long_entry::kUnitsPerEntry] = {};

    void add(ondisk::bytes_view e, bool first_slot) {
        const uint8_t sum = get(e, long_entry::checksum);
        if (count > 0 && sum != checksum) count = 0;
        if (count == 0) at_start = first_slot;
        if (count == kLongParts) {
            std::copy(&parts[1][0], &parts[kLongParts][0], &parts[0][0]);
            --count;
            at_start = false;
        }
        checksum = sum;
        for (size_t s = 0; s < long_entry::kUnitsPerEntry; ++s)
            parts[count][s] = ondisk::le16(e, long_entry::kUnitOffsets[s]);
        ++count;
    }

    // The name the parts spell, nearest first, up to the part with the terminator (its
    // padding must be 0xFFFF); farther parts belong to some other name. False when no
    // name of legal characters results.
    bool assemble(std::array<char16_t, kFatLongNameUnits>* name) const {
        static constexpr std::u16string_view kIllegal = u"\"*/:<>?\\|";
        size_t length = 0;
        bool ended = false;
        for (size_t k = 0; k < count && !ended; ++k) {
            for (char16_t unit : parts[count - 1 - k]) {
                if (ended) {
                    if (unit != 0xFFFF) return false;
                } else if (unit == 0) {
                    ended = true;
                } else if (unit < 0x20 || unit == 0xFFFF ||
                           kIllegal.find(unit) != std::u16string_view::npos ||
                           length >= kFatLongNameUnits - 1) {
                    return false;
                } else {
                    (*name)[length++] = unit;
                }
            }
        }
        if (length == 0 || (!ended && at_start)) return false;
        (*name)[length] = 0;
        return true;
    }
};

// Whether a restored first byte fits the long name it was restored for. The checksum
// gives exactly one byte for any run of long-name entries, so it cannot tell on its own
// whether the run belongs to the short entry; the byte a short name is made from the
// long name with can: its first character (after leading dots and spaces) in upper
// case, "_" for one a short name may not hold, and for a non-ASCII one "_" or a byte of
// the code page.
bool first_byte_fits(uint8_t restored, const std::array<char16_t, kFatLongNameUnits>& name) {
    size_t i = 0;
    while (i < name.size() && (name[i] == u' ' || name[i] == u'.')) ++i;
    if (i == name.size() || name[i] == 0) return false;
    const char16_t c = name[i];
    if (c >= 0x80) return restored == '_' || restored >= 0x80;
    uint8_t expected = static_cast<uint8_t>(c);
    if (expected >= 'a' && expected <= 'z') expected = static_cast<uint8_t>(expected - 0x20);
    if (!legal_short_byte(expected, true)) expected = '_';
    return restored == expected;
}

QString trimmed_element(std::u16string_view element, int* error) {
    static constexpr std::u16string_view kInvalid = u"\"*:<>?|\x7F";
    for (char16_t c : element) {
        if (c < u' ' || kInvalid.find(c) != std::u16string_view::npos) {
            *error = kFatInvalidName;
            return {};
        }
    }
    while (!element.empty() && (element.back() == u' ' || element.back() == u'.'))
        element.remove_suffix(1);
    if (element.empty() || element.size() > 255) {
        *error = kFatInvalidName;
        return {};
    }
    *error = kFatOk;
    return QString::fromUtf16(element.data(), static_cast<qsizetype>(element.size()));
}

// Finds a live entry called `name` in the directory the cursor is on, leaving the cursor on
// it. Long names match case-insensitively, short names too (they are stored upper case).
int find_entry(fat_dir_s* dir, const QString& name) {
    int res = dir_rewind(dir);
    if (res != kFatOk) return res;
    char16_t long_name[kFatLongNameUnits];
    for (;;) {
        res = dir_read_entry(dir);
        if (res != kFatOk) return res;
        if (!dir->deleted) {
            fat_file_info_s info;
            info.long_name = long_name;
            info.long_name_capacity = kFatLongNameUnits;
            dir_fill_info(dir, &info);
            const QString ln = QString::fromUtf16(info.long_name);
            const QString sn = QString::fromUtf16(info.short_name);
            if (ln.compare(name, Qt::CaseInsensitive) == 0 ||
                sn.compare(name, Qt::CaseInsensitive) == 0)
                return kFatOk;
        }
        res = dir_advance(dir);
        if (res != kFatOk) return res;
    }
}

int follow_path(fat_dir_s* dir, std::u16string_view path) {
    if (!path.empty() && (path.front() == u'/' || path.front() == u'\\')) path.remove_prefix(1);
    dir->start_cluster = 0;
    if (path.empty() || path.front() < u' ') return dir_rewind(dir);
    // Bounded by the path's length: every element consumes at least one unit.
    while (!path.empty()) {
        const size_t cut = path.find_first_of(u"/\\");
        const std::u16string_view element = path.substr(0, cut);
        path = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut + 1);
        int error = kFatOk;
        const QString name = trimmed_element(element, &error);
        if (error != kFatOk) return error;
        const int res = find_entry(dir, name);
        const bool last = path.empty();
        if (res == kFatNoMore) return last ? kFatNoMore : kFatNoPath;
        if (res != kFatOk) return res;
        const ondisk::bytes_view e = entry_of(dir);
        if (!(get(e, entry::attributes) & kFatAttrDirectory)) return kFatNoPath;
        uint32_t cluster = get(e, entry::cluster_low);
        if (dir->volume->type == kFatType32) cluster |= uint32_t{get(e, entry::cluster_high)} << 16;
        dir->start_cluster = cluster;
    }
    return dir_rewind(dir);
}

}  // namespace

char16_t fat::cp936_to_unicode(uint16_t code) {
    const cp936_pair* begin = kCp936ToUnicode;
    const cp936_pair* end = kCp936ToUnicode + kCp936Pairs;
    const cp936_pair* it = std::lower_bound(
        begin, end, code, [](const cp936_pair& p, uint16_t c) { return p.code < c; });
    return (it != end && it->code == code) ? it->unicode : 0;
}

uint8_t fat_short_name_checksum(const uint8_t name[11]) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

uint8_t fat_first_byte_for_checksum(const uint8_t name[11], uint8_t sum) {
    uint8_t candidate[11];
    std::copy_n(name, 11, candidate);
    for (int b = 1; b < 256; ++b) {
        candidate[0] = static_cast<uint8_t>(b);
        if (fat_short_name_checksum(candidate) != sum) continue;
        // 0xE5 itself is stored as 0x05, so a name never begins with it.
        return (b != entry::kDeleted && legal_short_byte(static_cast<uint8_t>(b), true))
                   ? static_cast<uint8_t>(b)
                   : 0;
    }
    return 0;
}

uint32_t fat_entry_cluster(const fat_volume_s* volume, ondisk::bytes_view e) {
    uint32_t c = get(e, entry::cluster_low);
    if (volume->type == kFatType32) c |= uint32_t{get(e, entry::cluster_high)} << 16;
    return c;
}

namespace {

// The "." and ".." entries at the start of a folder's first cluster; the ".." target
// goes to `parent`.
bool folder_head(const fat_volume_s* volume, ondisk::bytes_view sector, uint32_t cluster,
                 uint32_t* parent) {
    if (sector.size() < 2 * entry::bytes) return false;
    // The first byte may carry the deletion mark when the folder's contents were deleted
    // one by one; the rest of the name and the clusters still have to match.
    auto named = [](ondisk::bytes_view e, std::string_view dots) {
        const ondisk::bytes_view name = get(e, entry::name);
        if (name.size() != entry::name.size) return false;
        if (name[0] != '.' && name[0] != entry::kDeleted) return false;
        for (size_t i = 1; i < name.size(); ++i)
            if (name[i] != (i < dots.size() ? static_cast<uint8_t>(dots[i]) : ' ')) return false;
        return (get(e, entry::attributes) & (kFatAttrDirectory | kFatAttrVolume)) ==
               kFatAttrDirectory;
    };
    const ondisk::bytes_view dot = sector.subspan(0, entry::bytes);
    const ondisk::bytes_view dotdot = sector.subspan(entry::bytes, entry::bytes);
    if (!named(dot, ".") || !named(dotdot, "..") || fat_entry_cluster(volume, dot) != cluster)
        return false;
    *parent = fat_entry_cluster(volume, dotdot);
    return true;
}

// A long-name part as it stands in a folder, live or deleted.
bool long_part_shaped(ondisk::bytes_view e) {
    if (get(e, long_entry::attributes) != kFatAttrLongName || get(e, long_entry::type) != 0 ||
        get(e, long_entry::cluster_low) != 0)
        return false;
    const uint8_t order = get(e, long_entry::order);
    if (order == entry::kDeleted) return true;
    const uint8_t sequence = order & static_cast<uint8_t>(~long_entry::kLastPart);
    return sequence >= 1 && sequence <= 20;
}

}  // namespace

bool fat_folder_head_parent(fat_volume_s* volume, uint32_t cluster, uint32_t* parent) {
    const uint64_t sector = cluster_to_sector(volume, cluster);
    if (sector == 0 || fat_load_window(volume, sector) != kFatOk) return false;
    return folder_head(volume, ondisk::bytes_view(volume->window).first(volume->sector_bytes), cluster,
                       parent);
}

bool fat_folder_head_matches(fat_volume_s* volume, uint32_t cluster, uint32_t parent) {
    uint32_t up = 0;
    if (!fat_folder_head_parent(volume, cluster, &up)) return false;
    if (up == parent) return true;
    // Some writers store the FAT32 root's own cluster instead of 0.
    return parent == 0 && volume->type == kFatType32 && up == volume->root_start;
}

fat_dir_sector_s fat_classify_dir_sector(const fat_volume_s* volume, ondisk::bytes_view sector,
                                         uint32_t cluster) {
    fat_dir_sector_s result;
    if (folder_head(volume, sector, cluster, &result.parent)) {
        result.kind = fat_dir_sector::folder_head;
        return result;
    }
    bool short_entry = false;
    for (size_t at = 0; at + entry::bytes <= sector.size(); at += entry::bytes) {
        const ondisk::bytes_view e = sector.subspan(at, entry::bytes);
        if (e[0] == 0) break;  // the end of the folder
        if (long_part_shaped(e)) continue;
        // "." and ".." belong only at the head of a folder.
        if (e[0] == '.' || !entry_plausible(volume, e, fat_entry_cluster(volume, e)))
            return result;
        short_entry = true;
    }
    if (short_entry) result.kind = fat_dir_sector::entries;
    return result;
}

int dir_rewind(fat_dir_s* dir) {
    fat_volume_s* volume = dir->volume;
    dir->index = 0;
    dir->pending_error = kFatOk;
    uint32_t cluster = dir->start_cluster;
    if (cluster == 1 || cluster >= volume->cluster_limit) return kFatInternal;
    if (cluster == 0 && volume->type == kFatType32) {
        if (volume->root_start < 2 || volume->root_start >= volume->cluster_limit)
            return kFatInternal;
        cluster = static_cast<uint32_t>(volume->root_start);
    }
    if (cluster == 0) {
        dir->current_cluster = 0;
        if (volume->root_entries == 0) return kFatInternal;
        dir->current_sector = volume->root_start;
    } else {
        dir->current_cluster = cluster;
        dir->current_sector = cluster_to_sector(volume, cluster);
        if (dir->current_sector == 0) return kFatInternal;
    }
    return kFatOk;
}

int dir_advance(fat_dir_s* dir) {
    fat_volume_s* volume = dir->volume;
    const uint16_t next = static_cast<uint16_t>(dir->index + 1);
    if (next == 0 || dir->current_sector == 0) return kFatNoMore;
    const uint32_t per_sector = entries_per_sector(volume);
    if (next % per_sector == 0) {
        ++dir->current_sector;
        if (dir->current_cluster == 0) {
            if (next >= volume->root_entries) return kFatNoMore;
        } else if (((next / per_sector) & (volume->sectors_per_cluster - 1u)) == 0) {
            const uint32_t link = fat_get_entry(volume, dir->current_cluster);
            if (link == kFatEntryReadError) return kFatDiskError;
            if (link <= 1) return kFatInternal;
            if (link >= volume->cluster_limit) return kFatNoMore;  // end-of-chain mark
            dir->current_cluster = link;
            dir->current_sector = cluster_to_sector(volume, link);
        }
    }
    dir->index = next;
    return kFatOk;
}

int dir_read_entry(fat_dir_s* dir) {
    uint8_t sequence = 0xFF;
    uint8_t checksum = 0xFF;
    deleted_run run;
    int res = kFatNoMore;
    while (dir->current_sector != 0) {
        if (fat_load_window(dir->volume, dir->current_sector) != kFatOk) {
            res = kFatDiskError;
            break;
        }
        const ondisk::bytes_view e = entry_of(dir);
        const uint8_t first = e[entry::name.offset];
        if (first == 0) {
            res = kFatNoMore;
            break;
        }
        const uint8_t attributes = get(e, entry::attributes) & 0x7F;
        dir->deleted = first == entry::kDeleted ? 1 : 0;
        if (!dir->deleted && first == '.') {
            sequence = 0xFF;  // "." and ".."
            run.count = 0;
        } else if (attributes == kFatAttrLongName && dir->deleted) {
            // 0xE5 also has the last-part bit: never let it pass for a live sequence.
            sequence = 0xFF;
            // Slot 0 of a folder's cluster is its "." entry; only a cluster read on its
            // own (not the FAT12/16 root area) can begin with a long name.
            run.add(e, dir->index == 0 && dir->current_cluster != 0);
        } else if (attributes == kFatAttrLongName) {
            run.count = 0;
            bool part_of_name = true;
            if (first & long_entry::kLastPart) {
                checksum = get(e, long_entry::checksum);
                sequence = first & static_cast<uint8_t>(~long_entry::kLastPart);
                dir->long_name_start = dir->index;
            } else if (first != sequence) {
                sequence = 0xFF;
                part_of_name = false;
            }
            if (part_of_name) {
                if (checksum != get(e, long_entry::checksum) || !store_long_name_part(&dir->long_name, e))
                    sequence = 0xFF;
                else
                    --sequence;
            }
        } else if (attributes & kFatAttrVolume) {
            sequence = 0xFF;
            run.count = 0;
        } else {
            const uint8_t* name = get(e, entry::name).data();
            dir->restored_first = 0;
            if (dir->deleted) {
                const uint8_t restored =
                    run.count > 0 ? fat_first_byte_for_checksum(name, run.checksum) : 0;
                if (restored != 0 && run.assemble(&dir->long_name) &&
                    first_byte_fits(restored, dir->long_name)) {
                    dir->restored_first = restored;
                    dir->long_name_start = dir->index;
                } else {
                    dir->long_name_start = kFatNoLongName;
                }
            } else if (!(sequence == 0 && checksum == fat_short_name_checksum(name))) {
                dir->long_name_start = kFatNoLongName;
            }
            return kFatOk;
        }
        res = dir_advance(dir);
        if (res != kFatOk) break;
    }
    dir->current_sector = 0;
    return res;
}

void dir_fill_info(const fat_dir_s* dir, fat_file_info_s* info) {
    info->short_name[0] = 0;
    info->plausible = false;
    if (info->long_name && info->long_name_capacity > 0) info->long_name[0] = 0;
    if (dir->current_sector == 0 || !dir->volume) return;
    const ondisk::bytes_view e = entry_of(dir);

    // A deleted name's first byte is the deletion mark: decoding it would join it with
    // the next byte into one character. It is either restored or shown as "_" on its own.
    uint8_t name[11];
    std::copy_n(get(e, entry::name).data(), 11, name);
    const uint8_t case_flags = get(e, entry::case_flags);
    size_t n = 0;
    if (dir->deleted && dir->restored_first == 0) {
        info->short_name[n++] = u'_';
        n += decode_short_part(name + 1, 7, case_flags & entry::kLowerBase, info->short_name + n);
    } else {
        if (dir->deleted) name[0] = dir->restored_first;
        n = decode_short_part(name, 8, case_flags & entry::kLowerBase, info->short_name);
    }
    if (name[8] != ' ') {
        info->short_name[n++] = u'.';
        n += decode_short_part(name + 8, 3, case_flags & entry::kLowerExtension,
                               info->short_name + n);
    }
    info->short_name[n] = 0;

    info->size = get(e, entry::size);
    info->start_cluster = get(e, entry::cluster_low);
    if (dir->volume->type == kFatType32)
        info->start_cluster |= uint32_t{get(e, entry::cluster_high)} << 16;
    info->write_date = get(e, entry::write_date);
    info->write_time = get(e, entry::write_time);
    info->create_date = get(e, entry::create_date);
    info->create_time = get(e, entry::create_time);
    info->attributes = get(e, entry::attributes);
    if (dir->deleted) info->attributes |= kFatAttrDeleted;
    info->plausible = entry_plausible(dir->volume, e, info->start_cluster);

    if (info->long_name && info->long_name_capacity > 0 && dir->long_name_start != kFatNoLongName) {
        const auto& assembled = dir->long_name;
        const size_t length =
            std::find(assembled.begin(), assembled.end(), u'\0') - assembled.begin();
        if (length > 0 && length < assembled.size() && length < info->long_name_capacity) {
            std::copy_n(assembled.begin(), length, info->long_name);
            info->long_name[length] = 0;
        }
    }
}

int f_readdir(fat_dir_s* dir, fat_file_info_s* info) {
    if (!cursor_valid(dir)) return kFatInvalidObject;
    if (disk_status(dir->volume->drive) & kDiskStatusNotReady) return kFatNotReady;
    if (!info) return dir_rewind(dir);
    if (dir->pending_error != kFatOk) {
        // The entry before the failure was delivered by the previous call.
        const int res = dir->pending_error;
        dir->pending_error = kFatOk;
        dir->current_sector = 0;
        return res;
    }
    int res = dir_read_entry(dir);
    if (res == kFatNoMore) {
        dir->current_sector = 0;
    } else if (res != kFatOk) {
        return res;
    }
    dir_fill_info(dir, info);
    res = dir_advance(dir);
    if (res == kFatNoMore) {
        dir->current_sector = 0;
        return kFatOk;
    }
    if (res != kFatOk) {
        // A broken chain (every deleted directory past its first cluster) must not cost
        // the entry just read: report it now and the failure on the next call.
        dir->pending_error = res;
        return kFatOk;
    }
    return kFatOk;
}

int f_opendir(fat_dir_s* dir, std::u16string_view path) {
    fat_volume_s* volume = nullptr;
    int res = fat_mount_for_path(&path, &volume);
    if (res != kFatOk) {
        dir->volume = nullptr;
        return res;
    }
    dir->volume = volume;
    dir->mount_id = volume->mount_id;
    dir->long_name_start = kFatNoLongName;
    res = follow_path(dir, path);
    if (res == kFatNoMore) res = kFatNoPath;
    if (res != kFatOk) dir->volume = nullptr;
    return res;
}
