#pragma once
// The signature configuration: which types are carved, by which header (and footer),
// up to which size, and which length rule finds where each file ends.
// Kestrafind.conf documents the text format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carve/format.h"

namespace carve {

struct pattern_s {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> mask;  // 0xFF where the byte must match, 0x00 for a wildcard
    uint32_t offset = 0;
    bool nocase = false;

    // `p` points at the candidate's first byte with at least offset + size() bytes.
    // Inline: it runs at every position the scan looks at.
    bool matches(const uint8_t* p) const {
        p += offset;
        const size_t n = bytes.size();
        if ((p[0] & mask[0]) != (bytes[0] & mask[0]) && !nocase) return false;
        for (size_t i = 0; i < n; ++i) {
            if (!mask[i]) continue;
            uint8_t a = p[i], b = bytes[i];
            if (nocase) {
                if (a >= 'A' && a <= 'Z') a = uint8_t(a + 32);
                if (b >= 'A' && b <= 'Z') b = uint8_t(b + 32);
            }
            if (a != b) return false;
        }
        return true;
    }
    size_t size() const { return bytes.size(); }
    // The byte that must stand at the candidate's offset 0 for a fast lookup, or -1.
    int fixed_first_byte() const;
};

enum class length_rule {
    format,  // the format's own structure walk
    footer,  // up to and including the first footer after the header
    size,  // always the maximum size (or up to the device end)
};

struct entry_s {
    std::string type;  // at most 8 bytes
    uint64_t max_size = 0;
    length_rule rule = length_rule::format;
    const format_s* format = nullptr;  // rule == format
    pattern_s header;
    pattern_s footer;  // empty when there is none
};

struct config_s {
    uint32_t step = 512;  // headers are looked for at multiples of this
    bool plain_text = true;  // runs of text where no signature matched are files too
    std::vector<entry_s> entries;
};

// Every signature of every built-in format.
config_s builtin_config();
// Parses the text; on failure returns nullopt with "line N: what" in `error`.
std::optional<config_s> parse_config(std::string_view text, std::string* error);
// The built-in set written out in the configuration format (the shipped file's body).
std::string format_config(const config_s& config);

}  // namespace carve
