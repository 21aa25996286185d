#include "carve/plain_text.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "carve/bytes.h"

namespace carve {
namespace {

bool text_byte(uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c >= 0x80; }

// UTF-16 code units that text holds: line ends and tabs, Latin, Greek, Cyrillic and the
// other alphabetic scripts, punctuation, CJK and Hangul. Controls, private use and
// unassigned blocks end a run.
bool text_unit(uint16_t u) {
    if (u == '\t' || u == '\n' || u == '\r') return true;
    if (u < 0x20 || (u >= 0x7F && u < 0xA0)) return false;
    if (u < 0x2500) return true;
    if (u >= 0x2E80 && u < 0xA000) return true;
    if (u >= 0xAC00 && u < 0xD7A4) return true;
    return u >= 0xFF00 && u < 0xFFEF;
}

// Random bytes after a file's last line break may look like text for a few bytes (each
// does with odds of about 3 in 8); a run that ends this close after a line break ends at
// that line break instead.
constexpr uint64_t kStrayTail = 8;

// Most of a text is letters, digits and spaces; binary data that happens to avoid
// control bytes is mostly punctuation.
// Padding (a run of spaces or of one letter) is not a text either: words take a few
// different letters.
bool mostly_words(const uint8_t* p, size_t n) {
    size_t wordy = 0;
    bool seen[256] = {};
    size_t distinct = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        wordy += std::isalnum(c) || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c >= 0x80;
        distinct += !seen[c];
        seen[c] = true;
    }
    return wordy * 10 >= n * 6 && distinct >= 8;
}

bool utf16(source& s, bool big, match_s& m) {
    // Three in four random code units are CJK or another script, so a text in the
    // alphabetic scripts (told by its first units) ends at the first unit outside them.
    bool alphabetic = false;
    {
        size_t got = 0;
        const uint8_t* p = s.peek_some(2, 128, &got);
        size_t units = 0, low = 0;
        for (size_t i = 0; p && i + 1 < got; i += 2, ++units) low += (big ? be16(p + i) : le16(p + i)) < 0x2500;
        alphabetic = units && low * 5 >= units * 4;
    }
    uint64_t pos = 2;
    unsigned foreign = 0;  // units outside the alphabetic scripts in a row
    uint64_t foreign_from = 0;
    uint64_t last_break = 0;  // just after the last line break
    std::string head;  // the ASCII part of the first units, for naming
    for (;;) {
        size_t got = 0;
        const uint8_t* p = s.peek_some(pos, source::kWindow & ~size_t(1), &got);
        if (!p || got < 2) break;
        got &= ~size_t(1);
        size_t i = 0;
        for (; i < got; i += 2) {
            const uint16_t u = big ? be16(p + i) : le16(p + i);
            if (!text_unit(u)) break;
            // A word or two of another script may stand in such a text; four units in a
            // row may not, and the run ends before them.
            if (alphabetic && u >= 0x2500) {
                if (foreign++ == 0) foreign_from = pos + i;
                if (foreign == 4) break;
            } else {
                foreign = 0;
            }
            if (u == '\n') last_break = pos + i + 2;
            if (head.size() < 4096) head.push_back(u < 0x80 ? char(u) : 'x');
        }
        pos += i;
        if (i < got) break;
    }
    if (foreign == 4) pos = foreign_from;
    const uint64_t units = (pos - 2) / 2;
    if (units * 2 < kTextMinBytes) return false;
    if (pos < s.size() && last_break && pos - last_break <= 2 * kStrayTail) pos = last_break;
    if (!mostly_words(reinterpret_cast<const uint8_t*>(head.data()), head.size())) return false;
    m.length = pos;
    m.type = text_kind(head);
    return true;
}

bool starts_line(std::string_view line, std::string_view with) { return line.substr(0, with.size()) == with; }

std::vector<std::string_view> first_lines(std::string_view text, size_t most) {
    std::vector<std::string_view> lines;
    while (lines.size() < most) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos) break;  // a line cut by the sample's end says little
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool digits(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "00:00:01,000 --> 00:00:04,000" and the like.
bool subtitle_times(std::string_view line) {
    const size_t arrow = line.find(" --> ");
    if (arrow == std::string_view::npos || arrow < 8) return false;
    auto clock = [](std::string_view t) {
        return t.size() >= 8 && std::isdigit(uint8_t(t[0])) && std::isdigit(uint8_t(t[1])) && t[2] == ':' &&
               std::isdigit(uint8_t(t[3])) && std::isdigit(uint8_t(t[4])) && t[5] == ':';
    };
    return clock(line.substr(0, arrow)) && clock(line.substr(arrow + 5));
}

// A line that begins with a date or a time, as log lines do: "2024-05-01 ...",
// "[2024/05/01 ...", "May  1 10:00:00 ...", "10:00:00.123 ...".
bool stamped(std::string_view line) {
    if (!line.empty() && line[0] == '[') line.remove_prefix(1);
    auto d = [&](size_t i) { return i < line.size() && std::isdigit(uint8_t(line[i])); };
    if (d(0) && d(1) && d(2) && d(3) && line.size() > 7 && (line[4] == '-' || line[4] == '/') && d(5) && d(6))
        return true;
    if (d(0) && d(1) && line.size() > 5 && line[2] == ':' && d(3) && d(4)) return true;
    static const char* const kMonths[] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                          "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};
    for (const char* month : kMonths)
        if (starts_line(line, month)) return line.size() > 15 && line.find(':') < 16;
    return false;
}

// Separators outside double quotes.
size_t fields(std::string_view line, char sep) {
    size_t n = 0;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        n += !quoted && c == sep;
    }
    return n;
}

}  // namespace

const char* text_kind(std::string_view head) {
    if (head.size() >= 3 && uint8_t(head[0]) == 0xEF && uint8_t(head[1]) == 0xBB && uint8_t(head[2]) == 0xBF)
        head.remove_prefix(3);
    size_t lead = 0;
    while (lead < head.size() && std::isspace(uint8_t(head[lead]))) ++lead;
    const std::string_view body = head.substr(lead);
    std::string lower(body.substr(0, 512));
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    if (!body.empty() && (body[0] == '{' || body[0] == '[') && body.find('"') != std::string_view::npos &&
        body.find(':') != std::string_view::npos)
        return "json";
    if (!body.empty() && body[0] == '<') {
        if (lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos)
            return "html";
        if (body.find("</") != std::string_view::npos || body.find("/>") != std::string_view::npos) return "xml";
    }
    const auto lines = first_lines(body, 6);
    if (lines.size() >= 2 && digits(lines[0]) && subtitle_times(lines[1])) return "srt";
    if (!lines.empty()) {
        // Header lines up to an empty one, with a sender and one more of the usual fields.
        bool from = false, other = false, headers = true;
        for (std::string_view line : lines) {
            if (line.empty()) break;
            if (line[0] == ' ' || line[0] == '\t') continue;
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0 || line.substr(0, colon).find(' ') != std::string_view::npos) {
                headers = false;
                break;
            }
            const std::string_view name = line.substr(0, colon);
            from |= name == "From";
            other |= name == "To" || name == "Subject" || name == "Date" || name == "Message-ID";
        }
        if (headers && from && other) return "eml";
    }
    // Two lines say little: a sentence with one comma in each would pass for a table.
    if (lines.size() >= 3) {
        size_t with_stamp = 0;
        for (std::string_view line : lines) with_stamp += stamped(line);
        if (with_stamp * 3 >= lines.size() * 2) return "log";
        for (char sep : {',', ';', '\t'}) {
            const size_t n = fields(lines[0], sep);
            if (n == 0) continue;
            bool same = true;
            for (std::string_view line : lines) same &= fields(line, sep) == n;
            if (same) return "csv";
        }
    }
    return "txt";
}

bool plain_text(source& s, const uint8_t* before, size_t before_length, match_s& m) {
    const uint8_t* h = s.peek(0, kTextJoinBytes);
    if (!h) return false;
    if (h[0] == 0xFF && h[1] == 0xFE) return utf16(s, false, m);
    if (h[0] == 0xFE && h[1] == 0xFF) return utf16(s, true, m);
    // Text that goes on from before this position started earlier: it is not a file here.
    if (before_length >= kTextLead &&
        std::all_of(before + before_length - kTextLead, before + before_length, text_byte) &&
        !text_joins_here(before[before_length - 1], h))
        return false;
    uint64_t run = text_run(s, 0, kTextMaxSize);
    if (run < kTextMinBytes) return false;
    // Older text in whole sectors runs up to a sector's start, and then into the first
    // bytes of whatever follows for as long as they look like text.
    if (run < s.size() && (s.start() + run) % kTextSector < kTextSectorSlack) return false;
    if (run < s.size()) {
        const size_t tail = size_t(std::min<uint64_t>(run, kStrayTail + 1));
        const uint8_t* t = s.peek(run - tail, tail);
        if (!t) return false;
        for (size_t i = tail; i-- > 0;) {
            if (t[i] != '\n') continue;
            run = run - tail + i + 1;
            break;
        }
    }
    const size_t sample = size_t(std::min<uint64_t>(run, 4096));
    const uint8_t* p = s.peek(0, sample);
    if (!p || !mostly_words(p, sample)) return false;
    m.length = run;
    m.type = text_kind(std::string_view(reinterpret_cast<const char*>(p), sample));
    return true;
}

}  // namespace carve
