#pragma once
// Parsing NTFS structures for the library: the boot sector, MFT file records with their
// update-sequence fixups, attribute headers, $FILE_NAME and $STANDARD_INFORMATION values,
// attribute-list entries and runlists. The layouts are declared in ondisk/ntfs.h;
// everything here parses untrusted bytes from a span through its readers: every offset
// and length is checked against the buffer before it is used, and nothing is cast over
// the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ondisk/ntfs.h"

namespace ntfs {

// The layouts and constants are the on-disk layer's; the library reads them by these
// names.
using ondisk::fits;
using ondisk::kAttrAttributeList;
using ondisk::kAttrData;
using ondisk::kAttrEnd;
using ondisk::kAttrFileName;
using ondisk::kAttrFlagCompressed;
using ondisk::kAttrFlagEncrypted;
using ondisk::kAttrFlagSparse;
using ondisk::kAttrStandardInformation;
using ondisk::kFileAttrCompressed;
using ondisk::kFileAttrEncrypted;
using ondisk::kFixupStride;
using ondisk::kNamespaceDos;
using ondisk::kNamespacePosix;
using ondisk::kNamespaceWin32;
using ondisk::kNamespaceWin32AndDos;
using ondisk::kRecordDirectory;
using ondisk::kRecordInUse;
using ondisk::kRefRecordMask;

// 100 ns units since 1601 to seconds since 1970; 0 stays 0 (never set).
int64_t filetime_to_unix(uint64_t filetime);

struct boot_sector_s {
    uint32_t bytes_per_sector = 0;
    uint32_t cluster_size = 0;  // bytes
    uint64_t total_sectors = 0;
    uint64_t total_clusters = 0;
    int64_t mft_lcn = 0;
    int64_t mft_mirror_lcn = 0;
    uint32_t record_size = 0;  // bytes per MFT record
};

// Checks the NTFS signature and the geometry fields (ondisk::ntfs_geometry). Null when the
// sector is not an NTFS boot sector or its fields cannot describe a volume; `why`, when
// given, then says which.
std::optional<boot_sector_s> parse_boot_sector(std::span<const uint8_t> sector,
                                               ondisk::ntfs_geometry_error* why = nullptr);

enum class record_status {
    ok,
    not_a_record,  // no "FILE" signature (never used, zeroed, or "BAAD")
    bad_fixup,     // update sequence out of range or a protected sector was torn
};

// Checks the "FILE" signature and applies the update-sequence fixups in place. A record
// whose fixups do not match is left partly restored and must be skipped.
record_status apply_fixups(std::span<uint8_t> record);

// One attribute of a file record. Offsets are into the record buffer it was parsed from.
struct attribute_s {
    uint32_t type = 0;
    uint16_t flags = 0;
    uint16_t id = 0;
    bool non_resident = false;
    uint8_t name_length = 0;  // UTF-16 units
    size_t name_offset = 0;
    // Resident: the value.
    size_t value_offset = 0;
    size_t value_length = 0;
    // Non-resident: the header fields and the mapping pairs.
    int64_t lowest_vcn = 0;
    int64_t highest_vcn = 0;
    uint8_t compression_unit = 0;  // log2 of clusters per compression unit
    uint64_t allocated_size = 0;
    uint64_t data_size = 0;
    uint64_t initialized_size = 0;
    size_t runs_offset = 0;
    size_t runs_length = 0;
};

struct record_s {
    uint16_t sequence = 0;
    uint16_t flags = 0;
    uint64_t base_reference = 0;          // 0 for a base record
    std::vector<attribute_s> attributes;  // cleared and refilled by parse_record

    bool in_use() const { return (flags & kRecordInUse) != 0; }
    bool directory() const { return (flags & kRecordDirectory) != 0; }
    uint64_t base_record() const { return base_reference & kRefRecordMask; }
};

// Parses the header and walks the attributes of a record whose fixups were applied.
// Returns false when the header or any attribute header runs outside the record; no
// partial result is used then. The walk stops at the end marker or the used size.
bool parse_record(std::span<const uint8_t> record, record_s* out);

struct file_name_s {
    uint64_t parent_reference = 0;
    int64_t created = 0;  // seconds since 1970
    int64_t modified = 0;
    uint64_t real_size = 0;
    uint32_t file_attributes = 0;
    uint8_t name_space = 0;
    const uint8_t* name = nullptr;  // UTF-16LE, `name_length` units, inside the record
    uint8_t name_length = 0;
};
// The value of a resident $FILE_NAME attribute; null when it is too short for its name.
std::optional<file_name_s> parse_file_name(std::span<const uint8_t> record,
                                           const attribute_s& attribute);

// A $FILE_NAME value left in a record after its attribute header was overwritten: some
// drivers remove the name of a deleted file by writing the end marker over the header,
// which leaves the value in place. Looks, at 8-byte steps from the first attribute, for a
// resident header tail (value offset 0x18) whose value is a well-formed $FILE_NAME with a
// parent below `record_count`. Only for records that are no longer in use.
std::optional<file_name_s> find_wiped_file_name(std::span<const uint8_t> record,
                                                uint64_t record_count);

struct standard_information_s {
    int64_t created = 0;  // seconds since 1970
    int64_t modified = 0;
    uint32_t file_attributes = 0;
};
std::optional<standard_information_s> parse_standard_information(std::span<const uint8_t> record,
                                                                 const attribute_s& attribute);

// One entry of an $ATTRIBUTE_LIST value.
struct list_entry_s {
    uint32_t type = 0;
    uint8_t name_length = 0;
    int64_t lowest_vcn = 0;
    uint64_t reference = 0;  // the record holding the attribute
    uint16_t id = 0;
};
// Parses a whole attribute-list value. Stops (keeping what it read) at the first entry
// that runs past the value or is shorter than an entry header.
std::vector<list_entry_s> parse_attribute_list(std::span<const uint8_t> value);

// A run of clusters: `length` clusters from `vcn` at `lcn`, or a hole when lcn < 0.
struct run_s {
    int64_t vcn = 0;
    int64_t lcn = -1;
    uint64_t length = 0;
    bool sparse() const { return lcn < 0; }
};

// Decodes mapping pairs starting at `first_vcn`, appending to `out`. Fails (corrupt) on
// a length or offset field wider than 8 bytes, a zero or negative length, a run that
// leaves [0, total_clusters), or VCN arithmetic that would overflow. The walk is bounded
// by the input size: each run consumes at least two bytes.
bool decode_runlist(std::span<const uint8_t> pairs, int64_t first_vcn, uint64_t total_clusters,
                    std::vector<run_s>* out);

}  // namespace ntfs
