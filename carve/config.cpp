/*
 * Converts between signature configurations and their text form. builtin_config gives one entry
 * per signature of every built-in format, each ended by that format's own walk. parse_config reads
 * text line by line: "step" and "text" lines set scan options once each, and every other line is
 * TYPE MAX_SIZE RULE HEADER [FOOTER], split by split_tokens and read by parse_size and
 * parse_pattern. format_config goes the other way, with size_text and pattern_text spelling sizes
 * and patterns in forms the parser accepts. fixed_first_byte tells the scanner which byte a header
 * must start with, so candidates can be looked up by their first byte.
 */
#include "carve/config.h"

#include <cctype>
#include <charconv>

namespace carve {

namespace {

// ORing 0x20 folds ASCII upper case onto lower case ('A' 0x41 becomes 'a' 0x61), so one range test
// covers both cases. Neighbours such as '@' and '[' fold to '`' and '{', which lie outside the
// range.
bool is_letter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// An empty signature mask means every byte is fixed. The mask is then all 0xFF and as long as the
// bytes, which is what matches indexes.
pattern_s pattern_from(const signature_s& sig) {
    pattern_s p;
    p.bytes.assign(sig.bytes.begin(), sig.bytes.end());
    if (sig.mask.empty())
        p.mask.assign(p.bytes.size(), 0xFF);
    else
        p.mask.assign(sig.mask.begin(), sig.mask.end());
    p.offset = sig.offset;
    p.nocase = sig.nocase;
    return p;
}

// One pattern token: hex pairs with ?? wildcards, or a quoted string with \xNN, \\, \"
// escapes, optionally prefixed by i (any letter case) and followed by @OFFSET.
bool parse_pattern(std::string_view token, pattern_s* out, std::string* why) {
    pattern_s p;
    // The @ is searched from the end and taken as an offset only when something follows it and no
    // quote comes after it. So "x"@16 gives offset 16, while the @ in "a@b" is followed by the
    // closing quote and stays string text.
    if (const size_t at = token.rfind('@'); at != std::string_view::npos && at + 1 < token.size() &&
                                            token.find('"', at) == std::string_view::npos) {
        const std::string_view number = token.substr(at + 1);
        auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), p.offset);
        // from_chars must consume every character ("12k" stops at the k). Offsets above 65536 are
        // refused.
        if (ec != std::errc() || ptr != number.data() + number.size() || p.offset > 65536) {
            *why = "bad offset after @";
            return false;
        }
        token = token.substr(0, at);
    }
    // The i counts as a prefix only directly before a quote. A bare i falls through to the hex
    // branch and fails there as not a hex byte.
    if (!token.empty() && token[0] == 'i' && token.size() > 1 && token[1] == '"') {
        p.nocase = true;
        token.remove_prefix(1);
    }
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = char(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (!token.empty() && token[0] == '"') {
        if (token.size() < 2 || token.back() != '"') {
            *why = "unterminated string";
            return false;
        }
        // Only the text between the two quotes is read. A lone quote is refused just above because
        // its size is below 2.
        token = token.substr(1, token.size() - 2);
        for (size_t i = 0; i < token.size(); ++i) {
            char c = token[i];
            if (c == '\\') {
                if (i + 1 >= token.size()) {
                    *why = "dangling backslash";
                    return false;
                }
                const char e = token[++i];
                if (e == 'x') {
                    // An \x escape needs two hex digits inside the string: "\x4" fails because i +
                    // 2 runs past the token.
                    if (i + 2 >= token.size() + 0 || hex(token[i + 1]) < 0 || hex(token[i + 2]) < 0) {
                        *why = "bad \\x escape";
                        return false;
                    }
                    // For example, \x4A gives 4 << 4 | 10 = 0x4A.
                    c = char(hex(token[i + 1]) << 4 | hex(token[i + 2]));
                    i += 2;
                } else if (e == '\\' || e == '"') {
                    c = e;
                } else if (e == 'n') {
                    c = '\n';
                } else if (e == 'r') {
                    c = '\r';
                } else if (e == '0') {
                    c = '\0';
                } else {
                    *why = "unknown escape";
                    return false;
                }
            }
            // Every string byte is fixed; letter case is handled later, in matches, through
            // nocase.
            p.bytes.push_back(uint8_t(c));
            p.mask.push_back(0xFF);
        }
    } else {
        if (token.size() % 2 != 0) {
            *why = "hex bytes come in pairs";
            return false;
        }
        for (size_t i = 0; i < token.size(); i += 2) {
            if (token[i] == '?' && token[i + 1] == '?') {
                p.bytes.push_back(0);
                p.mask.push_back(0);
                continue;
            }
            const int hi = hex(token[i]), lo = hex(token[i + 1]);
            if (hi < 0 || lo < 0) {
                *why = "not a hex byte: " + std::string(token.substr(i, 2));
                return false;
            }
            p.bytes.push_back(uint8_t(hi << 4 | lo));
            p.mask.push_back(0xFF);
        }
    }
    // The 1-to-64 limit counts leading wildcards, which are dropped only after this check.
    if (p.bytes.empty() || p.bytes.size() > 64) {
        *why = "a pattern holds 1 to 64 bytes";
        return false;
    }
    if (p.mask[0] == 0) {
        // Wildcards lead nowhere useful at the start; shift them into the offset.
        size_t lead = 0;
        while (lead < p.mask.size() && p.mask[lead] == 0) ++lead;
        if (lead == p.mask.size()) {
            *why = "a pattern needs at least one fixed byte";
            return false;
        }
        p.bytes.erase(p.bytes.begin(), p.bytes.begin() + long(lead));
        p.mask.erase(p.mask.begin(), p.mask.begin() + long(lead));
        p.offset += uint32_t(lead);
    }
    *out = std::move(p);
    return true;
}

// A size is a decimal count with an optional K, M or G suffix in either case; zero, an empty count
// and stray characters are refused. For example, "4m" gives 4 * MiB.
bool parse_size(std::string_view token, uint64_t* out) {
    uint64_t unit = 1;
    if (!token.empty()) {
        switch (std::toupper(static_cast<unsigned char>(token.back()))) {
            case 'K': unit = KiB; break;
            case 'M': unit = MiB; break;
            case 'G': unit = GiB; break;
            default: break;
        }
        if (unit != 1) token.remove_suffix(1);
    }
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
    if (ec != std::errc() || ptr != token.data() + token.size() || n == 0) return false;
    // Dividing the limit by the unit, rather than multiplying n, checks the product without
    // overflowing uint64_t.
    if (n > (uint64_t(1) << 50) / unit) return false;  // 1 PiB is more than any file
    *out = n * unit;
    return true;
}

// Tokens are split at spaces and tabs, and a # at the start of a token ends the line. Inside
// quotes, spaces and # are kept, and a backslash skips the next character so that \" does not
// close the string. For example, jpg 20M format "a b" # x gives four tokens. An unclosed quote
// runs to the end of the line.
std::vector<std::string_view> split_tokens(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        const size_t begin = i;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\' && quoted && i + 1 < line.size()) {
                i += 2;
                continue;
            }
            if (line[i] == '"') quoted = !quoted;
            ++i;
        }
        out.push_back(line.substr(begin, i - begin));
    }
    return out;
}

// The largest unit that divides n exactly is used, so parse_size reads back the same number; any
// other value is written in plain bytes.
std::string size_text(uint64_t n) {
    if (n % GiB == 0) return std::to_string(n / GiB) + "G";
    if (n % MiB == 0) return std::to_string(n / MiB) + "M";
    if (n % KiB == 0) return std::to_string(n / KiB) + "K";
    return std::to_string(n);
}

std::string pattern_text(const pattern_s& p) {
    static const char digits[] = "0123456789abcdef";
    size_t printable = 0;
    bool wildcards = false;
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        if (!p.mask[i]) wildcards = true;
        if (p.bytes[i] >= 0x20 && p.bytes[i] < 0x7F) ++printable;
    }
    std::string out;
    if (!wildcards && p.bytes.size() >= 3 && printable * 2 >= p.bytes.size()) {
        out = p.nocase ? "i\"" : "\"";
        for (uint8_t c : p.bytes) {
            // The quote and the backslash are escaped, and other unprintable bytes become
            // lower-case \xNN. Both are escapes parse_pattern reads back.
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c >= 0x20 && c < 0x7F) {
                out += char(c);
            } else {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
        out += '"';
    } else {
        for (size_t i = 0; i < p.bytes.size(); ++i) {
            if (!p.mask[i]) {
                out += "??";
                continue;
            }
            out += digits[p.bytes[i] >> 4];
            out += digits[p.bytes[i] & 15];
        }
    }
    if (p.offset) {
        out += '@';
        out += std::to_string(p.offset);
    }
    return out;
}

}  // namespace

// The result is -1 when the pattern has an offset, has no bytes, starts with a wildcard, or is
// nocase and starts with a letter, since then more than one value can stand at position 0. For
// example, i"abc" gives -1, while i"1ab" gives '1'.
int pattern_s::fixed_first_byte() const {
    if (offset != 0 || mask.empty() || mask[0] != 0xFF) return -1;
    if (nocase && is_letter(bytes[0])) return -1;
    return bytes[0];
}

// A format with two signatures yields two entries that share the type, the maximum size and the
// format.
config_s builtin_config() {
    config_s config;
    for (const format_s* f : all_formats()) {
        for (const signature_s& sig : f->signatures) {
            entry_s e;
            e.type = f->ext;
            e.max_size = f->max_size;
            e.rule = length_rule::format;
            e.format = f;
            e.header = pattern_from(sig);
            config.entries.push_back(std::move(e));
        }
    }
    return config;
}

// Lines end at \n and a trailing \r is dropped, so CRLF text parses the same. Blank and
// comment-only lines are skipped, but they still count toward the line number in errors.
std::optional<config_s> parse_config(std::string_view text, std::string* error) {
    config_s config;
    bool have_step = false, have_text = false;
    size_t line_no = 0;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto tokens = split_tokens(line);
        if (tokens.empty()) continue;
        // bad fills `error` and yields nullopt, so every check can return it directly.
        auto bad = [&](const std::string& why) {
            *error = "line " + std::to_string(line_no) + ": " + why;
            return std::nullopt;
        };
        if (tokens[0] == "step") {
            uint64_t step = 0;
            // step & (step - 1) is zero only for powers of two; zero itself was already refused by
            // parse_size. For example, 4096 & 4095 = 0 is accepted, while 3000 & 2999 is nonzero
            // and refused.
            if (tokens.size() != 2 || !parse_size(tokens[1], &step) || step > 65536 ||
                (step & (step - 1)) != 0)
                return bad("step takes one power of two up to 65536");
            if (have_step) return bad("step given twice");
            config.step = uint32_t(step);
            have_step = true;
            continue;
        }
        if (tokens[0] == "text") {
            if (tokens.size() != 2 || (tokens[1] != "on" && tokens[1] != "off"))
                return bad("text takes on or off");
            if (have_text) return bad("text given twice");
            config.plain_text = tokens[1] == "on";
            have_text = true;
            continue;
        }
        if (tokens.size() < 4 || tokens.size() > 5)
            return bad("expected: TYPE MAX_SIZE RULE HEADER [FOOTER]");
        entry_s e;
        e.type = std::string(tokens[0]);
        if (e.type.size() > 8) return bad("type name longer than 8 bytes: " + e.type);
        for (char c : e.type)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
                return bad("type names hold letters, digits, '_' and '-'");
        if (!parse_size(tokens[1], &e.max_size)) return bad("bad maximum size");
        const std::string_view rule = tokens[2];
        // Any rule other than footer or size must name a built-in format found by find_format.
        if (rule == "footer") {
            e.rule = length_rule::footer;
        } else if (rule == "size") {
            e.rule = length_rule::size;
        } else {
            e.rule = length_rule::format;
            e.format = find_format(rule);
            if (!e.format) return bad("unknown length rule: " + std::string(rule));
        }
        std::string why;
        if (!parse_pattern(tokens[3], &e.header, &why)) return bad("header: " + why);
        if (tokens.size() == 5) {
            if (!parse_pattern(tokens[4], &e.footer, &why)) return bad("footer: " + why);
            // The scan searches for a footer as a plain byte string, where wildcards, an offset or
            // case folding would have no effect, so they are refused here.
            for (uint8_t m : e.footer.mask)
                if (!m) return bad("footer: no wildcards in a footer");
            if (e.footer.offset || e.footer.nocase) return bad("footer: no offset or case rule");
        }
        // A footer may accompany any rule, but the footer rule cannot work without one.
        if (e.rule == length_rule::footer && e.footer.bytes.empty())
            return bad("the footer rule needs a footer");
        config.entries.push_back(std::move(e));
    }
    // Text holding only step or text lines, or nothing at all, is refused.
    if (config.entries.empty()) {
        *error = "no signatures";
        return std::nullopt;
    }
    return config;
}

// Step and text lines come first. Each entry's columns are then padded to 9, 16 and 28 characters,
// with at least one space after each even when a field is longer.
std::string format_config(const config_s& config) {
    std::string out = "step " + std::to_string(config.step) + "\n";
    out += config.plain_text ? "text on\n" : "text off\n";
    for (const entry_s& e : config.entries) {
        // For the format rule, e.format is taken to be set, as both builtin_config and
        // parse_config ensure.
        std::string rule = e.rule == length_rule::footer ? "footer"
                           : e.rule == length_rule::size ? "size"
                                                         : e.format->rule;
        std::string line = e.type;
        line.resize(std::max<size_t>(line.size() + 1, 9), ' ');
        line += size_text(e.max_size);
        line.resize(std::max<size_t>(line.size() + 1, 16), ' ');
        line += rule;
        line.resize(std::max<size_t>(line.size() + 1, 28), ' ');
        line += pattern_text(e.header);
        // A footer is written only when it has bytes, since an empty footer means none.
        if (!e.footer.bytes.empty()) line += "  " + pattern_text(e.footer);
        out += line + "\n";
    }
    return out;
}

}  // namespace carve
