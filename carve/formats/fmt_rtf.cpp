// RTF: the outer group ends at the brace that balances the first one. Escaped braces and
// backslashes do not count; a byte no RTF file holds means this is not one.
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    uint64_t pos = 0;
    int64_t depth = 0;
    bool escape = false;
    while (pos < s.size()) {
        size_t got = 0;
        const uint8_t* p = s.peek_some(pos, source::kWindow, &got);
        if (!p || got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            const uint8_t c = p[i];
            if (c == 0 || (c < 0x20 && c != '\r' && c != '\n' && c != '\t' && c != '\f')) return false;
            if (escape) {
                escape = false;
                continue;
            }
            if (c == '\\') {
                escape = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (--depth == 0) {
                    m.length = skip_eol(s, pos + i + 1);
                    return true;
                }
            }
        }
        pos += got;
    }
    m.ran_out = true;
    return pos > 64;
}

constexpr signature_s kSignatures[] = {{"{\\rtf"}};
constexpr const char* kTypes[] = {"rtf"};

}  // namespace

extern const format_s kFormatRtf{"rtf", "rtf", "Rich Text document", 256 * MiB, kSignatures, check, kTypes};

}  // namespace carve
