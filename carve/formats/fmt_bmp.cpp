// BMP: the file header states the file size; the info header must agree with it.
#include <cstdlib>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    // Reads the 14-byte file header plus the first 16 bytes of the info header; null when fewer
    // than 30 bytes lie within size().
    const uint8_t* h = s.peek(0, 30);
    if (!h) return false;
    const uint32_t file_size = le32(h + 2);
    const uint32_t data_offset = le32(h + 10);
    const uint32_t info_size = le32(h + 14);
    // Only the known info header sizes pass; size 12 is the core header, whose dimensions are
    // 16-bit.
    if (info_size != 12 && info_size != 40 && info_size != 52 && info_size != 56 &&
        info_size != 64 && info_size != 108 && info_size != 124)
        return false;
    if (le32(h + 6) != 0) return false;  // reserved words
    // The pixels must start after both headers and before the stated end, e.g. a 40-byte info
    // header needs an offset of at least 54.
    if (data_offset < 14 + info_size || data_offset >= file_size) return false;
    uint64_t width, height;
    uint16_t planes, bits;
    if (info_size == 12) {
        width = le16(h + 18);
        height = le16(h + 20);
        planes = le16(h + 22);
        bits = le16(h + 24);
    } else {
        // The compression word sits at bytes 30 to 33, past the first peek.
        const uint8_t* i = s.peek(0, 34);
        if (!i) return false;
        // A negative height (top-down rows) counts by its magnitude; widening to int64 first lets
        // abs take INT32_MIN.
        width = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(h + 18)))));
        height = static_cast<uint64_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le32(h + 22)))));
        planes = le16(h + 26);
        bits = le16(h + 28);
        const uint32_t compression = le32(i + 30);
        if (compression > 6) return false;
        if (compression == 0) {
            // Uncompressed rows are padded to 4 bytes; the pixels must fit in the file.
            const uint64_t row = (width * bits + 31) / 32 * 4;
            if (width && height && row * height > uint64_t(file_size) - data_offset + 4) return false;
        }
    }
    if (planes != 1 || width == 0 || height == 0 || width > 1'000'000 || height > 1'000'000)
        return false;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 0)
        return false;
    // The length is taken from the file header alone.
    m.length = file_size;
    return true;
}

constexpr signature_s kSignatures[] = {{"BM"}};
constexpr const char* kTypes[] = {"bmp"};

}  // namespace

extern const format_s kFormatBmp{"bmp", "bmp", "Windows bitmap", 256 * MiB, kSignatures, check, kTypes};

}  // namespace carve
