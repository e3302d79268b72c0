// The duration operand: "%i" syntax, and nothing outside the signed 32-bit range.
#include <gtest/gtest.h>

#include "options.h"

namespace {

TEST(ParseDuration, Operands_ConvertLikePercentI) {
    // The prefix picks the base, and reading stops at the first character that does not fit it:
    // "08" is octal 0 with the 8 left over, "30s" gives 30. Without a single digit nothing is
    // converted.
    const struct {
        const char* text;
        bool converted;
        int32_t seconds;
    } cases[] = {
        {"300", true, 300},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"010", true, 8},
        {"08", true, 0},
        {"30s", true, 30},
        {"  +12", true, 12},
        {"-5", true, -5},
        {"0", true, 0},
        {"0x", true, 0},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"abc", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294967296", false, 0},
        {"0x100000000", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // Rows that fail expect this zero back, so a rejected operand must not leave a partial
        // result. For 4294967296, which cut to 32 bits is also 0, only the returned flag shows the
        // refusal.
        int32_t seconds = 0;
        EXPECT_EQ(parseDuration(c.text, &seconds), c.converted) << '"' << c.text << '"';
        EXPECT_EQ(seconds, c.seconds) << '"' << c.text << '"';
    }
}

// Both edges are tested from each side: 0x1F and space, tilde and 0x7F.
TEST(IsPrintableOption, Codes_PrintableOnlyFromSpaceToTilde) {
    EXPECT_FALSE(isPrintableOption(0));
    EXPECT_FALSE(isPrintableOption(0x1F));
    EXPECT_TRUE(isPrintableOption(' '));
    EXPECT_TRUE(isPrintableOption('5'));
    EXPECT_TRUE(isPrintableOption('~'));
    EXPECT_FALSE(isPrintableOption(0x7F));
    EXPECT_FALSE(isPrintableOption(0xE9));
}

}  // namespace
