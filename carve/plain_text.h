#pragma once
// Plain text has no signature: a file of it is a run of text bytes that starts where a
// file may start and ends at the first byte no text file holds. The scan looks for one
// only where no signature matched, and keeps it only where no other file lies.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "carve/format.h"

namespace carve {

// Bytes before a position that are looked at: a run of text this long leading up to it
// means the text only goes on there and started earlier.
inline constexpr size_t kTextLead = 32;
// Shorter runs are dropped: below this, strings inside binary data and chance runs in
// random bytes outnumber real notes.
inline constexpr uint64_t kTextMinBytes = 48;
inline constexpr uint64_t kTextMaxSize = 64 * MiB;
// A run that ends fewer than kTextSectorSlack bytes after the start of a sector is the
// tail of older text in whole sectors, not a file (which ends anywhere in its last
// sector, so only 8 in 512 real files are dropped by this).
inline constexpr uint64_t kTextSector = 512;
inline constexpr uint64_t kTextSectorSlack = 8;

// Cheap first test at every position: can a text file start with this byte (ASCII,
// a UTF-8 lead byte, or the first byte of a byte-order mark)?
inline bool may_start_text(uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || (c >= 0xC2 && c <= 0xF4) ||
           c == 0xFE || c == 0xFF;
}

// A byte a run of 8-bit text may hold (UTF-8 sequences are checked later): anything but
// the controls other than tab, line feed, form feed, carriage return and escape.
inline bool may_be_text_byte(uint8_t c) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == 0x1B;
}

// Where one text runs straight into another at a sector's start, the join shows: a
// word or sentence that ends without a space and a capital or an opening bracket right
// after it ("...the garde" + "Shopping list"), or a date or time that opens a log line
// anywhere but inside a number. Inside one text a sector boundary falls between letters
// of a word, or at a space or line break. `at` holds kTextJoinBytes bytes.
inline constexpr size_t kTextJoinBytes = 5;
inline bool text_joins_here(uint8_t before, const uint8_t* at) {
    auto lower = [](uint8_t c) { return c >= 'a' && c <= 'z'; };
    auto upper = [](uint8_t c) { return c >= 'A' && c <= 'Z'; };
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    const uint8_t first = at[0];
    if (upper(first))
        return lower(before) || before == '.' || before == '!' || before == '?' || before == ';';
    if (digit(first)) {
        const bool stamp = (digit(at[1]) && digit(at[2]) && digit(at[3]) && (at[4] == '-' || at[4] == '/')) ||
                           (digit(at[1]) && at[2] == ':' && digit(at[3]) && digit(at[4]));
        return stamp && !digit(before) && before != '-' && before != '/' && before != ':' && before != '.';
    }
    // Openings of a JSON, XML or Markdown file; inside text these brackets follow a word
    // too ("sshd[1133]", "x<y", "end</p>"), so only the way a file opens counts.
    const bool opens = (first == '{' && (at[1] == '"' || at[1] == '\n' || at[1] == '\r' || at[1] == ' ')) ||
                       (first == '[' && (at[1] == '{' || at[1] == '\n' || at[1] == '\r')) ||
                       (first == '<' && (at[1] == '?' || at[1] == '!')) || (first == '#' && at[1] == ' ');
    if (opens) return lower(before) || digit(before);
    return false;
}

// A text file starting at the source's first byte: ASCII or UTF-8 (with or without a
// byte-order mark), or UTF-16 with one. `before` holds the `before_length` bytes that
// precede it. Sets the length and the type name (txt, csv, json, xml, html, eml, log,
// srt); false when there is none.
bool plain_text(source& s, const uint8_t* before, size_t before_length, match_s& m);

// The type name the content of a text file shows (its first bytes, as 8-bit text).
const char* text_kind(std::string_view head);

}  // namespace carve
