// PDF: up to the last %%EOF within reach. An incremental update or the second part of
// a linearised file follows an %%EOF with more objects or a cross-reference section;
// anything else after it is not this file's.
#include <algorithm>
#include <cctype>

#include "carve/format.h"

namespace carve {
namespace {

bool continues(source& s, uint64_t pos) {
    size_t got = 0;
    const uint8_t* p = s.peek_some(pos, 64, &got);
    if (!p) return false;
    size_t i = 0;
    while (i < got && (p[i] == ' ' || p[i] == '\r' || p[i] == '\n' || p[i] == '\t')) ++i;
    if (i == got) return false;
    if (got - i >= 4 && std::equal(p + i, p + i + 4, "xref")) return true;
    if (got - i >= 1 && p[i] == '%' && !(got - i >= 5 && std::equal(p + i, p + i + 5, "%PDF-")))
        return true;  // a comment line, but not the start of another file
    // "N G obj"
    size_t j = i;
    while (j < got && std::isdigit(p[j])) ++j;
    if (j == i || j >= got || p[j] != ' ') return false;
    ++j;
    const size_t g = j;
    while (j < got && std::isdigit(p[j])) ++j;
    if (j == g || j >= got || p[j] != ' ') return false;
    ++j;
    return got - j >= 3 && std::equal(p + j, p + j + 3, "obj");
}

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 8);
    if (!h || !std::isdigit(h[5]) || h[6] != '.' || !std::isdigit(h[7])) return false;
    uint64_t pos = 8;
    uint64_t end = 0;
    for (int updates = 0; updates < 100'000; ++updates) {
        const uint64_t at = s.find(pos, s.size(), "%%EOF");
        if (at == source::npos) break;
        end = skip_eol(s, at + 5);
        if (!continues(s, end)) {
            m.length = end;
            return true;
        }
        pos = end;
    }
    if (end) {
        m.length = end;
        return true;
    }
    m.ran_out = true;
    m.searched = true;
    return true;
}

constexpr signature_s kSignatures[] = {{"%PDF-"}};
constexpr const char* kTypes[] = {"pdf"};

}  // namespace

extern const format_s kFormatPdf{"pdf", "pdf", "PDF document", 1 * GiB, kSignatures, check, kTypes};

}  // namespace carve
