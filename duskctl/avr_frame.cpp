// Frame building and reply decoding for the controller link.
#include "avr.h"

namespace {

bool needsEscape(uint8_t byte) { return byte >= AVR_FRAME_END && byte <= AVR_FRAME_START; }

// The four bytes of a value, least significant first, as the controller expects them.
size_t escapeValue(uint8_t* out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    return avrEscape(out, bytes, sizeof bytes);
}

}  // namespace

size_t avrEscape(uint8_t* out, const uint8_t* in, size_t count) {
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        if (needsEscape(in[i])) {
            out[length++] = AVR_ESCAPE;
            out[length++] = static_cast<uint8_t>(in[i] ^ 0x20);
        } else {
            out[length++] = in[i];
        }
    }
    return length;
}

size_t avrBuildFrame(uint8_t* out, const AvrPacket& packet) {
    size_t length = 0;
    out[length++] = AVR_FRAME_START;
    length += avrEscape(out + length, &packet.command, 1);
    length += escapeValue(out + length, packet.value);
    out[length++] = AVR_FRAME_END;
    return length;
}

size_t avrBuildSleepV0(uint8_t* out, int32_t seconds) {
    size_t length = 0;
    out[length++] = AVR_V0_START;
    length += escapeValue(out + length, seconds);
    out[length++] = AVR_FRAME_START;
    return length;
}

bool avrDecodeByte(AvrReplyDecoder& decoder, AvrPacket& packet, uint8_t byte) {
    if (decoder.logCount < AVR_RX_LOG) decoder.log[decoder.logCount++] = byte;

    const bool started =
        decoder.state == AvrRxState::InFrame || decoder.state == AvrRxState::InFrameEscaped;
    const bool escaped = decoder.state == AvrRxState::HuntingEscaped ||
                         decoder.state == AvrRxState::InFrameEscaped;
    switch (byte) {
        case AVR_ESCAPE:
            decoder.state = started ? AvrRxState::InFrameEscaped : AvrRxState::HuntingEscaped;
            return false;
        case AVR_FRAME_START:
            // A repeated start byte keeps what was folded so far.
            decoder.state = AvrRxState::InFrame;
            return false;
        case AVR_FRAME_END:
            if (started) return true;
            // An end byte before any start is noise; it still cancels a pending escape.
            decoder.state = AvrRxState::Hunting;
            return false;
        default: {
            const uint8_t data = escaped ? static_cast<uint8_t>(byte ^ 0x20) : byte;
            // Bytes seen before the start byte count as data too.
            packet.value = static_cast<int32_t>(static_cast<uint32_t>(packet.value) << 8 | data);
            decoder.state = started ? AvrRxState::InFrame : AvrRxState::Hunting;
            return false;
        }
    }
}

unsigned long avrTicksElapsed(clock_t start, clock_t now) {
    // Unsigned subtraction is exact modulo the counter's range, so a wrap does no harm.
    return static_cast<unsigned long>(now) - static_cast<unsigned long>(start);
}

int avrMillisLeft(unsigned long elapsed, unsigned long rate) {
    if (rate == 0 || elapsed >= rate) return 0;
    const unsigned long left = rate - elapsed;
    return static_cast<int>((left * 1000 + rate - 1) / rate);
}
