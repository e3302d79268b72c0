// The serial line to the controller: open, configure, restore, send frames, await a reply.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/times.h>
#include <unistd.h>

#include "avr.h"
#include "format.h"

AvrLink avr = {-1, 0, -1, -1, {}};

namespace {

// Another run on the line would take this run's replies, so runs take turns. One run lasts about
// two seconds at most; a line held far longer than that is stuck, and the open fails.
constexpr unsigned long kLockWaitSeconds = 10;
constexpr int kLockRetryMs = 50;

// Once the line has woken the reply wait, the wait pauses this long between looks instead of
// waiting on the line: a hung-up line is ready at once with nothing to read, and a streaming
// one would wake it for every byte. Soon enough for the rest of a reply; a few ms of CPU a run
// for a faulty line.
constexpr int kLookAgainMs = 20;

// Takes the line for this run alone, waiting for another run to close it, within the bound.
int lockLine(int fd) {
    const auto rate = static_cast<unsigned long>(sysconf(_SC_CLK_TCK));
    struct tms unused;
    const clock_t start = times(&unused);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return -1;
        if (avrTicksElapsed(start, times(&unused)) >= kLockWaitSeconds * rate) {
            errno = EWOULDBLOCK;  // reported as the line being busy
            return -1;
        }
        poll(nullptr, 0, kLockRetryMs);
    }
    return 0;
}

// lastBeforePowerOff: a sleep request, after which the board stops within a second.
int writeFrame(const uint8_t* frame, size_t length, bool lastBeforePowerOff) {
    avrTrace("AVR->TX ", frame, length);
    // The board may lose power right after this frame: what every program wrote must be on
    // disk, as the page cache does not survive the stop. What was printed is out already.
    if (lastBeforePowerOff) sync();
    const ssize_t written = write(avr.tty, frame, length);
    if (written < 0 || static_cast<size_t>(written) != length) {
        printText(STDERR_FILENO, "avrSendPacket failure : %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

int avrIsOpen() { return avr.tty != -1 ? 1 : 0; }

int avrOpen() {
    if (avrIsOpen()) return 0;

    const int fd = open(AVR_DEVICE, O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Locked before its settings are saved, so the ones saved are those from before any run.
    if (fd < 0 || lockLine(fd) < 0) {
        printText(STDERR_FILENO, "avrOpen failure : %s %s\n", AVR_DEVICE, strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    // Saved now, put back at close, so the line is left as it was found.
    tcgetattr(fd, &avr.savedAttrs);

    // Raw 115200 8N1, receiver on, modem lines ignored; everything else off.
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    raw.c_cflag = B115200 | CS8 | CREAD | CLOCAL;

    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &raw);
    avr.tty = fd;
    return 0;
}

void avrClose() {
    if (!avrIsOpen()) return;
    tcsetattr(avr.tty, TCSANOW, &avr.savedAttrs);
    close(avr.tty);
    avr.tty = -1;
}

int avrSendPacket(const AvrPacket& packet) {
    if (avrOpen() < 0) return -1;
    uint8_t frame[AVR_FRAME_BUFFER];
    return writeFrame(frame, avrBuildFrame(frame, packet), packet.command == AVR_CMD_SLEEP);
}

int avrSendSleepV0(int32_t seconds) {
    if (avrOpen() < 0) return -1;
    uint8_t frame[AVR_V0_BUFFER];
    return writeFrame(frame, avrBuildSleepV0(frame, seconds), true);
}

int avrRecvPacket(AvrPacket& packet) {
    const auto rate = static_cast<unsigned long>(sysconf(_SC_CLK_TCK));
    struct tms unused;
    const clock_t start = times(&unused);

    packet.command = 0;
    AvrReplyDecoder decoder;
    // One second for the whole reply, counted in clock ticks from here. Every byte that reaches
    // the line before the deadline is read: each look reads all that waits on the line, and the
    // last look begins after the deadline has passed.
    for (bool woken = false;;) {
        const unsigned long elapsed = avrTicksElapsed(start, times(&unused));
        uint8_t byte;
        // An idle line read raw with VMIN 0 gives 0 bytes, as a hung-up or failing one does.
        while (read(avr.tty, &byte, 1) == 1) {
            if (avrDecodeByte(decoder, packet, byte)) {
                avrTrace("AVR->RX ", decoder.log, decoder.logCount);
                return 0;
            }
        }
        if (elapsed >= rate) break;

        // Sleep until a byte comes or the deadline passes, never spin.
        const int left = avrMillisLeft(elapsed, rate);
        if (woken) {
            poll(nullptr, 0, left < kLookAgainMs ? left : kLookAgainMs);
        } else {
            struct pollfd line = {avr.tty, POLLIN, 0};
            woken = poll(&line, 1, left) != 0;
        }
    }

    if (decoder.logCount > 0) avrTrace("AVR->RX ", decoder.log, decoder.logCount);
    if (avr.debug) printFixed(STDERR_FILENO, "avrRecvPacket: timeout\n");
    errno = ETIMEDOUT;
    return -1;
}

void avrTrace(const char* label, const uint8_t* bytes, size_t count) {
    if (!avr.debug) return;
    // The whole line, then one write: the label (8 characters), then |XX| for each byte of at
    // most a frame buffer or the kept reply.
    char line[16 + 3 * (AVR_FRAME_BUFFER > AVR_RX_LOG ? AVR_FRAME_BUFFER : AVR_RX_LOG)];
    size_t used = static_cast<size_t>(formatText(line, sizeof line, "%.*s|", 8, label ? label : ""));
    for (size_t i = 0; i < count && used + 4 < sizeof line; ++i)
        used += static_cast<size_t>(formatText(line + used, sizeof line - used, "%02X|", bytes[i]));
    line[used++] = '\n';
    line[used] = '\0';
    printFixed(STDOUT_FILENO, line);
}
