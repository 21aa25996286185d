// SQLite 3: page size times the database size in pages, both from the header. The page
// count is trusted only when the header says it is current (valid-for == change counter).
#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 100);
    if (!h) return false;
    uint32_t page = be16(h + 16);
    if (page == 1) page = 65536;
    if (page < 512 || (page & (page - 1)) != 0) return false;
    if (h[18] < 1 || h[18] > 2 || h[19] < 1 || h[19] > 2) return false;  // read/write versions
    if (h[21] != 64 || h[22] != 32 || h[23] != 32) return false;  // payload fractions
    const uint32_t pages = be32(h + 28);
    if (pages == 0 || be32(h + 92) != be32(h + 24)) return false;
    m.length = uint64_t(page) * pages;
    return true;
}

constexpr signature_s kSignatures[] = {{std::string_view("SQLite format 3\0", 16)}};
constexpr const char* kTypes[] = {"sqlite"};

}  // namespace

extern const format_s kFormatSqlite{"sqlite", "sqlite", "SQLite database", 16 * GiB, kSignatures, check, kTypes};

}  // namespace carve
