// The serial line and the command layer against a pseudo-terminal standing in for the device.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "avr.h"
#include "process.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kStatusQuery{0x7F, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x7C};
const Bytes kReply258{0x7F, 0x00, 0x00, 0x01, 0x02, 0x7C};

double secondsSince(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The reply deadline, counted in clock ticks.
constexpr double kDeadline = 1.0;
// How long past the deadline a wait may end: scheduling, or much more under qemu.
double lateAllowance() { return underEmulator() ? 2.0 : 0.3; }

// What the controller does, and when: a byte, or a byte taken back off the line before the
// link can read it, which wakes the link's wait with nothing to read.
struct Step {
    int atMs;  // after the controller starts
    uint8_t byte;
    bool takeBack;
};

std::vector<Step> replySteps(int atMs, const Bytes& reply) {
    std::vector<Step> steps;
    for (const uint8_t byte : reply) steps.push_back({atMs, byte, false});
    return steps;
}

// The link opened on a pty slave as avrOpen would leave it; the test plays the controller on
// the master end.
class AvrLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        avr = AvrLink{-1, 0, -1, -1, {}};
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(slave, 0);
        termios raw{};
        raw.c_cflag = B115200 | CS8 | CREAD | CLOCAL;
        tcsetattr(slave, TCSANOW, &raw);
        avr.tty = slave;
    }

    void TearDown() override {
        if (avr.tty >= 0) close(avr.tty);
        if (line_ >= 0) close(line_);
        avr = AvrLink{-1, 0, -1, -1, {}};
        if (master_ >= 0) close(master_);
    }

    // Plays steps from a thread of its own, from now on.
    std::thread play(const std::vector<Step>& steps) {
        return std::thread([this, steps] {
            // A second opening of the link's device: reading there takes bytes from the link.
            const int thief = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
            timespec start;
            clock_gettime(CLOCK_MONOTONIC, &start);
            for (const Step& step : steps) {
                // Counted from the start, so that the delays of earlier steps do not add up.
                timespec at = start;
                at.tv_sec += step.atMs / 1000;
                at.tv_nsec += (step.atMs % 1000) * 1000000L;
                if (at.tv_nsec >= 1000000000L) {
                    at.tv_sec += 1;
                    at.tv_nsec -= 1000000000L;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
                uint8_t byte = step.byte;
                if (write(master_, &byte, 1) == 1 && step.takeBack) {
                    [[maybe_unused]] const ssize_t taken = read(thief, &byte, 1);
                }
            }
            close(thief);
        });
    }

    void send(const Bytes& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Everything the host has written so far.
    Bytes received() {
        Bytes bytes;
        pollfd line{master_, POLLIN, 0};
        while (poll(&line, 1, 50) > 0) {
            uint8_t buffer[256];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    // Swaps the line for a descriptor that refuses writes; restoreLine swaps it back.
    void breakWrites() {
        line_ = avr.tty;
        avr.tty = open("/dev/null", O_RDONLY);
    }

    void restoreLine() {
        close(avr.tty);
        avr.tty = line_;
        line_ = -1;
    }

    int master_ = -1;
    int line_ = -1;  // the pty's end while breakWrites has it set aside
};

TEST_F(AvrLinkTest, AnsweringController_GivesStatusAndVersion1) {
    send(kReply258);
    int32_t status = 0;
    EXPECT_EQ(avrReadStatus(&status), 0);
    EXPECT_EQ(status, 258);
    EXPECT_EQ(avr.status, 258);
    EXPECT_EQ(avr.version, 1);
    EXPECT_EQ(received(), kStatusQuery);

    EXPECT_EQ(avrVersion(), 1);
    EXPECT_EQ(received(), Bytes{}) << "the cached version needs no second query";
}

TEST_F(AvrLinkTest, SilentController_GivesVersion0AndTimeout) {
    int32_t status = 7;
    errno = 0;
    EXPECT_EQ(avrReadStatus(&status), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(avr.status, -1);
    EXPECT_EQ(avr.version, 0);
    EXPECT_EQ(avrVersion(), 0);
    EXPECT_EQ(received(), kStatusQuery) << "no second query once the version is known";
}

TEST_F(AvrLinkTest, ReplyInPieces_IsDecodedWithinTheDeadline) {
    Bytes longReply{0x7F};
    for (int i = 0; i < 40; ++i) longReply.push_back(static_cast<uint8_t>(i));
    longReply.push_back(0x7C);
    const struct {
        const char* name;
        Bytes reply;
        useconds_t gap;  // before each byte
        int32_t value;
    } cases[] = {
        {"slow bytes", kReply258, 100000, 258},
        // More bytes than a reply has: the receiver stops waking for each, yet takes them all.
        {"long dribble", longReply, 10000, 0x24252627},
    };
    for (const auto& c : cases) {
        std::thread controller([&] {
            for (const uint8_t byte : c.reply) {
                usleep(c.gap);
                send({byte});
            }
        });
        AvrPacket packet{AVR_CMD_STATUS, 0};
        EXPECT_EQ(avrRecvPacket(packet), 0) << c.name;
        controller.join();
        EXPECT_EQ(packet.value, c.value) << c.name;
        EXPECT_EQ(packet.command, 0) << c.name;
    }
}

TEST_F(AvrLinkTest, ReplyNeverEnding_TimesOutWithTraceThenNotice) {
    avrSetDebug(1);
    send({0x7F, 0x00, 0x01});
    AvrPacket packet{0, 0};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(avrRecvPacket(packet), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AVR->RX |7F|00|01|\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "avrRecvPacket: timeout\n");
    EXPECT_EQ(packet.value, 1) << "the packet keeps what was folded";
}

TEST_F(AvrLinkTest, TimeoutWithoutDebug_PrintsNothing) {
    AvrPacket packet{0, 0};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(avrRecvPacket(packet), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Every byte that comes before the deadline is read, however the wait went until then.
TEST_F(AvrLinkTest, ReplyNearTheDeadline_ReadOnlyIfItCameBefore) {
    // A byte taken back at 10 ms and every 100 ms after, to 0.81 s, then the reply at 0.93 s:
    // a wait that, once woken for nothing, looked only every 100 ms would last look at 0.91 s.
    std::vector<Step> lateAfterWakes;
    for (int ms = 10; ms <= 810; ms += 100) lateAfterWakes.push_back({ms, 0x00, true});
    for (const Step& step : replySteps(930, kReply258)) lateAfterWakes.push_back(step);
    const struct {
        const char* name;
        std::vector<Step> controller;
        int result;
    } cases[] = {
        {"at 0.85 s", replySteps(850, kReply258), 0},
        {"at 0.93 s after wakes with nothing to read", lateAfterWakes, 0},
        {"at 1.1 s", replySteps(1100, kReply258), -1},
    };
    for (const auto& c : cases) {
        std::thread controller = play(c.controller);
        AvrPacket packet{AVR_CMD_STATUS, 0};
        errno = 0;
        EXPECT_EQ(avrRecvPacket(packet), c.result) << c.name;
        controller.join();
        if (c.result == 0) {
            EXPECT_EQ(packet.value, 258) << c.name;
        } else {
            EXPECT_EQ(errno, ETIMEDOUT) << c.name;
        }
        tcflush(avr.tty, TCIFLUSH);  // what came too late is no part of the next case
    }
}

// Without a whole reply the wait lasts to the deadline, and not much longer, whatever the line
// does meanwhile. The hung-up line comes last: it stays so.
TEST_F(AvrLinkTest, NoWholeReply_WaitLastsToTheDeadline) {
    const struct {
        const char* name;
        Bytes sent;
        bool hangUp;
    } cases[] = {
        {"silent", {}, false},
        {"reply never ends", {0x7F, 0x00, 0x01}, false},
        {"hung up", {}, true},
    };
    for (const auto& c : cases) {
        send(c.sent);
        if (c.hangUp) {
            close(master_);
            master_ = -1;
        }
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        AvrPacket packet{0, 0};
        errno = 0;
        EXPECT_EQ(avrRecvPacket(packet), -1) << c.name;
        const double waited = secondsSince(start);
        EXPECT_EQ(errno, ETIMEDOUT) << c.name;
        EXPECT_GE(waited, kDeadline - kTickCountedEarly) << c.name;
        EXPECT_LE(waited, kDeadline + lateAllowance()) << c.name;
    }
}

TEST_F(AvrLinkTest, Sleep_UsesTheFrameOfTheKnownVersion) {
    const struct {
        int32_t version;
        Bytes frame;
    } cases[] = {
        {1, {0x7F, 0x55, 0x1E, 0x00, 0x00, 0x00, 0x7C}},
        {0, {0x7E, 0x1E, 0x00, 0x00, 0x00, 0x7F}},
    };
    for (const auto& c : cases) {
        avr.version = c.version;
        EXPECT_EQ(avrSleep(30), 0);
        EXPECT_EQ(received(), c.frame) << c.version;
    }
}

TEST_F(AvrLinkTest, SleepWithUnknownVersion_QueriesFirst) {
    send(kReply258);
    EXPECT_EQ(avrSleep(300), 0);
    Bytes expected = kStatusQuery;
    expected.insert(expected.end(), {0x7F, 0x55, 0x2C, 0x01, 0x00, 0x00, 0x7C});
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(avr.status, -1) << "the probe does not store the status word";
}

TEST_F(AvrLinkTest, Clear_SendsClearAndForgetsStatusEvenOnFailure) {
    avr.status = 5;
    EXPECT_EQ(avrClearStatus(), 0);
    EXPECT_EQ(received(), (Bytes{0x7F, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x7C}));
    EXPECT_EQ(avr.status, -1);

    avr.status = 5;
    breakWrites();
    testing::internal::CaptureStderr();
    EXPECT_EQ(avrClearStatus(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "avrSendPacket failure : Bad file descriptor\n");
    EXPECT_EQ(avr.status, -1);
}

TEST_F(AvrLinkTest, FailedFirstQuery_LeavesVersionForASecondQuery) {
    breakWrites();
    testing::internal::CaptureStderr();
    EXPECT_EQ(avrReadStatus(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "avrSendPacket failure : Bad file descriptor\n");
    EXPECT_EQ(avr.version, -1);
    restoreLine();

    send(kReply258);
    EXPECT_EQ(avrVersion(), 1);
    EXPECT_EQ(received(), kStatusQuery);
    EXPECT_EQ(avr.status, -1);
}

TEST_F(AvrLinkTest, Debug_TracesEveryFrameSent) {
    avrSetDebug(1);
    avr.version = 1;
    testing::internal::CaptureStdout();
    avrSleep(124);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AVR->TX |7F|55|7D|5C|00|00|00|7C|\n");
    EXPECT_EQ(received(), (Bytes{0x7F, 0x55, 0x7D, 0x5C, 0x00, 0x00, 0x00, 0x7C}));
}

TEST(AvrLink, OpenAndClose_AreIdempotent) {
    avr = AvrLink{-1, 0, -1, -1, {}};
    avrClose();  // closed already: nothing happens
    EXPECT_EQ(avrIsOpen(), 0);
    avr.tty = 1000;  // pretend open: a second open must not reopen
    EXPECT_EQ(avrOpen(), 0);
    EXPECT_EQ(avr.tty, 1000);
    avr.tty = -1;
}

TEST(AvrLink, MissingDevice_ReportsAndStaysClosed) {
    if (access(AVR_DEVICE, F_OK) == 0) GTEST_SKIP() << AVR_DEVICE << " exists here";
    avr = AvrLink{-1, 0, -1, -1, {}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(avrSendPacket(AvrPacket{AVR_CMD_STATUS, 0}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "avrOpen failure : /dev/ttyTS0 No such file or directory\n");
    EXPECT_EQ(avrIsOpen(), 0);
}

}  // namespace
