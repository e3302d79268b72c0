// The controller's side of the line: what its firmware makes of the host's frames, and the
// replies it sends. Written apart from duskctl's own framing so that each checks the other.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

enum class HostFrameKind { Standard, SleepV0, Malformed };

struct HostFrame {
    HostFrameKind kind = HostFrameKind::Malformed;
    uint8_t command = 0;
    int32_t value = 0;
    std::vector<uint8_t> raw;  // as received, start and end bytes included

    std::string describe() const;  // "status", "sleep 300", "sleep-v0 30", ...
};

// Collects host frames from the byte stream: 7F..7C standard frames and 7E..7F version-0 sleep
// frames, undoing the 7D escapes. Bytes outside a frame are kept apart, as no frame's.
class HostFrameReader {
public:
    std::optional<HostFrame> feed(uint8_t byte);
    // The bytes outside a frame since the last call, such as text written to the line.
    std::vector<uint8_t> takeStray();

private:
    enum class State { Idle, Standard, SleepV0 } state_ = State::Idle;
    bool escaped_ = false;
    std::vector<uint8_t> raw_, payload_, stray_;
};

// A reply frame carrying value, most significant byte first, escaped.
std::vector<uint8_t> encodeReply(int32_t value);

// "7F 55 2C 01 00 00 7C"
std::string hexBytes(const std::vector<uint8_t>& bytes);
