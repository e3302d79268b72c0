// The serial line to the controller: open, configure, restore, send frames, await a reply.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/times.h>
#include <unistd.h>

#include "avr.h"
#include "format.h"

AvrLink avr = {-1, 0, -1, -1, {}};

namespace {

// Another run on the line would take this run's replies, so runs take turns. One run lasts about
// three seconds at most; a line held far longer than that is stuck, and the open fails.
constexpr unsigned long kLockWaitSeconds = 10;
constexpr int kLockRetryMs = 50;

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
    // The board may lose power right after this frame; what was printed must be out by then.
    fflush(stdout);
    // And what every program wrote must be on disk: the page cache does not survive the stop.
    if (lastBeforePowerOff) sync();
    const ssize_t written = write(avr.tty, frame, length);
    if (written < 0 || static_cast<size_t>(written) != length) {
        printText(stderr, "avrSendPacket failure : %s\n", strerror(errno));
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
        printText(stderr, "avrOpen failure : %s %s\n", AVR_DEVICE, strerror(errno));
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
    unsigned wakes = 0;       // waits that the line ended by reporting itself ready
    bool lineWokeUs = false;  // the last wait was one of them
    bool lineDead = false;    // the line woke us, then had nothing to read

    // One second for the whole reply, checked before every read attempt.
    for (unsigned long elapsed; (elapsed = avrTicksElapsed(start, times(&unused))) < rate;) {
        uint8_t byte;
        // An idle line read raw with VMIN 0 gives 0 bytes, as a hung-up one does: only the
        // wait below tells the two apart.
        if (read(avr.tty, &byte, 1) == 1) {
            lineWokeUs = lineDead = false;
            if (avrDecodeByte(decoder, packet, byte)) {
                avrTrace("AVR->RX ", decoder.log, decoder.logCount);
                return 0;
            }
            continue;
        }
        // Nothing to read: sleep until a byte comes or the deadline passes, never spin.
        if (lineWokeUs) lineDead = true;
        const AvrWait wait = avrNextWait(wakes, lineDead, avrMillisLeft(elapsed, rate));
        struct pollfd line = {avr.tty, POLLIN, 0};
        lineWokeUs = poll(wait.onLine ? &line : nullptr, wait.onLine ? 1 : 0, wait.ms) > 0;
        if (lineWokeUs) ++wakes;
    }

    if (decoder.logCount > 0) avrTrace("AVR->RX ", decoder.log, decoder.logCount);
    if (avr.debug) fputs("avrRecvPacket: timeout\n", stderr);
    errno = ETIMEDOUT;
    return -1;
}

void avrTrace(const char* label, const uint8_t* bytes, size_t count) {
    if (!avr.debug) return;
    fputs(label ? label : "", stdout);
    putchar('|');
    for (size_t i = 0; i < count; ++i) printText(stdout, "%02X|", bytes[i]);
    putchar('\n');
}
