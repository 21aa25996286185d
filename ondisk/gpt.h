#pragma once
// The GUID partition table: a header in the drive's sector 1 and a copy in its last
// sector, each pointing at an array of entries (the primary array follows the primary
// header; the backup array lies just before the backup header). Offsets are from the
// start of the header sector or of one entry; integers are little-endian; sector numbers
// (LBAs) are in the drive's own sectors. Both CRCs are the zlib CRC-32.

#include <cstdint>

#include "ondisk/bytes.h"

namespace ondisk {

namespace gpt_header {
inline constexpr byte_run signature{0x00, 8};              // kSignature
inline constexpr le<uint32_t> revision{0x08};              // kRevision1
inline constexpr le<uint32_t> header_size{0x0C};           // bytes the header CRC covers, kHeaderBytes
inline constexpr le<uint32_t> header_crc{0x10};            // CRC-32 of header_size bytes with this field 0
inline constexpr le<uint32_t> reserved{0x14};              // 0
inline constexpr le<uint64_t> my_lba{0x18};                // where this header lies
inline constexpr le<uint64_t> alternate_lba{0x20};         // where the other header lies
inline constexpr le<uint64_t> first_usable{0x28};          // first sector a partition may use
inline constexpr le<uint64_t> last_usable{0x30};           // last sector a partition may use, inclusive
inline constexpr byte_run disk_guid{0x38, 16};             // mixed-endian GUID, as entries store theirs
inline constexpr le<uint64_t> entries_lba{0x48};           // first sector of the entry array
inline constexpr le<uint32_t> entry_count{0x50};           // entries in the array, used or not
inline constexpr le<uint32_t> entry_size{0x54};            // bytes per entry: 128 or a larger multiple of 8
inline constexpr le<uint32_t> entries_crc{0x58};           // CRC-32 of entry_count * entry_size bytes
// The rest of the sector is zeros.
inline constexpr std::string_view kSignature{"EFI PART", 8};
inline constexpr uint32_t kRevision1 = 0x00010000;
inline constexpr uint32_t kHeaderBytes = 92;
// What partitioning tools write: 128 entries of 128 bytes, 16 KiB.
inline constexpr uint32_t kDefaultEntries = 128;
inline constexpr uint32_t kDefaultEntryBytes = 128;
}  // namespace gpt_header

namespace gpt_entry {
inline constexpr byte_run type_guid{0x00, 16};             // all zeros: the entry is unused
inline constexpr byte_run unique_guid{0x10, 16};
inline constexpr le<uint64_t> first_lba{0x20};
inline constexpr le<uint64_t> last_lba{0x28};              // inclusive
inline constexpr le<uint64_t> attributes{0x30};            // bit 0 platform-required, bits 48-63 per type
inline constexpr byte_run name{0x38, 72};                  // 36 UTF-16LE code units, zero padded
inline constexpr size_t min_bytes = 128;
}  // namespace gpt_entry

}  // namespace ondisk
