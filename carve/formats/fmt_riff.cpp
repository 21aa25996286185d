// RIFF (WebP, WAV, AVI): the RIFF chunk states its size. An AVI larger than 1 GiB goes
// on in "AVIX" RIFF chunks that follow directly.
#include <algorithm>
#include <cstring>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 16);
    if (!h) return false;
    const uint32_t size = le32(h + 4);
    const char* type;
    if (std::memcmp(h + 8, "WEBPVP8", 7) == 0 && (h[15] == ' ' || h[15] == 'L' || h[15] == 'X'))
        type = "webp";
    else if (std::memcmp(h + 8, "WAVE", 4) == 0 && (std::memcmp(h + 12, "fmt ", 4) == 0 ||
                                                    std::memcmp(h + 12, "JUNK", 4) == 0 ||
                                                    std::memcmp(h + 12, "bext", 4) == 0))
        type = "wav";
    else if (std::memcmp(h + 8, "AVI LIST", 8) == 0)
        type = "avi";
    else
        return false;
    if (size < 12) return false;
    // The size covers the form; a pad byte after an odd-sized form is not always written,
    // and the next file may start right there.
    uint64_t end = 8 + uint64_t(size);
    if (std::strcmp(type, "avi") == 0) {
        for (int parts = 0; parts < 10'000; ++parts) {
            const uint8_t* x = s.peek(end, 12);
            if (!x || std::memcmp(x, "RIFF", 4) != 0 || std::memcmp(x + 8, "AVIX", 4) != 0) break;
            const uint32_t more = le32(x + 4);
            end += 8 + uint64_t(more) + (more & 1);
        }
    }
    m.type = type;
    m.length = end;
    return true;
}

constexpr signature_s kSignatures[] = {{"RIFF"}};
constexpr const char* kTypes[] = {"webp", "wav", "avi"};

}  // namespace

extern const format_s kFormatRiff{"riff", "wav", "RIFF media (WebP, WAV, AVI)", 4 * GiB, kSignatures, check, kTypes};

}  // namespace carve
