// Any bytes off the line, fed one at a time to avrDecodeByte, the decoder avrRecvPacket runs.
// It must end the reply on the same byte, with the same value, as the decoder below written
// straight from the framing rules, and log exactly the first AVR_RX_LOG raw bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "avr.h"

namespace {

// The receiving rules with two plain flags, the way they are stated.
struct ReferenceDecoder {
    bool started = false;
    bool escaped = false;
    uint32_t value = 0;

    // True when byte ends the reply.
    bool feed(uint8_t byte) {
        if (byte == 0x7D) {
            escaped = true;
            return false;
        }
        if (byte == 0x7F) {
            started = true;
            escaped = false;
            return false;
        }
        if (byte == 0x7C) {
            if (started) return true;
            escaped = false;
            return false;
        }
        if (escaped) byte = static_cast<uint8_t>(byte ^ 0x20);
        escaped = false;
        value = value << 8 | byte;  // older bytes fall off the top
        return false;
    }
};

void expect(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "decoder differs from the rules: %s\n", what);
    abort();
}

// Feeds data until the reply ends, as avrRecvPacket does, starting from the value the caller
// left in the packet.
void decodeAndCompare(const uint8_t* data, size_t size, int32_t startValue) {
    // Alone on the heap: a byte logged or read past the log lands in the sanitizer's red zone.
    const auto decoder = std::make_unique<AvrReplyDecoder>();
    AvrPacket packet{AVR_CMD_STATUS, startValue};
    ReferenceDecoder reference;
    reference.value = static_cast<uint32_t>(startValue);

    size_t used = 0;
    bool complete = false, expectedComplete = false;
    while (used < size && !complete) {
        const uint8_t byte = data[used++];
        complete = avrDecodeByte(*decoder, packet, byte);
        expectedComplete = reference.feed(byte);
        expect(complete == expectedComplete, "end of reply");
    }
    expect(static_cast<uint32_t>(packet.value) == reference.value, "value");
    expect(packet.command == AVR_CMD_STATUS, "command untouched");

    const size_t logged = used < AVR_RX_LOG ? used : AVR_RX_LOG;
    expect(decoder->logCount == logged, "log count");
    expect(memcmp(decoder->log, data, decoder->logCount) == 0, "log bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeAndCompare(data, size, 0);  // what every caller passes
    decodeAndCompare(data, size, static_cast<int32_t>(0xA5C3E10F));  // shifted, never cleared
    return 0;
}
