// The slot layout of the name tables and the run buffer that batches consecutive slots into one
// write. Pure: no descriptors here, so tests can compare its file image with a plain reference.
#pragma once

#include <stdint.h>

// Bytes per slot: eight for the name, then one that is never written and reads as zero.
inline constexpr int64_t kSlotSize = 9;
inline constexpr int64_t kNameSize = 8;
// Result of slotOffset for an id whose slot would lie past the largest signed 32-bit offset.
inline constexpr int64_t kNoSlot = -1;
// Bytes one run may span: fixed buffers are 256 bytes at most.
inline constexpr int64_t kRunCapacity = 256;

// File offset of the slot of id, computed in 64 bits so that no id wraps onto another's slot;
// kNoSlot when 9 × id exceeds 2^31 - 1.
int64_t slotOffset(uint32_t id);

// The name left-aligned in 8 bytes: padded with spaces, cut at 8, no terminating zero.
void fillName(char* slot, const char* name);

// Slots waiting to go out in one write: bytes[0, length) belong at file offset base. The file
// is fresh at the start, so every byte at or past fileEnd still reads as zero.
struct SlotRun {
    int64_t base = 0;
    int64_t length = 0;   // 0: no run open
    int64_t fileEnd = 0;  // end of everything written out so far
    char bytes[kRunCapacity] = {};
};

// Whether the slot at offset can join the open run without changing what the file would hold:
// it must lie in the buffer's window, and any bytes skipped up to it must be ones that were
// never written (the ninth byte of the previous slot, or bytes past the file's end).
bool runAccepts(const SlotRun& run, int64_t offset);
// Puts the name into the open run at offset (runAccepts holds), or opens a new run there when
// none is open. A later name at the same offset overwrites the earlier one.
void runPut(SlotRun& run, int64_t offset, const char* name);
// Marks the run as written out at run.base; no run is open afterwards.
void runWritten(SlotRun& run);
