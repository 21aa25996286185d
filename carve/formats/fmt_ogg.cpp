// Ogg (Vorbis, Opus, Theora, FLAC in Ogg): pages with checksums, one after another; the
// file ends once every logical stream that began in it has ended.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// Builds a lookup table for a most-significant-bit-first CRC over the polynomial shown, one entry
// per byte value: entry i is i placed in the top byte and shifted through eight steps. The table
// is computed at compile time.
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrc = make_table();

bool check(source& s, match_s& m) {
    uint64_t pos = 0;
    // `open` holds the serial numbers of streams that began (flag 2) and have not yet ended (flag
    // 4); `any` records that at least one stream began here.
    std::vector<uint32_t> open;
    bool any = false;
    for (uint64_t pages = 0; pages < 100'000'000; ++pages) {
        const uint8_t* h = s.peek(pos, 27);
        if (!h || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) {
            // A failed peek sets ran_out only when bytes remain in the source; a page that does
            // not start with "OggS" and version 0 just ends the walk.
            if (!h && pos < s.size()) m.ran_out = true;
            break;
        }
        const uint8_t flags = h[5];
        const uint32_t serial = le32(h + 14);
        const unsigned segments = h[26];
        const uint8_t* page = s.peek(pos, 27 + segments);
        if (!page) {
            m.ran_out = true;
            break;
        }
        uint64_t body = 0;
        for (unsigned i = 0; i < segments; ++i) body += page[27 + i];
        const uint64_t length = 27 + segments + body;
        const uint8_t* whole = s.peek(pos, size_t(length));
        if (!whole) {
            m.ran_out = true;
            break;
        }
        uint32_t crc = 0;
        // The checksum runs over the whole page from 0, with the stored checksum bytes 22..25 read
        // as zero. A mismatch ends the walk before this page.
        for (uint64_t i = 0; i < length; ++i) {
            const uint8_t byte = (i >= 22 && i < 26) ? 0 : whole[i];
            crc = (crc << 8) ^ kCrc[(crc >> 24) ^ byte];
        }
        if (crc != le32(whole + 22)) break;
        const bool known = std::find(open.begin(), open.end(), serial) != open.end();
        if (flags & 2) {
            // A second begin page for an open serial ends the walk.
            if (known) break;
            open.push_back(serial);
            any = true;
        } else if (!known) {
            break;  // a page of a stream that did not begin here
        }
        pos += length;
        if (flags & 4) {
            // The serial is always present here, because it was either already known or just
            // pushed. When the last open stream ends, the file ends after this page.
            open.erase(std::find(open.begin(), open.end(), serial));
            if (open.empty()) break;
        }
    }
    // The length is the end of the last accepted page, even when a bad or cut page stopped the
    // walk.
    if (!any) return false;
    m.length = pos;
    return true;
}

constexpr signature_s kSignatures[] = {{std::string_view("OggS\0\x02", 6)}};
constexpr const char* kTypes[] = {"ogg"};

}  // namespace

extern const format_s kFormatOgg{"ogg", "ogg", "Ogg audio and video", 4 * GiB, kSignatures, check, kTypes};

}  // namespace carve
