// RIFF (WebP, WAV, AVI): the RIFF chunk states its size, and the chunks inside it follow
// each other with their own sizes. The walk checks every chunk up to the stated end (and
// the sub-chunks of an AVI's movie list, where most of its bytes lie): where one does
// not lead to the next, the file's data was not stored in one piece, and it ends there,
// damaged. An AVI larger than 1 GiB goes on in "AVIX" RIFF chunks that follow directly.
#include <algorithm>
#include <cstring>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

bool printable_id(const uint8_t* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// A chunk of an AVI movie list: "00dc", "01wb" (stream number and kind), an index
// "ix00", or padding and nested lists.
bool movie_chunk_id(const uint8_t* id) {
    if (std::memcmp(id, "JUNK", 4) == 0 || std::memcmp(id, "LIST", 4) == 0) return true;
    auto digit = [](uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    auto letter = [](uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (id[0] == 'i' && id[1] == 'x') return digit(id[2]) && digit(id[3]);
    return digit(id[0]) && digit(id[1]) && letter(id[2]) && letter(id[3]);
}

// Walks the chunks in [from, end). Returns `end` when they lead exactly there (a missing
// pad byte after an odd-sized last chunk is allowed). Otherwise the chunk before the
// first one that does not fit is suspect too (its size led to bytes that are not a
// chunk, so another file may begin inside it): returns where that one begins. With
// `cut`, `end` is where the readable bytes stop, and a chunk may go on past it.
uint64_t walk(source& s, uint64_t from, uint64_t end, bool movie, int depth, bool cut) {
    uint64_t pos = from;
    uint64_t prev = from;
    for (uint64_t chunks = 0; pos + 8 <= end && chunks < 50'000'000; ++chunks) {
        const uint8_t* c = s.peek(pos, 12);
        if (!c) c = s.peek(pos, 8);
        if (!c) return prev;
        if (movie ? !movie_chunk_id(c) : !printable_id(c)) return prev;
        const uint32_t size = le32(c + 4);
        uint64_t data_end = pos + 8 + uint64_t(size);
        if (data_end > end) {
            if (!cut) return prev;
            data_end = end;
        }
        if (std::memcmp(c, "LIST", 4) == 0 && size >= 4 && depth < 4) {
            const uint8_t* kind = s.peek(pos + 8, 4);
            if (!kind || !printable_id(kind)) return prev;
            const bool movi = std::memcmp(kind, "movi", 4) == 0 || (movie && std::memcmp(kind, "rec ", 4) == 0);
            // Only the movie list is walked inside: the header lists are small and their
            // chunks vary from writer to writer.
            if (movi) {
                const uint64_t inner = walk(s, pos + 12, data_end, true, depth + 1, cut && data_end == end);
                if (inner != data_end && inner + 1 != data_end) return inner;
            }
        }
        prev = pos;
        pos = data_end;
        // A pad byte after odd-sized data, when the writer put one.
        if ((size & 1) && pos < end) {
            const uint8_t* next = s.peek(pos + 1, 4);
            const uint8_t* here = s.peek(pos, 4);
            const bool fits_here = here && (movie ? movie_chunk_id(here) : printable_id(here));
            if (pos + 1 == end || (!fits_here && next)) ++pos;
        }
    }
    return pos >= end || end - pos < 8 ? end : prev;
}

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
    m.type = type;
    // The size covers the form; a pad byte after an odd-sized form is not always written,
    // and the next file may start right there.
    uint64_t end = 8 + uint64_t(size);
    if (end > s.size()) {
        // Cut by the end of what may be read: walk what is there.
        const uint64_t reached = walk(s, 12, s.size(), false, 0, true);
        if (reached < s.size() && s.ends_at_device_end()) {
            if (reached <= 12) return false;
            m.broke_at(reached);
            return true;
        }
        m.ran_out = true;
        return true;
    }
    const uint64_t reached = walk(s, 12, end, false, 0, false);
    if (reached != end) {
        if (reached <= 12) return false;  // not one chunk fits: not a RIFF file at all
        m.broke_at(reached);
        return true;
    }
    if (std::strcmp(type, "avi") == 0) {
        for (int parts = 0; parts < 10'000; ++parts) {
            const uint8_t* x = s.peek(end, 12);
            if (!x || std::memcmp(x, "RIFF", 4) != 0 || std::memcmp(x + 8, "AVIX", 4) != 0) break;
            const uint32_t more = le32(x + 4);
            const uint64_t part_end = end + 8 + uint64_t(more);
            if (more < 4 || part_end > s.size()) break;
            const uint64_t in_part = walk(s, end + 12, part_end, false, 0, false);
            if (in_part != part_end) {
                m.broke_at(in_part);
                return true;
            }
            end = part_end + (more & 1);
        }
    }
    m.length = end;
    return true;
}

constexpr signature_s kSignatures[] = {{"RIFF"}};
constexpr const char* kTypes[] = {"webp", "wav", "avi"};

}  // namespace

extern const format_s kFormatRiff{"riff", "wav", "RIFF media (WebP, WAV, AVI)", 4 * GiB, kSignatures, check, kTypes};

}  // namespace carve
