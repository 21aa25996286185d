// JPEG: walk the marker segments from SOI to the end-of-image marker of the outer image.
// Segments carry their own lengths, so an EXIF thumbnail inside APP1 is stepped over
// whole; entropy-coded data after SOS runs to the next marker that is not a restart.
#include <cstring>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 4);
    if (!h) return false;
    // The first segment after SOI: APPn, DQT, DHT, SOF, COM or DRI.
    const uint8_t first = h[3];
    if (!((first >= 0xE0 && first <= 0xEF) || first == 0xDB || first == 0xC4 || first == 0xFE ||
          first == 0xDD || (first >= 0xC0 && first <= 0xCF && first != 0xC8 && first != 0xCC)))
        return false;
    uint64_t pos = 2;
    bool seen_frame = false, seen_scan = false;
    for (int segments = 0; segments < 1'000'000; ++segments) {
        const uint8_t* p = s.peek(pos, 2);
        if (!p) {
            m.ran_out = true;
            return seen_frame;
        }
        if (p[0] != 0xFF) return false;
        uint8_t marker = p[1];
        // Fill bytes before a marker.
        while (marker == 0xFF) {
            ++pos;
            p = s.peek(pos, 2);
            if (!p) {
                m.ran_out = true;
                return seen_frame;
            }
            marker = p[1];
        }
        if (marker == 0xD9) {
            if (!seen_frame || !seen_scan) return false;
            m.length = pos + 2;
            return true;
        }
        if (marker == 0x00 || marker == 0xD8) return false;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        const uint8_t* l = s.peek(pos + 2, 2);
        if (!l) {
            m.ran_out = true;
            return seen_frame;
        }
        const uint16_t length = be16(l);
        if (length < 2) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 8) return false;
            seen_frame = true;
        }
        pos += 2 + length;
        if (marker != 0xDA) continue;
        if (!seen_frame) return false;
        seen_scan = true;
        // Entropy-coded data: 0xFF is followed by 0x00 (stuffing) or a restart marker
        // inside it; anything else is the next marker.
        for (;;) {
            size_t got = 0;
            const uint8_t* d = s.peek_some(pos, source::kWindow, &got);
            if (!d || got == 0) {
                m.ran_out = true;
                return true;
            }
            const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(d, 0xFF, got));
            if (!ff) {
                pos += got;
                continue;
            }
            pos += uint64_t(ff - d);
            const uint8_t* n = s.peek(pos, 2);
            if (!n) {
                m.ran_out = true;
                return true;
            }
            if (n[1] == 0x00 || (n[1] >= 0xD0 && n[1] <= 0xD7) || n[1] == 0xFF) {
                pos += (n[1] == 0xFF) ? 1 : 2;
                continue;
            }
            break;
        }
    }
    return false;
}

constexpr signature_s kSignatures[] = {{"\xFF\xD8\xFF"}};
constexpr const char* kTypes[] = {"jpg"};

}  // namespace

extern const format_s kFormatJpeg{"jpeg", "jpg", "JPEG image", 256 * MiB, kSignatures, check, kTypes};

}  // namespace carve
