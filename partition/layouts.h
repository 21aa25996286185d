#pragma once
// The on-disk structures the partition search and repair read and write beyond those of
// ondisk/ (GPT, exFAT boot region, ext superblock, extended boot records), each declared
// once with its offsets, read through ondisk's bounds-checked readers. A read that does not
// fit its buffer gives 0; a write that does not fit is dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ondisk/bytes.h"

namespace partition {

// The readers are ondisk's; these names keep the partition code short.
inline uint16_t get_le16(std::span<const uint8_t> b, size_t at) { return ondisk::le16(b, at); }
inline uint32_t get_le32(std::span<const uint8_t> b, size_t at) { return ondisk::le32(b, at); }
inline uint64_t get_le64(std::span<const uint8_t> b, size_t at) { return ondisk::le64(b, at); }
inline uint8_t get_u8(std::span<const uint8_t> b, size_t at) { return ondisk::u8(b, at); }
inline void put_le(std::span<uint8_t> b, size_t at, uint64_t v, size_t bytes) {
    if (!ondisk::fits(b.size(), at, bytes)) return;
    for (size_t i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Master boot record and extended boot record (sector 0, and the first sector of each
// link of an extended partition's chain).
namespace mbr_layout {
inline constexpr size_t kBootCode = 0;          // 440 bytes of boot program
inline constexpr size_t kDiskSignature = 440;   // u32, then two bytes usually 0
inline constexpr size_t kTable = 446;           // four entries of 16 bytes
inline constexpr size_t kEntryBytes = 16;
inline constexpr size_t kEntries = 4;
inline constexpr size_t kSignature = 510;       // 55 AA
// Within an entry.
inline constexpr size_t kStatus = 0;            // 0x80 active, 0x00 inactive
inline constexpr size_t kChsFirst = 1;          // head, sector|cyl-high, cyl-low
inline constexpr size_t kType = 4;
inline constexpr size_t kChsLast = 5;
inline constexpr size_t kFirstLba = 8;          // u32
inline constexpr size_t kSectorCount = 12;      // u32
inline constexpr uint8_t kTypeProtective = 0xEE;
inline constexpr bool is_extended(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}
}  // namespace mbr_layout

// GUID partition table: the header (LBA 1, and a copy in the drive's last sector) and its
// array of entries.
namespace gpt_layout {
inline constexpr uint8_t kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
inline constexpr size_t kSignatureAt = 0;
inline constexpr size_t kRevision = 8;          // u32, 0x00010000
inline constexpr size_t kHeaderSize = 12;       // u32, 92
inline constexpr size_t kHeaderCrc = 16;        // u32, CRC-32 of the header with this field 0
inline constexpr size_t kMyLba = 24;            // u64, where this header lies
inline constexpr size_t kAlternateLba = 32;     // u64, where the other header lies
inline constexpr size_t kFirstUsable = 40;      // u64
inline constexpr size_t kLastUsable = 48;       // u64
inline constexpr size_t kDiskGuid = 56;         // 16 bytes
inline constexpr size_t kEntriesLba = 72;       // u64
inline constexpr size_t kEntryCount = 80;       // u32
inline constexpr size_t kEntrySize = 84;        // u32, 128 or a larger multiple of 8
inline constexpr size_t kEntriesCrc = 88;       // u32, CRC-32 of count * size bytes
inline constexpr uint32_t kRevision1 = 0x00010000;
inline constexpr uint32_t kHeaderBytes = 92;
inline constexpr uint32_t kDefaultEntries = 128;
inline constexpr uint32_t kDefaultEntryBytes = 128;
// Within an entry.
inline constexpr size_t kTypeGuid = 0;          // all zeros: unused entry
inline constexpr size_t kUniqueGuid = 16;
inline constexpr size_t kFirst = 32;            // u64
inline constexpr size_t kLast = 40;             // u64, inclusive
inline constexpr size_t kAttributes = 48;       // u64
inline constexpr size_t kName = 56;             // 36 UTF-16LE code units
inline constexpr size_t kNameBytes = 72;
}  // namespace gpt_layout

// exFAT boot sector (the first of the 12-sector boot region; a copy of the region follows).
namespace exfat_layout {
inline constexpr size_t kName = 3;              // "EXFAT   "
inline constexpr size_t kMustBeZero = 11;       // 53 bytes of zeros (where a BPB would be)
inline constexpr size_t kMustBeZeroBytes = 53;
inline constexpr size_t kPartitionOffset = 64;  // u64, sectors, 0 when unknown
inline constexpr size_t kVolumeLength = 72;     // u64, sectors
inline constexpr size_t kFatOffset = 80;        // u32, sectors
inline constexpr size_t kFatLength = 84;        // u32
inline constexpr size_t kClusterHeapOffset = 88;  // u32
inline constexpr size_t kClusterCount = 92;     // u32
inline constexpr size_t kVolumeFlags = 106;     // u16, left out of the checksum
inline constexpr size_t kPercentInUse = 112;    // left out of the checksum
inline constexpr size_t kBytesPerSectorShift = 108;  // 9..12
inline constexpr size_t kSectorsPerClusterShift = 109;
inline constexpr size_t kNumberOfFats = 110;    // 1 or 2
inline constexpr uint64_t kRegionSectors = 12;  // boot, 8 extended, OEM, reserved, checksum
inline constexpr uint64_t kChecksumSector = 11;
}  // namespace exfat_layout

// ext2/3/4 superblock: 1024 bytes at byte 1024 of the volume; copies at the start of
// some later block groups.
namespace ext_layout {
inline constexpr uint64_t kPrimaryOffset = 1024;
inline constexpr size_t kBytes = 1024;
inline constexpr size_t kInodesCount = 0;       // u32
inline constexpr size_t kBlocksCountLo = 4;     // u32
inline constexpr size_t kFirstDataBlock = 20;   // u32, 1 for 1 KiB blocks, else 0
inline constexpr size_t kLogBlockSize = 24;     // u32, block size = 1024 << this
inline constexpr size_t kBlocksPerGroup = 32;   // u32
inline constexpr size_t kInodesPerGroup = 40;   // u32
inline constexpr size_t kMagic = 56;            // u16, 0xEF53
inline constexpr size_t kRevLevel = 76;         // u32
inline constexpr size_t kBlockGroupNr = 90;     // u16, the group a copy lies in
inline constexpr size_t kFeatureCompat = 92;    // u32
inline constexpr size_t kFeatureIncompat = 96;  // u32
inline constexpr size_t kFeatureRoCompat = 100; // u32
inline constexpr size_t kBlocksCountHi = 0x150; // u32, with the 64-bit feature
inline constexpr uint16_t kMagicValue = 0xEF53;
inline constexpr uint32_t kCompatHasJournal = 0x0004;
inline constexpr uint32_t kIncompatExtents = 0x0040;
inline constexpr uint32_t kIncompat64Bit = 0x0080;
inline constexpr uint32_t kIncompatFlexBg = 0x0200;
inline constexpr uint32_t kRoCompatHugeFile = 0x0008;
inline constexpr uint32_t kRoCompatDirNlink = 0x0020;
inline constexpr uint32_t kRoCompatExtraIsize = 0x0040;
}  // namespace ext_layout

// FAT boot sector (BIOS parameter block) fields beyond those boot_sector.cpp names for
// the FAT32 and NTFS tests, and the FAT32 information sector.
namespace fat_layout {
inline constexpr size_t kJump = 0;
inline constexpr size_t kBytesPerSector = 11;   // u16
inline constexpr size_t kSectorsPerCluster = 13;
inline constexpr size_t kReservedSectors = 14;  // u16
inline constexpr size_t kNumberOfFats = 16;
inline constexpr size_t kRootEntries = 17;      // u16, 0 on FAT32
inline constexpr size_t kTotalSectors16 = 19;   // u16, 0 when the 32-bit field is used
inline constexpr size_t kMedia = 21;
inline constexpr size_t kFatSize16 = 22;        // u16, 0 on FAT32
inline constexpr size_t kTotalSectors32 = 32;   // u32
inline constexpr size_t kFatSize32 = 36;        // u32, FAT32
inline constexpr size_t kFsInfoSector = 48;     // u16, FAT32
inline constexpr size_t kBackupBootSector = 50; // u16, FAT32
inline constexpr uint8_t kFsInfoLead[4] = {'R', 'R', 'a', 'A'};
}  // namespace fat_layout

}  // namespace partition
