// The link to the board's power controller: framing, the serial line and the commands.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <termios.h>
#include <time.h>

// Link state, one per process. Fields whose -1 means closed or not yet determined start at -1.
struct AvrLink {
    int32_t tty;      // descriptor of the serial device; -1 while closed
    int32_t debug;    // 1 prints frame traces and the timeout notice
    int32_t status;   // last status word answered; -1 not yet determined
    int32_t version;  // -1 not yet determined, 0 no answer to a status query, 1 answered
    struct termios savedAttrs;  // the device's attributes as found at open
};
extern AvrLink avr;

struct AvrPacket {
    uint8_t command;
    int32_t value;
};

inline constexpr uint8_t AVR_FRAME_START = 0x7F;
inline constexpr uint8_t AVR_FRAME_END = 0x7C;
inline constexpr uint8_t AVR_ESCAPE = 0x7D;
inline constexpr uint8_t AVR_V0_START = 0x7E;

inline constexpr uint8_t AVR_CMD_STATUS = 0xFF;
inline constexpr uint8_t AVR_CMD_CLEAR = 0xAA;
inline constexpr uint8_t AVR_CMD_SLEEP = 0x55;

inline constexpr size_t AVR_FRAME_BUFFER = 256;  // where a standard frame is built
inline constexpr size_t AVR_V0_BUFFER = 12;      // where a version-0 sleep frame is built
inline constexpr size_t AVR_RX_LOG = 256;        // raw reply bytes kept for the trace

inline constexpr const char* AVR_DEVICE = "/dev/ttyTS0";

// ---- Framing: pure, never touches a descriptor ----

// Escapes count bytes of in into out (which holds 2 * count); returns the bytes written.
size_t avrEscape(uint8_t* out, const uint8_t* in, size_t count);
// Standard frame: start, escaped command, escaped value LSB first, end. 7 to 12 bytes.
size_t avrBuildFrame(uint8_t* out, const AvrPacket& packet);
// Version-0 sleep frame: 0x7E, escaped seconds LSB first, 0x7F. 6 to 10 bytes.
size_t avrBuildSleepV0(uint8_t* out, int32_t seconds);

enum class AvrRxState : uint8_t {
    Hunting,         // no start byte yet
    HuntingEscaped,  // no start byte yet, the next data byte is escaped
    InFrame,         // start byte seen
    InFrameEscaped,  // start byte seen, the next data byte is escaped
};

// Byte-at-a-time reply decoder; keeps the first AVR_RX_LOG raw bytes for the trace.
struct AvrReplyDecoder {
    AvrRxState state = AvrRxState::Hunting;
    size_t logCount = 0;
    uint8_t log[AVR_RX_LOG];
};

// Feeds one raw byte; data bytes are folded into packet.value, most significant first.
// Returns true when the byte ends the reply.
bool avrDecodeByte(AvrReplyDecoder& decoder, AvrPacket& packet, uint8_t byte);

// Ticks from start to now, right across a wrap of the tick counter.
unsigned long avrTicksElapsed(clock_t start, clock_t now);
// Milliseconds left before elapsed reaches rate ticks, rounded up; 0 once it has.
int avrMillisLeft(unsigned long elapsed, unsigned long rate);

// ---- The serial line ----

int avrIsOpen();
int avrOpen();
void avrClose();
int avrSendPacket(const AvrPacket& packet);
int avrRecvPacket(AvrPacket& packet);
int avrSendSleepV0(int32_t seconds);
void avrTrace(const char* label, const uint8_t* bytes, size_t count);

// ---- Controller commands and the facts cached from their answers ----

int avrReadStatus(int32_t* out);
int avrProbeVersion(int32_t* out);
int avrVersion();
int avrClearStatus();
int avrSleep(int32_t seconds);
void avrSetDebug(int32_t level);
