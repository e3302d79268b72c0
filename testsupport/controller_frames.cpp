/*
 * Decodes the host's frames one byte at a time and builds the controller's replies. The reader
 * keeps its state between calls, so a frame may arrive in any number of pieces; feed returns it
 * only at its end byte. The two directions differ in byte order: values from the host are least
 * significant byte first, replies most significant first.
 */
#include "controller_frames.h"

#include <stdio.h>

namespace {

// The caller must make sure that 4 bytes follow from. 2C 01 00 00 gives 0x12C, which is 300. The
// bytes are joined unsigned so that the top one is not shifted into a sign bit.
int32_t littleEndian(const std::vector<uint8_t>& bytes, size_t from) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[from + i]) << (8 * i);
    return static_cast<int32_t>(value);
}

}  // namespace

std::string HostFrame::describe() const {
    char text[64];
    switch (kind) {
        case HostFrameKind::SleepV0:
            snprintf(text, sizeof text, "sleep-v0 %d", value);
            break;
        case HostFrameKind::Malformed:
            return "malformed";
        case HostFrameKind::Standard:
            // A status or clear frame with a value other than 0 falls through to the general form,
            // which shows the value.
            if (command == 0xFF && value == 0) return "status";
            if (command == 0xAA && value == 0) return "clear";
            if (command == 0x55)
                snprintf(text, sizeof text, "sleep %d", value);
            else
                snprintf(text, sizeof text, "command %02X value %d", command, value);
            break;
    }
    return text;
}

std::optional<HostFrame> HostFrameReader::feed(uint8_t byte) {
    if (state_ == State::Idle) {
        if (byte != 0x7F && byte != 0x7E) {
            stray_.push_back(byte);
            return std::nullopt;
        }
        state_ = byte == 0x7F ? State::Standard : State::SleepV0;
        escaped_ = false;
        raw_.assign(1, byte);
        payload_.clear();
        return std::nullopt;
    }
    raw_.push_back(byte);
    // 7F starts a standard frame but ends a version-0 one, so the state decides what it means.
    const uint8_t end = state_ == State::Standard ? 0x7C : 0x7F;
    if (byte == end && !escaped_) {
        HostFrame frame;
        frame.raw = raw_;
        // The payload is counted after unescaping. Any other length leaves the kind at its
        // default, Malformed, with the raw bytes kept for the message.
        if (state_ == State::Standard && payload_.size() == 5) {
            frame.kind = HostFrameKind::Standard;
            frame.command = payload_[0];
            frame.value = littleEndian(payload_, 1);
        } else if (state_ == State::SleepV0 && payload_.size() == 4) {
            frame.kind = HostFrameKind::SleepV0;
            frame.value = littleEndian(payload_, 0);
        }
        state_ = State::Idle;
        return frame;
    }
    if (byte == 0x7D && !escaped_) {
        escaped_ = true;
    } else {
        // Undoes the escape: 7D 5C puts 7C in the payload, which therefore does not end the frame.
        payload_.push_back(escaped_ ? static_cast<uint8_t>(byte ^ 0x20) : byte);
        escaped_ = false;
    }
    return std::nullopt;
}

std::vector<uint8_t> HostFrameReader::takeStray() {
    std::vector<uint8_t> stray;
    stray.swap(stray_);
    return stray;
}

std::vector<uint8_t> encodeReply(int32_t value) {
    std::vector<uint8_t> frame{0x7F};
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(bits >> shift);
        // The four bytes with a meaning in framing are escaped: 124 is sent as 7F 00 00 00 7D 5C
        // 7C.
        if (byte >= 0x7C && byte <= 0x7F) {
            frame.push_back(0x7D);
            frame.push_back(static_cast<uint8_t>(byte ^ 0x20));
        } else {
            frame.push_back(byte);
        }
    }
    frame.push_back(0x7C);
    return frame;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char hex[4];
    for (const uint8_t byte : bytes) {
        snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", byte);
        text += hex;
    }
    return text;
}
