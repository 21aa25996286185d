/*
 * Checks `format_size`: up to 1024 bytes it prints a plain count with B. Above that it moves up a
 * unit whenever the value exceeds 1024 of the current one, with two decimals and G as the largest
 * unit. The decimal point stays a full stop under a German numeric locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "i18n/format.h"

namespace {

TEST(FormatSize, UnitsAndBoundaries) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {1024, "1024B"},
        {1025, "1.00K"},
        {1536, "1.50K"},
        {uint64_t{1} << 20, "1024.00K"},
        {(uint64_t{1} << 20) + 1, "1.00M"},
        {uint64_t{1} << 30, "1024.00M"},
        {(uint64_t{1} << 30) + 1, "1.00G"},
        {(uint64_t{3} << 39), "1536.00G"},
        {UINT64_MAX, "17179869184.00G"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(FormatSize, FullStopWhateverTheLocale) {
    // `setlocale` returns null when the locale is not installed; the check then runs under the
    // current locale and no restore is done.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(format_size(1536), QStringLiteral("1.50K"));
    if (german) std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
