// The programs' own formatting: the same text as the libc's printf for every conversion they
// use, truncation as snprintf does it, and streams given the whole text however long.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "format.h"

// Truncating on purpose is what the cases below compare.
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace {

// Formats with both and compares; each case is one format and its arguments.
#define EXPECT_LIKE_SNPRINTF(size, ...)                                                  \
    do {                                                                                 \
        char ours[size], theirs[size];                                                   \
        memset(ours, '#', sizeof ours);                                                  \
        memset(theirs, '#', sizeof theirs);                                              \
        const int ourLength = formatText(ours, sizeof ours, __VA_ARGS__);                \
        const int theirLength = snprintf(theirs, sizeof theirs, __VA_ARGS__);            \
        EXPECT_EQ(ourLength, theirLength) << #__VA_ARGS__;                               \
        EXPECT_EQ(std::string(ours, sizeof ours), std::string(theirs, sizeof theirs))    \
            << #__VA_ARGS__;                                                             \
    } while (0)

TEST(FormatText, Conversions_MatchSnprintf) {
    EXPECT_LIKE_SNPRINTF(64, "version:%d\nstatus:%d\n", 1, 258);
    EXPECT_LIKE_SNPRINTF(64, "%d %d %d %d", 0, -1, INT_MAX, INT_MIN);
    EXPECT_LIKE_SNPRINTF(64, "%u %u", 0u, UINT_MAX);
    EXPECT_LIKE_SNPRINTF(64, "%02X|%02X|%02X|", 0x00, 0x7e, 0xff);
    EXPECT_LIKE_SNPRINTF(64, "%x %X %x", 0xdeadbeefu, 0xabcu, 0u);
    EXPECT_LIKE_SNPRINTF(64, "%5d|%05d|%05d|%2d", 42, 42, -42, 12345);
    EXPECT_LIKE_SNPRINTF(64, "'-%c' '\\x%x'", 'q', 0x81u);
    EXPECT_LIKE_SNPRINTF(64, "%s: %s %%", "avrOpen failure", "");
    EXPECT_LIKE_SNPRINTF(64, "%.*s.%s.XXXXXX", 13, "/var/adm/ftp/users", "users");
    EXPECT_LIKE_SNPRINTF(64, "%.*s.", 0, "users");
    EXPECT_LIKE_SNPRINTF(64, "no conversion at all");
}

TEST(FormatText, LongerThanBuffer_TruncatedLikeSnprintf) {
    EXPECT_LIKE_SNPRINTF(8, "%s", "a longer text");
    EXPECT_LIKE_SNPRINTF(8, "abc%ddef", -123456);
    EXPECT_LIKE_SNPRINTF(1, "%s", "x");
    char untouched = '#';
    EXPECT_EQ(formatText(&untouched, 0, "%d", 1234), 4);
    EXPECT_EQ(untouched, '#');
}

TEST(PrintText, LongText_ReachesStreamWhole) {
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    const std::string name(2000, 'n');
    printText(stream, "Usage is: %s [options]\n", name.c_str());
    printText(stream, "%d\n", -7);
    rewind(stream);
    char back[4096] = {};
    const size_t length = fread(back, 1, sizeof back, stream);
    fclose(stream);
    EXPECT_EQ(std::string(back, length), "Usage is: " + name + " [options]\n-7\n");
}

}  // namespace
