#pragma once
// LZNT1, the compression NTFS applies per compression unit: a sequence of chunks of at
// most 4096 output bytes, each behind a 16-bit header, stored or compressed with
// back-references that never reach outside their own chunk.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ntfs {

inline constexpr size_t kLznt1ChunkSize = 4096;

// Decompresses `in` into `out`. Stops at a zero chunk header, at the end of the input
// or when `out` is full. Returns the number of bytes written, or -1 when a chunk is
// malformed (its header or a back-reference points outside the data). Output past the
// returned count is left untouched.
int64_t lznt1_decompress(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace ntfs
