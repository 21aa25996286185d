#pragma once
// The ext2/3/4 superblock: 1024 bytes at byte 1024 of the volume, with copies at the
// start of some later block groups (all of them, or groups 0, 1 and powers of 3, 5 and 7
// with the sparse-superblock feature). Offsets are from the start of the superblock;
// integers are little-endian; counts are in blocks of 1024 << log_block_size bytes.

#include <cstdint>

#include "ondisk/bytes.h"

namespace ondisk {

namespace ext_superblock {
inline constexpr le<uint32_t> inodes_count{0x00};          // inodes_per_group times the groups
inline constexpr le<uint32_t> blocks_count_lo{0x04};
inline constexpr le<uint32_t> reserved_blocks_lo{0x08};
inline constexpr le<uint32_t> free_blocks_lo{0x0C};
inline constexpr le<uint32_t> free_inodes{0x10};
inline constexpr le<uint32_t> first_data_block{0x14};      // the superblock's block: 1 with 1 KiB blocks, else 0
inline constexpr le<uint32_t> log_block_size{0x18};        // block = 1024 << this
inline constexpr le<uint32_t> log_cluster_size{0x1C};
inline constexpr le<uint32_t> blocks_per_group{0x20};
inline constexpr le<uint32_t> clusters_per_group{0x24};
inline constexpr le<uint32_t> inodes_per_group{0x28};
inline constexpr le<uint16_t> magic{0x38};                 // kMagic
inline constexpr le<uint16_t> state{0x3A};                 // 1 clean, 2 errors
inline constexpr le<uint32_t> rev_level{0x4C};             // 0 original, 1 dynamic
inline constexpr le<uint16_t> block_group_nr{0x5A};        // the group this copy lies in; 0 in the primary
inline constexpr le<uint32_t> feature_compat{0x5C};        // kCompat*
inline constexpr le<uint32_t> feature_incompat{0x60};      // kIncompat*
inline constexpr le<uint32_t> feature_ro_compat{0x64};     // kRoCompat*
inline constexpr byte_run uuid{0x68, 16};
inline constexpr byte_run volume_name{0x78, 16};           // zero padded
inline constexpr le<uint32_t> blocks_count_hi{0x150};      // with kIncompat64Bit
inline constexpr uint64_t kPrimaryOffset = 1024;           // bytes from the volume start
inline constexpr size_t bytes = 1024;
inline constexpr uint16_t kMagic = 0xEF53;
inline constexpr uint32_t kCompatHasJournal = 0x0004;      // ext3 and later
inline constexpr uint32_t kIncompatExtents = 0x0040;       // ext4
inline constexpr uint32_t kIncompat64Bit = 0x0080;         // ext4
inline constexpr uint32_t kIncompatFlexBg = 0x0200;        // ext4
inline constexpr uint32_t kRoCompatHugeFile = 0x0008;      // ext4
inline constexpr uint32_t kRoCompatDirNlink = 0x0020;      // ext4
inline constexpr uint32_t kRoCompatExtraIsize = 0x0040;    // ext4
}  // namespace ext_superblock

}  // namespace ondisk
