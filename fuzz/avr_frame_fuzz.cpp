// Escaping and frame building for any bytes, commands and values: each frame, built into a
// buffer of exactly its expected size, must read back through the controller's side of the
// line (HostFrameReader) as what was sent, and keep to the frame lengths.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "avr.h"
#include "controller_frames.h"

namespace {

void expect(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "frame does not round-trip: %s\n", what);
    abort();
}

bool special(uint8_t byte) { return byte >= 0x7C && byte <= 0x7F; }

size_t escapedLength(const uint8_t* bytes, size_t count) {
    size_t length = count;
    for (size_t i = 0; i < count; ++i) length += special(bytes[i]) ? 1 : 0;
    return length;
}

// The controller's unescaping: 7D then byte XOR 0x20. Empty when the bytes are not a valid
// escaped sequence (a bare special byte, a dangling escape, an escape of an ordinary byte).
bool unescape(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0x7D) {
            if (special(bytes[i])) return false;
            out.push_back(bytes[i]);
            continue;
        }
        if (++i == count) return false;
        const auto plain = static_cast<uint8_t>(bytes[i] ^ 0x20);
        if (!special(plain)) return false;
        out.push_back(plain);
    }
    return true;
}

// A buffer of exactly size bytes on the heap, so that one byte more is caught.
std::unique_ptr<uint8_t[]> exactBuffer(size_t size) {
    return std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
}

void checkEscape(const uint8_t* data, size_t size) {
    const size_t expected = escapedLength(data, size);
    const auto out = exactBuffer(expected);
    expect(avrEscape(out.get(), data, size) == expected, "escaped length");
    std::vector<uint8_t> back;
    expect(unescape(out.get(), expected, back), "escaped bytes are well formed");
    expect(back == std::vector<uint8_t>(data, data + size), "unescaped bytes");
}

std::vector<uint8_t> valueBytes(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

// Feeds a frame to the controller's reader: nothing may come out before its last byte.
HostFrame readBack(HostFrameReader& reader, const uint8_t* frame, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) expect(!reader.feed(frame[i]), "frame ends early");
    const std::optional<HostFrame> read = reader.feed(frame[length - 1]);
    expect(read.has_value(), "frame does not end on its last byte");
    expect(read->raw == std::vector<uint8_t>(frame, frame + length), "raw frame");
    return *read;
}

void checkStandardFrame(HostFrameReader& reader, uint8_t command, int32_t value) {
    const std::vector<uint8_t> bytes = valueBytes(value);
    const size_t expected = 2 + escapedLength(&command, 1) + escapedLength(bytes.data(), 4);
    const auto frame = exactBuffer(expected);
    const size_t length = avrBuildFrame(frame.get(), AvrPacket{command, value});
    expect(length == expected, "standard frame length");
    expect(length >= 7 && length <= 12, "standard frame within 7 to 12 bytes");
    const HostFrame read = readBack(reader, frame.get(), length);
    expect(read.kind == HostFrameKind::Standard, "standard frame kind");
    expect(read.command == command, "command");
    expect(read.value == value, "value");
}

void checkSleepV0Frame(HostFrameReader& reader, int32_t seconds) {
    const std::vector<uint8_t> bytes = valueBytes(seconds);
    const size_t expected = 2 + escapedLength(bytes.data(), 4);
    const auto frame = exactBuffer(expected);
    const size_t length = avrBuildSleepV0(frame.get(), seconds);
    expect(length == expected, "version-0 frame length");
    expect(length >= 6 && length <= 10, "version-0 frame within 6 to 10 bytes");
    const HostFrame read = readBack(reader, frame.get(), length);
    expect(read.kind == HostFrameKind::SleepV0, "version-0 frame kind");
    expect(read.value == seconds, "seconds");
}

}  // namespace

// The input is escaped as it stands, then read as packets of five bytes (command, then the
// value least significant byte first), each sent as a standard and a version-0 frame on one
// line, as the controller would see a run's frames back to back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkEscape(data, size);
    HostFrameReader reader;
    for (size_t at = 0; at + 5 <= size; at += 5) {
        const uint32_t bits = static_cast<uint32_t>(data[at + 1]) |
                              static_cast<uint32_t>(data[at + 2]) << 8 |
                              static_cast<uint32_t>(data[at + 3]) << 16 |
                              static_cast<uint32_t>(data[at + 4]) << 24;
        const auto value = static_cast<int32_t>(bits);
        checkStandardFrame(reader, data[at], value);
        checkSleepV0Frame(reader, value);
    }
    return 0;
}
