// What the tool asks of the controller, and the facts cached from its answers.
#include "avr.h"

namespace {

AvrPacket statusQuery() { return AvrPacket{AVR_CMD_STATUS, 0}; }

}  // namespace

int avrReadStatus(int32_t* out) {
    AvrPacket packet = statusQuery();
    if (avrSendPacket(packet) < 0) return -1;
    if (avrRecvPacket(packet) < 0) {
        avr.version = 0;  // silence means a controller that predates status replies
        return -1;
    }
    avr.status = packet.value;
    avr.version = 1;
    if (out) *out = avr.status;
    return 0;
}

int avrProbeVersion(int32_t* out) {
    AvrPacket packet = statusQuery();
    if (avrSendPacket(packet) < 0) return -1;
    avr.version = avrRecvPacket(packet) == 0 ? 1 : 0;
    if (out) *out = avr.version;
    return 0;
}

int avrVersion() {
    if (avr.version < 0) avrProbeVersion(nullptr);
    return avr.version;
}

int avrClearStatus() {
    avr.status = -1;
    return avrSendPacket(AvrPacket{AVR_CMD_CLEAR, 0});
}

int avrSleep(int32_t seconds) {
    // A controller that never answered a status query only understands the version-0 frame.
    if (avrVersion() == 0) return avrSendSleepV0(seconds);
    return avrSendPacket(AvrPacket{AVR_CMD_SLEEP, seconds});
}

void avrSetDebug(int32_t level) { avr.debug = level; }
