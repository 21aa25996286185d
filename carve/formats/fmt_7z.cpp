// 7z: the start header (protected by its CRC) gives the offset and size of the header
// at the end of the archive.
#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 32);
    if (!h || h[6] != 0) return false;
    if (crc32(0, h + 12, 20) != le32(h + 8)) return false;
    const uint64_t next_offset = le64(h + 12), next_size = le64(h + 20);
    if (next_size == 0 || next_size > 1 * GiB || next_offset > (uint64_t(1) << 48)) return false;
    m.length = 32 + next_offset + next_size;
    // The next header's CRC, when it can be read, confirms the length.
    if (m.length <= s.size() && next_size <= source::kWindow) {
        const uint8_t* n = s.peek(32 + next_offset, size_t(next_size));
        if (n && crc32(0, n, size_t(next_size)) != le32(h + 28)) return false;
    }
    return true;
}

constexpr signature_s kSignatures[] = {{"7z\xBC\xAF\x27\x1C"}};
constexpr const char* kTypes[] = {"7z"};

}  // namespace

extern const format_s kFormat7z{"7z", "7z", "7-Zip archive", 16 * GiB, kSignatures, check, kTypes};

}  // namespace carve
