/*
 * Reads a drive's current table and plans its repair, but writes nothing itself. read_table
 * returns the GPT, taking the primary copy first and then the backup, when a copy's header and
 * entry CRCs check out. Otherwise it returns the MBR together with its chain of logical
 * partitions. plan_repair chooses the table kind, sorts each found partition into a fate (matches,
 * overlaps, past the end, not addressable, no free entry, added), and assigns free slots. It
 * produces the finished sectors as byte-offset and data pairs in plan.writes. refused_lines and
 * plan_text put a plan into English lines for messages and logs.
 */
#include "partition/table.h"

#include <algorithm>
#include <limits>
#include <set>

#include <QUuid>
#include <zlib.h>

#include "i18n/format.h"
#include "ondisk/gpt.h"
#include "ondisk/mbr.h"
#include "partition/mbr.h"

namespace partition {
namespace {

namespace M = ondisk::mbr;
namespace ME = ondisk::mbr_entry;
namespace GH = ondisk::gpt_header;
namespace GE = ondisk::gpt_entry;
using ondisk::bytes_view;
using ondisk::get;
using ondisk::put;

// Ceiling of a 32-bit MBR field: the largest start sector, and the largest sector count minus one.
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
// Bounds on what a GPT header may ask us to read: 4096 entries of at most 1 KiB.
constexpr uint32_t kMaxGptEntries = 4096;
constexpr uint32_t kMaxGptEntryBytes = 1024;
// Links followed in an extended partition's chain.
constexpr int kMaxLogical = 128;

// Turns the RFC 4122 byte order into GPT's on-disk order by reversing the first 4, the next 2 and
// the next 2 bytes. guid_text undoes this.
guid_t guid_from_text(const char* text) {
    const QUuid u = QUuid::fromString(QLatin1String(text));
    const QByteArray be = u.toRfc4122();
    guid_t g{};
    for (int i = 0; i < 16; ++i) g[static_cast<size_t>(i)] = static_cast<uint8_t>(be[i]);
    // GPT stores the first three fields little-endian.
    std::reverse(g.begin(), g.begin() + 4);
    std::reverse(g.begin() + 4, g.begin() + 6);
    std::reverse(g.begin() + 6, g.begin() + 8);
    return g;
}

guid_t random_guid() {
    // A random UUID, sent through its text form to get GPT byte order.
    return guid_from_text(QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1().constData());
}

// Clears the half-open range [from, to), cut to the buffer's size.
void zero_range(std::span<uint8_t> b, size_t from, size_t to) {
    for (size_t i = from; i < to && i < b.size(); ++i) b[i] = 0;
}

bool is_zero(std::span<const uint8_t> b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
}

uint32_t crc32_of(std::span<const uint8_t> b) {
    // Standard zlib CRC-32, started from the value zlib gives for an empty buffer.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB per call; the buffers here are far smaller.
    return static_cast<uint32_t>(::crc32(crc, b.data(), static_cast<uInt>(b.size())));
}

bool read_sectors(platform::Device& device, uint64_t lba, uint64_t count, uint32_t ss,
                  std::vector<uint8_t>* out) {
    // At most 64 MiB per call, for example 131072 sectors of 512 bytes. This cap also keeps count
    // * ss from overflowing. Returns true only when read_at reports no error.
    if (count > (64u << 20) / ss) return false;
    out->assign(count * ss, 0);
    return !device.read_at(lba * ss, out->data(), out->size());
}

// The four entries of an MBR or EBR, or nothing when the sector is no table (no 55 AA,
// or status bytes other than 0x00 and 0x80 as in a volume's boot sector).
struct raw_entry {
    uint8_t status = 0, type = 0;
    uint32_t first = 0, count = 0;
};
// On a rejected sector, *out may already hold some entries; callers use it only after a true.
bool parse_mbr_entries(std::span<const uint8_t> s, std::array<raw_entry, 4>* out) {
    const auto m = ondisk::parse_mbr(s);
    if (!m || !m->signature) return false;
    for (size_t i = 0; i < M::entry_count; ++i) {
        const ondisk::mbr_entry_s& e = m->entries[i];
        if (e.status != 0x00 && e.status != ME::kActive) return false;
        (*out)[i] = raw_entry{e.status, e.type, e.first_sector, e.sector_count};
    }
    return true;
}

// Walks the EBR chain. Entry 0 of each EBR is a logical partition counted from that EBR's own
// sector, and entry 1 points to the next EBR counted from the start of the extended partition.
// Example: with ext_first 1000, an EBR at 1000 whose entry 0 is 63/100 and entry 1 starts at 200
// gives logical 1063–1162, and the next EBR is at 1200.
void read_logical(platform::Device& device, uint32_t ss, uint64_t sectors, uint64_t ext_first,
                  uint64_t ext_last, std::vector<table_entry_s>* entries) {
    std::set<uint64_t> seen;
    uint64_t link = ext_first;
    std::vector<uint8_t> s;
    for (int n = 0; n < kMaxLogical; ++n) {
        // A link seen before, one past the drive, an unreadable sector or one that is no table
        // ends the walk quietly, keeping the partitions found so far. At most kMaxLogical links
        // are followed.
        if (link >= sectors || !seen.insert(link).second) return;
        if (!read_sectors(device, link, 1, ss, &s)) return;
        std::array<raw_entry, 4> e;
        if (!parse_mbr_entries(s, &e)) return;
        if (e[0].type != 0 && e[0].count != 0) {
            table_entry_s t;
            t.first = link + e[0].first;
            t.last = t.first + e[0].count - 1;
            t.mbr_type = e[0].type;
            t.active = e[0].status == ME::kActive;
            t.logical = true;
            entries->push_back(t);
        }
        if (!is_extended_partition_type(e[1].type) || e[1].count == 0) return;
        link = ext_first + e[1].first;
        if (link > ext_last) return;
    }
}

struct gpt_copy {
    bool ok = false;
    std::vector<uint8_t> header;  // the whole sector
    std::vector<uint8_t> array;   // count * size bytes
};

// Accepts a copy only after each check passes: signature, a header size from the minimum up to one
// sector, a header CRC taken with its own field zeroed, my_lba equal to where it was read, bounded
// entry count and size (a multiple of 8), a usable range inside the drive, an entry array that
// fits, and the array CRC.
gpt_copy read_gpt(platform::Device& device, uint64_t lba, uint32_t ss, uint64_t sectors) {
    gpt_copy c;
    if (lba >= sectors || !read_sectors(device, lba, 1, ss, &c.header)) return c;
    const std::span<const uint8_t> h(c.header);
    if (!ondisk::starts_with(h, GH::signature, GH::kSignature)) return c;
    const uint32_t hsize = get(h, GH::header_size);
    if (hsize < GH::kHeaderBytes || hsize > ss) return c;
    std::vector<uint8_t> copy(h.begin(), h.begin() + hsize);
    put(copy, GH::header_crc, 0);
    if (crc32_of(copy) != get(h, GH::header_crc)) return c;
    if (get(h, GH::my_lba) != lba) return c;
    const uint32_t count = get(h, GH::entry_count);
    const uint32_t size = get(h, GH::entry_size);
    if (count == 0 || count > kMaxGptEntries || size < GE::min_bytes || size > kMaxGptEntryBytes ||
        size % 8 != 0)
        return c;
    const uint64_t first_usable = get(h, GH::first_usable);
    const uint64_t last_usable = get(h, GH::last_usable);
    if (first_usable > last_usable || last_usable >= sectors) return c;
    const uint64_t bytes = uint64_t{count} * size;
    // Rounded up to whole sectors: for example 128 entries of 128 bytes are 16384 bytes, or 32
    // sectors of 512.
    const uint64_t array_sectors = (bytes + ss - 1) / ss;
    const uint64_t entries_lba = get(h, GH::entries_lba);
    if (entries_lba >= sectors || array_sectors > sectors - entries_lba) return c;
    std::vector<uint8_t> array;
    if (!read_sectors(device, entries_lba, array_sectors, ss, &array)) return c;
    // The CRC covers only count * size bytes, not the padding up to the sector boundary.
    array.resize(bytes);
    if (crc32_of(array) != get(h, GH::entries_crc)) return c;
    c.array = std::move(array);
    c.ok = true;
    return c;
}

QString entry_name(const table_entry_s& e) {
    // A negative slot stands for a logical partition, which has no slot of its own.
    if (e.slot < 0) return QStringLiteral("logical partition");
    return QStringLiteral("entry %1").arg(e.slot + 1);
}

QString describe_entry(const table_entry_s& e, table_kind kind) {
    QString what;
    if (kind == table_kind::gpt) {
        what = e.type_guid == kGuidBasicData   ? QStringLiteral("basic data")
               : e.type_guid == kGuidLinuxData ? QStringLiteral("Linux data")
                                               : guid_text(e.type_guid).left(8);
    } else {
        what = QStringLiteral("type 0x%1").arg(e.mbr_type, 2, 16, QChar(u'0'));
        if (e.extended) what += QStringLiteral(" extended");
    }
    return QStringLiteral("%1 (%2, sectors %3-%4)").arg(entry_name(e), what).arg(e.first).arg(e.last);
}

QString describe_found(const partition_item_s& p) {
    return QStringLiteral("%1 at sectors %2-%3").arg(p.file_system).arg(p.start_sector).arg(p.end_sector);
}

bool overlap(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
    // Inclusive ranges: two ranges that share only one sector still overlap.
    return a0 <= b1 && b0 <= a1;
}

bool is_linux(const partition_item_s& p) {
    // Any file system named ext-something gets the Linux data type in a GPT, and all others get
    // basic data.
    return p.file_system.startsWith(QLatin1String("ext"));
}

void put_mbr_entry(std::span<uint8_t> sector, size_t slot, const table_entry_s& e,
                   const platform::disk_geometry_s& geometry) {
    std::span<uint8_t> d = sector.subspan(M::entry_offset(slot), M::entry_bytes);
    const chs_s first = to_chs(e.first, geometry);
    const chs_s last = to_chs(e.last, geometry);
    put(d, ME::status, e.active ? ME::kActive : uint8_t{0});
    const uint8_t first_chs[3] = {first.head, first.sector, first.cylinder};
    const uint8_t last_chs[3] = {last.head, last.sector, last.cylinder};
    ondisk::put_bytes(d, ME::chs_first, first_chs);
    put(d, ME::type, e.mbr_type);
    ondisk::put_bytes(d, ME::chs_last, last_chs);
    put(d, ME::first_sector, static_cast<uint32_t>(e.first));
    put(d, ME::sector_count, static_cast<uint32_t>(e.last - e.first + 1));
}

void put_gpt_entry(std::span<uint8_t> d, const table_entry_s& e) {
    // The whole entry is zeroed first, so bytes past the known fields in a larger entry size are
    // written as zeros.
    std::fill(d.begin(), d.end(), uint8_t{0});
    ondisk::put_bytes(d, GE::type_guid, e.type_guid);
    ondisk::put_bytes(d, GE::unique_guid, e.unique_guid);
    put(d, GE::first_lba, e.first);
    put(d, GE::last_lba, e.last);
    put(d, GE::attributes, e.attributes);
    ondisk::put_bytes(d, GE::name, e.name);
}

std::vector<uint8_t> gpt_header(const drive_table_s& t, uint64_t my, uint64_t alternate,
                                uint64_t entries_lba, uint32_t entries_crc, uint32_t ss) {
    std::vector<uint8_t> h(ss, 0);
    ondisk::put_bytes(h, GH::signature, GH::kSignature);
    put(h, GH::revision, GH::kRevision1);
    put(h, GH::header_size, GH::kHeaderBytes);
    put(h, GH::my_lba, my);
    put(h, GH::alternate_lba, alternate);
    put(h, GH::first_usable, t.first_usable);
    put(h, GH::last_usable, t.last_usable);
    ondisk::put_bytes(h, GH::disk_guid, t.disk_guid);
    put(h, GH::entries_lba, entries_lba);
    put(h, GH::entry_count, t.gpt_entry_count);
    put(h, GH::entry_size, t.gpt_entry_size);
    put(h, GH::entries_crc, entries_crc);
    put(h, GH::header_crc, crc32_of(std::span<const uint8_t>(h).first(GH::kHeaderBytes)));
    return h;
}

QByteArray as_bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

}  // namespace

const guid_t kGuidBasicData = guid_from_text("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
const guid_t kGuidLinuxData = guid_from_text("0FC63DAF-8483-4772-8E79-3D69D8477DE4");

// Reverses the GPT byte order back to RFC 4122 and prints it upper-case without braces.
QString guid_text(const guid_t& g) {
    guid_t be = g;
    std::reverse(be.begin(), be.begin() + 4);
    std::reverse(be.begin() + 4, be.begin() + 6);
    std::reverse(be.begin() + 6, be.begin() + 8);
    return QUuid::fromRfc4122(QByteArray(reinterpret_cast<const char*>(be.data()), 16))
        .toString(QUuid::WithoutBraces)
        .toUpper();
}

QString table_kind_name(table_kind kind) {
    switch (kind) {
    case table_kind::mbr: return QStringLiteral("MBR");
    case table_kind::gpt: return QStringLiteral("GPT");
    case table_kind::none: break;
    }
    return QStringLiteral("none");
}

// An unreadable sector 0 or an empty drive gives a table of kind none. The GPT is tried on every
// drive of more than one sector, and the protective flag allows it even on a single-sector drive.
drive_table_s read_table(platform::Device& device, uint32_t ss, uint64_t sectors) {
    drive_table_s t;
    std::vector<uint8_t> s0;
    if (sectors == 0 || !read_sectors(device, 0, 1, ss, &s0)) return t;
    std::array<raw_entry, 4> e;
    std::vector<table_entry_s> mbr_entries;
    if (parse_mbr_entries(s0, &e)) {
        for (size_t i = 0; i < M::entry_count; ++i) {
            // A protective entry is noted but never listed as a partition. Empty and zero-length
            // entries are skipped.
            if (e[i].type == kPartitionTypeGptProtective) t.protective = true;
            if (e[i].type == kPartitionTypeEmpty || e[i].count == 0 || e[i].type == kPartitionTypeGptProtective)
                continue;
            table_entry_s x;
            x.slot = static_cast<int>(i);
            x.first = e[i].first;
            // Computed in 64 bits so that a start near 2^32 plus its count cannot wrap.
            x.last = uint64_t{e[i].first} + e[i].count - 1;
            x.mbr_type = e[i].type;
            x.active = e[i].status == ME::kActive;
            x.extended = is_extended_partition_type(e[i].type);
            mbr_entries.push_back(x);
        }
    }
    if (t.protective || sectors > 1) {
        const gpt_copy primary = read_gpt(device, 1, ss, sectors);
        const gpt_copy backup = read_gpt(device, sectors - 1, ss, sectors);
        t.gpt_primary_ok = primary.ok;
        t.gpt_backup_ok = backup.ok;
        // A valid GPT copy takes priority over any MBR entries; the primary copy is used when both
        // are intact.
        const gpt_copy* use = primary.ok ? &primary : backup.ok ? &backup : nullptr;
        if (use) {
            const std::span<const uint8_t> h(use->header);
            t.kind = table_kind::gpt;
            const bytes_view disk_guid = get(h, GH::disk_guid);
            std::copy(disk_guid.begin(), disk_guid.end(), t.disk_guid.begin());
            t.gpt_entry_count = get(h, GH::entry_count);
            t.gpt_entry_size = get(h, GH::entry_size);
            t.first_usable = get(h, GH::first_usable);
            t.last_usable = get(h, GH::last_usable);
            for (uint32_t i = 0; i < t.gpt_entry_count; ++i) {
                const auto d = std::span<const uint8_t>(use->array).subspan(
                    size_t{i} * t.gpt_entry_size, t.gpt_entry_size);
                const bytes_view type = get(d, GE::type_guid);
                // Slots whose type GUID is all zero are free and are not listed, but every entry
                // keeps its array index as its slot.
                if (is_zero(type)) continue;
                table_entry_s x;
                x.slot = static_cast<int>(i);
                const bytes_view unique = get(d, GE::unique_guid);
                const bytes_view name = get(d, GE::name);
                std::copy(type.begin(), type.end(), x.type_guid.begin());
                std::copy(unique.begin(), unique.end(), x.unique_guid.begin());
                x.first = get(d, GE::first_lba);
                x.last = get(d, GE::last_lba);
                x.attributes = get(d, GE::attributes);
                std::copy(name.begin(), name.end(), x.name.begin());
                t.entries.push_back(x);
            }
            return t;
        }
    }
    // MBR entries count only when no protective entry is present. A protective sector 0 with
    // neither GPT copy valid gives kind none. Logical partitions are appended after all the
    // primaries.
    if (!mbr_entries.empty() && !t.protective) {
        t.kind = table_kind::mbr;
        t.entries = mbr_entries;
        for (const table_entry_s& x : mbr_entries)
            if (x.extended) read_logical(device, ss, sectors, x.first, x.last, &t.entries);
    }
    return t;
}

// Looks for the GPT signature one sector in and one sector from the end, first for 512-byte and
// then for 4096-byte sectors, and returns the first size that matches. A device smaller than two
// sectors of a size skips that size.
uint32_t guess_sector_size(platform::Device& device, uint32_t fallback) {
    const uint64_t size = device.size();
    auto gpt_at = [&](uint64_t offset) {
        uint8_t b[GH::signature.size] = {};
        if (offset + sizeof b > size || device.read_at(offset, b, sizeof b)) return false;
        return ondisk::starts_with(b, GH::signature, GH::kSignature);
    };
    for (uint32_t ss : {512u, 4096u}) {
        if (size < 2 * uint64_t{ss}) continue;
        if (gpt_at(ss) || gpt_at(size - ss)) return ss;
    }
    return fallback;
}

repair_plan_s plan_repair(platform::Device& device, uint32_t ss, uint64_t drive_bytes,
                          const std::vector<partition_item_s>& found, table_choice choice,
                          const platform::disk_geometry_s& geometry) {
    repair_plan_s plan;
    plan.sector_bytes = ss;
    plan.drive_bytes = drive_bytes;
    // A partial last sector is dropped: the plan works in whole sectors.
    const uint64_t sectors = drive_bytes / ss;
    std::vector<uint8_t> s0;
    if (sectors == 0 || !read_sectors(device, 0, 1, ss, &s0)) {
        plan.refused = refusal::cannot_read;
        plan.message = QStringLiteral("sector 0 of %1 cannot be read").arg(device.path());
        return plan;
    }
    plan.current = read_table(device, ss, sectors);
    const drive_table_s& cur = plan.current;
    // Each refusal returns a copy of the plan with the reason and message set, and with no writes.
    auto refuse = [&](refusal r, const QString& why) {
        plan.refused = r;
        plan.message = why;
        return plan;
    };
    if (found.empty())
        return refuse(refusal::nothing_found, QStringLiteral("no partitions were found, so there is nothing to write"));
    // A single found volume at sector 0 refuses the whole plan.
    for (const partition_item_s& p : found) {
        if (p.start_sector == 0)
            return refuse(refusal::whole_disk,
                          QStringLiteral("%1 starts at sector 0: the disk holds this one volume and "
                                         "no partition table, and needs none")
                              .arg(describe_found(p)));
    }

    // A protective entry counts as GPT even when neither GPT copy could be read.
    const bool was_gpt = cur.kind == table_kind::gpt || cur.protective;
    const bool big = drive_bytes > kMbrLimitBytes;
    switch (choice) {
    case table_choice::mbr:
        if (big)
            return refuse(refusal::mbr_too_large,
                          QStringLiteral("the disk is %1, above the 2 TiB an MBR can describe; it "
                                         "needs a GPT")
                              .arg(format_size(drive_bytes)));
        if (was_gpt)
            return refuse(refusal::mbr_on_gpt,
                          QStringLiteral("the disk is partitioned with GPT; an MBR table would "
                                         "replace it"));
        plan.kind = table_kind::mbr;
        break;
    case table_choice::gpt:
        plan.kind = table_kind::gpt;
        break;
    case table_choice::automatic:
        // Automatic picks GPT for a disk that was GPT or is above the MBR limit, otherwise MBR.
        plan.kind = was_gpt || big ? table_kind::gpt : table_kind::mbr;
        break;
    }
    // An MBR in use is never replaced by a GPT. cur.kind is mbr only when it has entries, so
    // front() exists.
    if (plan.kind == table_kind::gpt && cur.kind == table_kind::mbr)
        return refuse(refusal::gpt_over_mbr,
                      QStringLiteral("sector 0 holds an MBR table in use (%1); a GPT would "
                                     "replace it")
                          .arg(describe_entry(cur.entries.front(), table_kind::mbr)));

    // The table to start from: what is there when it is of the kind written.
    const bool keep = cur.kind == plan.kind;
    // When the kind stays the same, every current entry is kept and new ones go into free slots.
    // Otherwise the planned table starts empty.
    plan.planned = keep ? cur.entries : std::vector<table_entry_s>{};
    drive_table_s shape = cur;
    if (plan.kind == table_kind::gpt && !keep) {
        shape.disk_guid = random_guid();
        shape.gpt_entry_count = GH::kDefaultEntries;
        shape.gpt_entry_size = GH::kDefaultEntryBytes;
        const uint64_t array_sectors = (uint64_t{GH::kDefaultEntries} * GH::kDefaultEntryBytes + ss - 1) / ss;
        // A fresh GPT needs two entry arrays, two headers and sector 0. With 32 array sectors, the
        // disk must have at least 69 sectors; on 1000 sectors the usable range is 34–966.
        if (sectors < 2 * (array_sectors + 2) + 1)
            return refuse(refusal::nothing_to_add, QStringLiteral("the disk is too small for a GPT"));
        shape.first_usable = 2 + array_sectors;
        shape.last_usable = sectors - 2 - array_sectors;
    }

    // Only primary slots are tracked here; logical entries have no slot.
    std::set<int> used_slots;
    for (const table_entry_s& e : plan.planned)
        if (e.slot >= 0) used_slots.insert(e.slot);
    const int slot_count = plan.kind == table_kind::mbr ? static_cast<int>(M::entry_count)
                                                   : static_cast<int>(shape.gpt_entry_count);
    int added = 0;
    for (const partition_item_s& p : found) {
        found_fate_s f;
        f.item = p;
        // The range must be in order and end before the drive's last whole sector.
        if (p.end_sector < p.start_sector || p.end_sector >= sectors) {
            f.what = fate::past_end;
            plan.fates.push_back(f);
            continue;
        }
        bool settled = false;
        // A match first (a logical partition matches inside its extended one).
        for (size_t i = 0; i < plan.planned.size() && !settled; ++i) {
            const table_entry_s& e = plan.planned[i];
            if (!e.extended && !e.added && e.first == p.start_sector && p.end_sector <= e.last) {
                f.what = fate::matches;
                f.entry = static_cast<int>(i);
                f.other = e;
                settled = true;
            }
        }
        // Without a match, any overlap, including with an extended entry or one added earlier in
        // this loop, refuses the found partition. Found partitions later in the list therefore
        // lose to earlier ones.
        for (size_t i = 0; i < plan.planned.size() && !settled; ++i) {
            const table_entry_s& e = plan.planned[i];
            if (overlap(e.first, e.last, p.start_sector, p.end_sector)) {
                f.what = fate::overlaps;
                f.entry = static_cast<int>(i);
                f.other = e;
                settled = true;
            }
        }
        if (!settled) {
            // For MBR, the start must fit in 32 bits and the count, end − start + 1, must be at
            // most 2^32 − 1. For GPT, the partition must lie within the usable range of the table
            // being written.
            const bool addressable =
                plan.kind == table_kind::mbr
                    ? p.start_sector <= kMax32 && p.end_sector - p.start_sector < kMax32
                    : p.start_sector >= shape.first_usable && p.end_sector <= shape.last_usable;
            // The lowest free slot is taken.
            int slot = 0;
            while (slot < slot_count && used_slots.count(slot)) ++slot;
            if (!addressable) {
                f.what = fate::not_addressable;
            } else if (slot >= slot_count) {
                f.what = fate::no_free_entry;
            } else {
                table_entry_s e;
                e.slot = slot;
                e.first = p.start_sector;
                e.last = p.end_sector;
                e.added = true;
                e.file_system = p.file_system;
                // The MBR type is the low byte of the found partition's type.
                e.mbr_type = static_cast<uint8_t>(p.type & 0xFF);
                e.type_guid = is_linux(p) ? kGuidLinuxData : kGuidBasicData;
                e.unique_guid = random_guid();
                const QString name = p.file_system;
                // The name is the file system in UTF-16LE, at most 36 code units.
                for (int k = 0; k < name.size() && k < 36; ++k)
                    ondisk::put_le16(e.name, static_cast<size_t>(k) * 2, name[k].unicode());
                // A fresh MBR makes its first partition the one to boot, as it always did.
                e.active = plan.kind == table_kind::mbr && !keep && added == 0;
                used_slots.insert(slot);
                plan.planned.push_back(e);
                f.what = fate::added;
                f.entry = static_cast<int>(plan.planned.size() - 1);
                ++added;
            }
        }
        plan.fates.push_back(f);
    }
    // Primary entries come first in slot order, then logical ones by first sector.
    std::stable_sort(plan.planned.begin(), plan.planned.end(), [](const auto& a, const auto& b) {
        if (a.logical != b.logical) return !a.logical;
        return a.logical ? a.first < b.first : a.slot < b.slot;
    });

    // A GPT whose copies are not both intact, or whose sector 0 lost its protective entry,
    // is mended even when nothing is added.
    const bool gpt_damaged =
        plan.kind == table_kind::gpt && keep && (!cur.gpt_primary_ok || !cur.gpt_backup_ok || !cur.protective);
    plan.restores_gpt = gpt_damaged;
    // Nothing new and nothing to mend means no writes. The message explains why each found
    // partition was left out.
    if (added == 0 && !gpt_damaged) {
        QStringList why = refused_lines(plan);
        return refuse(refusal::nothing_to_add,
                      why.isEmpty() ? QStringLiteral("the table already holds every partition found")
                                    : QStringLiteral("no partition can be added: ") +
                                          why.join(QStringLiteral("; ")));
    }

    if (plan.kind == table_kind::mbr) {
        std::vector<uint8_t> sector = s0;
        const std::span<uint8_t> s(sector);
        // When no MBR is kept, the boot code is laid over sector 0 and the table area up to the
        // boot signature is cleared. Only added entries are written, so the bytes of kept entries
        // stay exactly as read.
        if (!keep) {
            // No table in use: our boot program, the disk signature kept, a fresh table.
            for (size_t i = 0; i < mbr_boot_code.size() && i < sector.size(); ++i) sector[i] = mbr_boot_code[i];
            zero_range(sector, M::table_offset, ondisk::boot_signature.offset);
        }
        for (const table_entry_s& e : plan.planned)
            if (e.added) put_mbr_entry(s, static_cast<size_t>(e.slot), e, geometry);
        ondisk::put_boot_signature(s);
        plan.writes.push_back({0, as_bytes(sector)});
        return plan;
    }

    // GPT: both entry arrays and headers, and a protective MBR when sector 0 has none.
    std::vector<uint8_t> array(size_t{shape.gpt_entry_count} * shape.gpt_entry_size, 0);
    // The intact copy is read again so the array keeps every entry's bytes as they are. If that
    // read fails, the array starts from zeros.
    if (keep) {
        // Start from the intact copy's array so that bytes we do not interpret survive.
        const gpt_copy src = cur.gpt_primary_ok ? read_gpt(device, 1, ss, sectors)
                                                : read_gpt(device, sectors - 1, ss, sectors);
        if (src.ok) array = src.array;
    }
    for (const table_entry_s& e : plan.planned)
        if (e.added)
            put_gpt_entry(std::span<uint8_t>(array).subspan(size_t{static_cast<size_t>(e.slot)} * shape.gpt_entry_size,
                                                            shape.gpt_entry_size),
                          e);
    // As in read_gpt, the CRC covers the unpadded array; the written array is padded to whole
    // sectors.
    const uint32_t array_crc = crc32_of(array);
    const uint64_t array_sectors = (array.size() + ss - 1) / ss;
    std::vector<uint8_t> padded = array;
    padded.resize(array_sectors * ss, 0);
    const uint64_t last = sectors - 1;
    const uint64_t primary_array = 2;
    // The backup array lies right before the backup header in the last sector.
    const uint64_t backup_array = last - array_sectors;
    // Matters mostly for a kept GPT, whose usable range comes from the existing header and must
    // not reach into either array.
    if (shape.first_usable < primary_array + array_sectors || shape.last_usable >= backup_array)
        return refuse(refusal::nothing_to_add,
                      QStringLiteral("the GPT's usable area leaves no room for its entry arrays"));
    if (!cur.protective) {
        std::vector<uint8_t> pmbr = s0;
        // Only the bytes from the disk signature up to the table survive. The boot code, the table
        // and the signature are cleared, and the signature is written again below.
        zero_range(pmbr, 0, M::disk_signature.offset);
        zero_range(pmbr, M::table_offset, M::bytes);
        // One entry covering the whole disk from sector 1 (all of it that 32 bits reach),
        // its CHS fields as far as they go: tools that know no GPT leave it alone.
        const std::span<uint8_t> p = std::span<uint8_t>(pmbr).subspan(M::entry_offset(0), M::entry_bytes);
        static constexpr uint8_t kChsFirst[3] = {0x00, 0x02, 0x00};
        static constexpr uint8_t kChsLast[3] = {0xFF, 0xFF, 0xFF};
        ondisk::put_bytes(p, ME::chs_first, kChsFirst);
        put(p, ME::type, kPartitionTypeGptProtective);
        ondisk::put_bytes(p, ME::chs_last, kChsLast);
        put(p, ME::first_sector, 1u);
        // Counted from sector 1, so it equals the last sector's index, capped at 32 bits: a
        // 1000-sector disk gets 999.
        put(p, ME::sector_count, static_cast<uint32_t>(std::min<uint64_t>(last, kMax32)));
        ondisk::put_boot_signature(pmbr);
        plan.writes.push_back({0, as_bytes(pmbr)});
    }
    // Offsets are in bytes. The primary header points to the last sector as its alternate and the
    // backup header points back to sector 1, and both carry the same array CRC.
    plan.writes.push_back({ss, as_bytes(gpt_header(shape, 1, last, primary_array, array_crc, ss))});
    plan.writes.push_back({primary_array * ss, as_bytes(padded)});
    plan.writes.push_back({backup_array * ss, as_bytes(padded)});
    plan.writes.push_back({last * ss, as_bytes(gpt_header(shape, last, 1, backup_array, array_crc, ss))});
    return plan;
}

QStringList refused_lines(const repair_plan_s& plan) {
    // English reasons for each left-out found partition; matched and added ones produce no line.
    QStringList out;
    for (const found_fate_s& f : plan.fates) {
        const QString what = describe_found(f.item);
        switch (f.what) {
        case fate::matches:
        case fate::added:
            break;
        case fate::overlaps:
            out << QStringLiteral("%1 overlaps %2 of the table and is not written")
                       .arg(what, describe_entry(f.other, plan.kind));
            break;
        case fate::past_end:
            out << QStringLiteral("%1 runs past the end of the drive (%2 sectors) and is not written")
                       .arg(what)
                       .arg(plan.drive_bytes / plan.sector_bytes);
            break;
        case fate::no_free_entry:
            out << QStringLiteral("%1 is not written: the table has no free entry left").arg(what);
            break;
        case fate::not_addressable:
            out << (plan.kind == table_kind::mbr
                        ? QStringLiteral("%1 lies beyond what an MBR can address (2^32 sectors) "
                                         "and is not written; use a GPT")
                        : QStringLiteral("%1 lies outside the GPT's usable sectors and is not written"))
                       .arg(what);
            break;
        }
    }
    return out;
}

QString plan_text(const repair_plan_s& plan) {
    // One row for each slot used before or after, with the current and the planned entry side by
    // side. An asterisk marks the active entry and "ext" marks an extended one.
    auto cell = [&](const table_entry_s* e, table_kind kind) {
        if (!e) return QStringLiteral("-");
        QString what = kind == table_kind::gpt
                           ? (e->type_guid == kGuidBasicData   ? QStringLiteral("basic data")
                              : e->type_guid == kGuidLinuxData ? QStringLiteral("Linux data")
                                                               : guid_text(e->type_guid).left(8))
                           : QStringLiteral("0x%1").arg(e->mbr_type, 2, 16, QChar(u'0'));
        if (e->extended) what += QStringLiteral(" ext");
        if (e->active) what += QStringLiteral(" *");
        return QStringLiteral("%1 %2-%3").arg(what).arg(e->first).arg(e->last);
    };
    // Logical entries are keyed 100000 plus their first sector so they sort after the slots: a
    // logical partition at 1063 gets key 101063.
    auto key = [](const table_entry_s& e) { return e.logical ? 100000 + static_cast<long long>(e.first) : e.slot; };
    std::set<long long> rows;
    for (const auto& e : plan.current.entries) rows.insert(key(e));
    for (const auto& e : plan.planned) rows.insert(key(e));
    const QString head_cur = QStringLiteral("now (%1)").arg(table_kind_name(plan.current.kind));
    const QString head_new = QStringLiteral("after the repair (%1)").arg(table_kind_name(plan.kind));
    QStringList lines;
    // Negative field widths left-align, padding the entry label to 7 characters and the current
    // column to 40.
    lines << QStringLiteral("%1  %2  %3").arg(QStringLiteral("entry"), -7).arg(head_cur, -40).arg(head_new);
    for (long long k : rows) {
        const table_entry_s* c = nullptr;
        const table_entry_s* n = nullptr;
        for (const auto& e : plan.current.entries)
            if (key(e) == k) c = &e;
        for (const auto& e : plan.planned)
            if (key(e) == k) n = &e;
        const QString label = k >= 100000 ? QStringLiteral("logical") : QString::number(k + 1);
        QString right = cell(n, plan.kind);
        if (n && n->added) right += QStringLiteral("  new: %1").arg(n->file_system);
        lines << QStringLiteral("%1  %2  %3").arg(label, -7).arg(cell(c, plan.current.kind), -40).arg(right);
    }
    // States which part the rewrite mends: a bad primary copy first, then a bad backup copy,
    // otherwise the missing protective entry.
    if (plan.restores_gpt)
        lines << QStringLiteral("The GPT is rewritten whole: %1.")
                     .arg(!plan.current.gpt_primary_ok ? QStringLiteral("the primary header and entries are restored from the backup copy")
                          : !plan.current.gpt_backup_ok ? QStringLiteral("the backup header and entries are restored from the primary copy")
                                                        : QStringLiteral("sector 0 gets its protective entry back"));
    return lines.join(u'\n');
}

}  // namespace partition
