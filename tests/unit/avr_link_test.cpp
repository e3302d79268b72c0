// The serial line and the command layer against a pseudo-terminal standing in for the device.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "avr.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kStatusQuery{0x7F, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x7C};
const Bytes kReply258{0x7F, 0x00, 0x00, 0x01, 0x02, 0x7C};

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

TEST_F(AvrLinkTest, HungUpLine_TimesOutAtTheDeadline) {
    close(master_);
    master_ = -1;
    AvrPacket packet{0, 0};
    EXPECT_EQ(avrRecvPacket(packet), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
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
