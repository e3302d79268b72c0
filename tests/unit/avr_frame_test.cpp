// Escaping, frame building and reply decoding, as tables of bytes on the wire.
#include <gtest/gtest.h>

#include <vector>

#include "avr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns exactly the bytes avrBuildFrame reports as written, so comparing two vectors checks the
// frame's length as well as its contents.
Bytes standardFrame(uint8_t command, int32_t value) {
    uint8_t out[AVR_FRAME_BUFFER];
    const AvrPacket packet{command, value};
    return Bytes(out, out + avrBuildFrame(out, packet));
}

Bytes sleepV0Frame(int32_t seconds) {
    uint8_t out[AVR_V0_BUFFER];
    return Bytes(out, out + avrBuildSleepV0(out, seconds));
}

TEST(AvrEscape, SpecialBytes_BecomeEscapePairs) {
    const struct {
        Bytes in, out;
    } cases[] = {
        {{0x7C}, {0x7D, 0x5C}},
        {{0x7D}, {0x7D, 0x5D}},
        {{0x7E}, {0x7D, 0x5E}},
        {{0x7F}, {0x7D, 0x5F}},
        {{0x7B, 0x80, 0xFF, 0x00, 0x5C}, {0x7B, 0x80, 0xFF, 0x00, 0x5C}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // Escaping at most doubles the input, so the longest case here, five bytes, needs ten at
        // worst.
        uint8_t out[16];
        const size_t length = avrEscape(out, c.in.data(), c.in.size());
        EXPECT_EQ(Bytes(out, out + length), c.out);
    }
}

TEST(AvrEscape, EveryByte_EscapedExactlyWhenSpecial) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        const auto in = static_cast<uint8_t>(byte);
        uint8_t out[2];
        const size_t length = avrEscape(out, &in, 1);
        EXPECT_EQ(length, byte >= 0x7C && byte <= 0x7F ? 2u : 1u) << byte;
    }
}

TEST(AvrBuildFrame, Packets_GiveLittleEndianEscapedFrames) {
    // The value goes low byte first: 300 is 0x012C, sent as 2C 01 00 00. Only the bytes between
    // the markers are escaped, so 124 (0x7C) becomes 7D 5C while the closing 7C stays bare. In the
    // last case five escaped bytes take ten, and the two markers make twelve.
    const struct {
        uint8_t command;
        int32_t value;
        Bytes frame;
    } cases[] = {
        {AVR_CMD_STATUS, 0, {0x7F, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x7C}},
        {AVR_CMD_CLEAR, 0, {0x7F, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x7C}},
        {AVR_CMD_SLEEP, 300, {0x7F, 0x55, 0x2C, 0x01, 0x00, 0x00, 0x7C}},
        {AVR_CMD_SLEEP, 30, {0x7F, 0x55, 0x1E, 0x00, 0x00, 0x00, 0x7C}},
        {AVR_CMD_SLEEP, 124, {0x7F, 0x55, 0x7D, 0x5C, 0x00, 0x00, 0x00, 0x7C}},
        {AVR_CMD_SLEEP, -1, {0x7F, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x7C}},
        // The longest frame: command and all four value bytes escaped.
        {0x7E,
         0x7F7E7D7C,
         {0x7F, 0x7D, 0x5E, 0x7D, 0x5C, 0x7D, 0x5D, 0x7D, 0x5E, 0x7D, 0x5F, 0x7C}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standardFrame(c.command, c.value), c.frame) << c.value;
}

TEST(AvrBuildSleepV0, Seconds_GiveFramesWithoutCommand) {
    // Here the markers trade places, 7E opening and 7F closing, and the value follows at once. Its
    // byte order and escapes are those of the standard frame, so 127 goes out as 7D 5F.
    const struct {
        int32_t seconds;
        Bytes frame;
    } cases[] = {
        {30, {0x7E, 0x1E, 0x00, 0x00, 0x00, 0x7F}},
        {127, {0x7E, 0x7D, 0x5F, 0x00, 0x00, 0x00, 0x7F}},
        {300, {0x7E, 0x2C, 0x01, 0x00, 0x00, 0x7F}},
        {0x7C7D7E7F, {0x7E, 0x7D, 0x5F, 0x7D, 0x5E, 0x7D, 0x5D, 0x7D, 0x5C, 0x7F}},
    };
    for (const auto& c : cases) EXPECT_EQ(sleepV0Frame(c.seconds), c.frame) << c.seconds;
}

TEST(AvrBuildFrame, AnyValue_StaysWithinFrameLengths) {
    // Two markers and five bytes give 7, or 12 with all five escaped; without the command byte the
    // bounds are 6 and 10. Command 0x7D is itself escaped, so a value of 0 already makes a
    // standard frame of 8.
    for (const int32_t value : {0, 1, 0x7C, 0x7F7F7F7F, -1, INT32_MIN, INT32_MAX, 0x00FF7E00}) {
        const size_t standard = standardFrame(0x7D, value).size();
        const size_t v0 = sleepV0Frame(value).size();
        EXPECT_GE(standard, 7u);
        EXPECT_LE(standard, 12u);
        EXPECT_GE(v0, 6u);
        EXPECT_LE(v0, 10u);
    }
}

struct Decoded {
    bool complete = false;
    size_t used = 0;  // bytes taken before the reply ended
    int32_t value = 0;
    Bytes log;
};

// Feeds a fresh decoder until it reports a complete reply. The value and log are copied out either
// way, so the cases that never complete can still check what had been folded.
Decoded decode(const Bytes& wire) {
    AvrReplyDecoder decoder;
    AvrPacket packet{0, 0};
    Decoded result;
    for (const uint8_t byte : wire) {
        // Counted before decoding, so the byte that ends the reply is included.
        ++result.used;
        if (avrDecodeByte(decoder, packet, byte)) {
            result.complete = true;
            break;
        }
    }
    result.value = packet.value;
    result.log.assign(decoder.log, decoder.log + decoder.logCount);
    return result;
}

TEST(AvrDecodeByte, Replies_FoldLastFourDataBytesMostSignificantFirst) {
    // Each data byte shifts the value left by eight and enters at the bottom: 01 02 gives 1 * 256
    // + 2 = 258, and a fifth byte pushes the first one out. Bytes before the start marker are
    // folded too, but an end marker completes nothing until a start has been seen. In "double
    // escape" the second 7D adds no data and leaves the escape pending, so 0x41 becomes 0x61.
    const struct {
        const char* name;
        Bytes wire;
        bool complete;
        int32_t value;
    } cases[] = {
        {"four bytes", {0x7F, 0x00, 0x00, 0x01, 0x02, 0x7C}, true, 258},
        {"one byte", {0x7F, 0x12, 0x7C}, true, 18},
        {"empty", {0x7F, 0x7C}, true, 0},
        {"more than four", {0x7F, 0xFF, 0x00, 0x00, 0x00, 0x2A, 0x7C}, true, 42},
        {"negative", {0x7F, 0xFF, 0xFF, 0xFF, 0xFE, 0x7C}, true, -2},
        {"stray byte is data", {0x06, 0x7F, 0x7C}, true, 6},
        {"end before start", {0x7C, 0x05}, false, 5},
        {"end before start, then frame", {0x7C, 0x7F, 0x09, 0x7C}, true, 9},
        {"escaped 7D", {0x7F, 0x7D, 0x5D, 0x41, 0x7C}, true, 0x7D41},
        {"any escaped byte flips 0x20", {0x7F, 0x7D, 0x41, 0x7C}, true, 0x61},
        {"end right after escape", {0x7F, 0x7D, 0x7C}, true, 0},
        {"start clears escape", {0x7F, 0x7D, 0x7F, 0x41, 0x7C}, true, 0x41},
        {"second start keeps value", {0x7F, 0x01, 0x7F, 0x02, 0x7C}, true, 0x0102},
        {"7E is data", {0x7F, 0x7E, 0x7C}, true, 0x7E},
        {"escape before start", {0x7D, 0x41, 0x7F, 0x7C}, true, 0x61},
        {"end before start clears escape", {0x7D, 0x7C, 0x41, 0x7F, 0x7C}, true, 0x41},
        {"double escape", {0x7F, 0x7D, 0x7D, 0x41, 0x7C}, true, 0x61},
        {"never started", {0x01, 0x02, 0x03}, false, 0x010203},
        {"never ended", {0x7F, 0x01, 0x02}, false, 0x0102},
        {"bytes after the end are not read", {0x7F, 0x01, 0x7C, 0x02}, true, 1},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.wire);
        EXPECT_EQ(d.complete, c.complete) << c.name;
        EXPECT_EQ(d.value, c.value) << c.name;
    }
}

TEST(AvrDecodeByte, Log_KeepsRawBytesUpTo256) {
    EXPECT_EQ(decode({0x06, 0x7F, 0x7D, 0x5D, 0x7C}).log, (Bytes{0x06, 0x7F, 0x7D, 0x5D, 0x7C}));

    Bytes longReply{0x7F};
    // The remainder stays below 0x70, so no data byte is a marker or an escape and the reply ends
    // only at the final 7C.
    for (int i = 0; i < 299; ++i) longReply.push_back(static_cast<uint8_t>(i % 0x70));
    longReply.push_back(0x7C);
    const Decoded d = decode(longReply);
    EXPECT_TRUE(d.complete);
    // One start marker, 299 data bytes and one end marker.
    EXPECT_EQ(d.used, 301u);
    EXPECT_EQ(d.log, Bytes(longReply.begin(), longReply.begin() + 256));
    // Decoded in full: the value comes from the last four data bytes.
    EXPECT_EQ(d.value, (295 % 0x70) << 24 | (296 % 0x70) << 16 | (297 % 0x70) << 8 | 298 % 0x70);
}

// The start marker does not reset the value: 0x11 moves up a byte and 0x22 joins it. A caller who
// wants the reply alone must pass a packet whose value is zero.
TEST(AvrDecodeByte, ValueLeftByCaller_IsShiftedNotCleared) {
    AvrReplyDecoder decoder;
    AvrPacket packet{0, 0x11};
    for (const uint8_t byte : Bytes{0x7F, 0x22, 0x7C}) avrDecodeByte(decoder, packet, byte);
    EXPECT_EQ(packet.value, 0x1122);
}

TEST(AvrTicksElapsed, CounterWrap_GivesTrueDistance) {
    // One tick after LONG_MAX the counter reads LONG_MIN, a distance of 1. Subtracting the two as
    // signed numbers would overflow.
    const struct {
        clock_t start, now;
        unsigned long elapsed;
    } cases[] = {
        {100, 100, 0},
        {100, 250, 150},
        {static_cast<clock_t>(-5), 10, 15},
        {LONG_MAX, LONG_MIN, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(avrTicksElapsed(c.start, c.now), c.elapsed);
}

TEST(AvrMillisLeft, RemainingTicks_RoundUpToMilliseconds) {
    // Counts down one second, which is rate ticks. With 1 of 3 ticks gone, 2 * 1000 / 3 = 666.7
    // becomes 667, so a wait of that length does not stop short of the deadline. Past the
    // deadline, or with a rate of 0, the result is 0.
    const struct {
        unsigned long elapsed, rate;
        int ms;
    } cases[] = {
        {0, 100, 1000}, {99, 100, 10}, {100, 100, 0}, {250, 100, 0}, {1, 3, 667}, {0, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(avrMillisLeft(c.elapsed, c.rate), c.ms);
}

}  // namespace
