// The programs' own formatting: the same text as the libc's printf for every conversion they
// use, truncation as snprintf does it; and each message in one write, whole however long.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Each write on a SOCK_SEQPACKET socket arrives as a record of its own: what printing one
// message takes, write by write.
class PrintText : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0);
        const int size = 1 << 20;
        setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    void TearDown() override {
        close(ends_[0]);
        close(ends_[1]);
    }

    std::vector<std::string> writes() {
        std::vector<std::string> records;
        static char record[1 << 16];
        for (ssize_t got; (got = recv(ends_[1], record, sizeof record, MSG_DONTWAIT)) > 0;)
            records.emplace_back(record, static_cast<size_t>(got));
        return records;
    }

    int ends_[2] = {-1, -1};
};

TEST_F(PrintText, EachMessage_OneWrite) {
    const std::string name(2000, 'n'), longest(kMessageMost - 1, 'x');
    printText(ends_[0], "Usage is: %s [options]\n%s\n", name.c_str(), "Options are:");
    printText(ends_[0], "%d\n", -7);
    printText(ends_[0], "%s\n", longest.c_str());
    printFixed(ends_[0], "duskctl version 2.0\nPower controller tool for this board.\n");
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "Usage is: " + name + " [options]\nOptions are:\n", "-7\n",
                            longest + "\n",
                            "duskctl version 2.0\nPower controller tool for this board.\n"}));
}

TEST_F(PrintText, LongerThanTheMost_ArrivesWhole) {
    const std::string name(3 * kMessageMost, 'n');
    printText(ends_[0], "Usage is: %s [options]\n", name.c_str());
    std::string whole;
    for (const std::string& record : writes()) whole += record;
    EXPECT_EQ(whole, "Usage is: " + name + " [options]\n");
}

// What the caller reports next may need errno as it was.
TEST(PrintTextErrno, FailedWrite_LeavesErrnoAsItWas) {
    errno = EAGAIN;
    printText(-1, "%s\n", "nowhere");
    printFixed(-1, "nowhere\n");
    EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
