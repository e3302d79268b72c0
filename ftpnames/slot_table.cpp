#include "slot_table.h"

#include <string.h>

namespace {
constexpr int64_t kLargestOffset = 0x7FFFFFFF;
}

int64_t slotOffset(uint32_t id) {
    const int64_t offset = kSlotSize * static_cast<int64_t>(id);
    return offset > kLargestOffset ? kNoSlot : offset;
}

void fillName(char* slot, const char* name) {
    const char* text = name ? name : "";
    const size_t length = strnlen(text, static_cast<size_t>(kNameSize));
    memcpy(slot, text, length);
    memset(slot + length, ' ', static_cast<size_t>(kNameSize) - length);
}

bool runAccepts(const SlotRun& run, int64_t offset) {
    if (run.length == 0 || offset < run.base || offset + kNameSize - run.base > kRunCapacity)
        return false;
    // Zeros that the run would write up to offset may only cover the never-written ninth byte
    // right after the run, or bytes past the file's end; anything else may hold a name.
    const int64_t runEnd = run.base + run.length;
    const int64_t skippedWritable = (offset < run.fileEnd ? offset : run.fileEnd) - runEnd;
    return skippedWritable <= 1;
}

void runPut(SlotRun& run, int64_t offset, const char* name) {
    if (run.length == 0) {
        run.base = offset;
        run.length = kNameSize;
        fillName(run.bytes, name);
        return;
    }
    const int64_t at = offset - run.base;
    if (at > run.length) memset(run.bytes + run.length, 0, static_cast<size_t>(at - run.length));
    if (at + kNameSize > run.length) run.length = at + kNameSize;
    fillName(run.bytes + at, name);
}

void runWritten(SlotRun& run) {
    const int64_t runEnd = run.base + run.length;
    if (runEnd > run.fileEnd) run.fileEnd = runEnd;
    run.length = 0;
}
