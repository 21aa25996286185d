#pragma once
// A drive's partition table as it is, and the table a repair writes.
//
// The repair never drops what is there: a master boot record or GUID partition table that
// is in use keeps every entry; found partitions that match an entry change nothing, new
// ones take free entries, and one that overlaps an entry is refused. A found partition
// that starts at sector 0 means the disk holds one volume and no table at all: nothing is
// written then. Disks above 2 TiB, and disks that were GPT, get a GPT; the rest an MBR.
//
// Sector numbers are in the drive's own sector unit (512 or 4096 bytes).

#include <array>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "partition/partition_item.h"
#include "platform/device.h"

namespace partition {

// The largest disk an MBR can describe: 2^32 sectors of 512 bytes.
inline constexpr uint64_t kMbrLimitBytes = uint64_t{1} << 41;

enum class table_kind { none, mbr, gpt };
using guid_t = std::array<uint8_t, 16>;

// Partition type GUIDs written for the file systems the search finds.
extern const guid_t kGuidBasicData;  // EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
extern const guid_t kGuidLinuxData;  // 0FC63DAF-8483-4772-8E79-3D69D8477DE4
QString guid_text(const guid_t& guid);

struct table_entry_s {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
    int slot = -1;      // MBR 0-3, GPT entry index; -1 for a logical partition
    uint8_t mbr_type = 0;
    bool active = false;
    bool extended = false;  // MBR extended partition: holds the logical ones
    bool logical = false;   // inside an extended partition
    guid_t type_guid{};
    guid_t unique_guid{};
    uint64_t attributes = 0;
    std::array<uint8_t, 72> name{};  // GPT, UTF-16LE
    bool added = false;              // new in the planned table
    QString file_system;             // of an added entry
};

struct drive_table_s {
    table_kind kind = table_kind::none;
    std::vector<table_entry_s> entries;  // in slot order, logical partitions after them
    bool protective = false;    // sector 0 holds an 0xEE entry
    bool gpt_primary_ok = false;
    bool gpt_backup_ok = false;
    guid_t disk_guid{};
    uint32_t gpt_entry_count = 0;
    uint32_t gpt_entry_size = 0;
    uint64_t first_usable = 0, last_usable = 0;
};

// Reads sector 0, the extended boot records it leads to, and both GPT headers with their
// entry arrays. Unreadable sectors count as absent.
drive_table_s read_table(platform::Device& device, uint32_t sector_bytes, uint64_t sectors);

// The sector size a disk image was written with: 4096 when a GPT header lies at byte 4096
// (or a backup header in the last 4096 bytes) and none at 512, otherwise `fallback`.
uint32_t guess_sector_size(platform::Device& device, uint32_t fallback);

enum class table_choice { automatic, mbr, gpt };

// Why a repair writes nothing.
enum class refusal {
    none,
    nothing_found,   // the search found nothing
    whole_disk,      // a found volume starts at sector 0: no table wanted
    nothing_to_add,  // every found partition is in the table already, or none can be added
    mbr_too_large,   // --mbr on a disk above 2 TiB
    mbr_on_gpt,      // --mbr on a disk that was GPT
    gpt_over_mbr,    // --gpt on a disk whose MBR table is in use
    cannot_read,     // sector 0 cannot be read
};

// What becomes of one found partition.
enum class fate {
    matches,       // an entry already describes it
    added,         // written into a free entry
    overlaps,      // overlaps an existing entry (or one added before it): refused
    past_end,      // runs past the drive's end: refused
    no_free_entry, // the table has no free entry left
    not_addressable,  // beyond what the table can hold (MBR 2^32 sectors, GPT usable area)
};

struct found_fate_s {
    partition_item_s item;
    fate what = fate::added;
    int entry = -1;          // the entry it matches, was written to, or overlaps (index in
                             // `current` for matches/overlaps, in `planned` for added)
    table_entry_s other;     // the entry it matches or overlaps
};

struct sector_write_s {
    uint64_t offset = 0;  // bytes, sector-aligned
    QByteArray bytes;     // whole sectors
};

struct repair_plan_s {
    refusal refused = refusal::none;
    QString message;  // why nothing is written, in words; empty otherwise
    uint32_t sector_bytes = 512;
    uint64_t drive_bytes = 0;
    drive_table_s current;
    table_kind kind = table_kind::none;  // what is written
    std::vector<table_entry_s> planned;  // the table after the repair
    std::vector<found_fate_s> fates;     // one per found partition, in order
    bool restores_gpt = false;           // a damaged GPT copy is rebuilt from the other
    std::vector<sector_write_s> writes;  // everything the repair writes
    bool writes_anything() const { return refused == refusal::none && !writes.empty(); }
};

// Plans the repair of `device` for the partitions found on it. Reads, never writes.
repair_plan_s plan_repair(platform::Device& device, uint32_t sector_bytes, uint64_t drive_bytes,
                          const std::vector<partition_item_s>& found, table_choice choice,
                          const platform::disk_geometry_s& geometry);

// The current table beside the one the plan writes, one line per entry, for people.
QString plan_text(const repair_plan_s& plan);
// One line per found partition that is not written, saying why.
QStringList refused_lines(const repair_plan_s& plan);
QString table_kind_name(table_kind kind);

}  // namespace partition
