// The signature configuration parser. Whatever it accepts must write back out to a text
// that parses to the same entries.
#include <cstdint>
#include <string>

#include "carve/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto config = carve::parse_config(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!config) return 0;
    const std::string text = carve::format_config(*config);
    auto again = carve::parse_config(text, &error);
    if (!again || again->entries.size() != config->entries.size()) __builtin_trap();
    for (size_t i = 0; i < config->entries.size(); ++i) {
        const auto& a = config->entries[i];
        const auto& b = again->entries[i];
        if (a.type != b.type || a.max_size != b.max_size || a.header.bytes != b.header.bytes ||
            a.header.mask != b.header.mask || a.header.offset != b.header.offset ||
            a.footer.bytes != b.footer.bytes)
            __builtin_trap();
    }
    return 0;
}
