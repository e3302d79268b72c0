// One walk of the user or group database, through whatever the programs' libc offers.
#pragma once

#include <stdint.h>

#include "account_lines.h"

struct Entry {
    uint32_t id;
    const char* name;  // valid until the next step of the walk
};

enum class Next { Entry, End, Failed };

// On uClibc-ng, the line buffer of its reader: lines that would not fit fail the walk at its
// start. 64 KiB holds a passwd line with a home and a shell of PATH_MAX each, or a group of
// some 5,000 members with eight-letter names; it lies in .bss, where only the pages the longest
// line touches take memory.
inline constexpr unsigned kReaderBuffer = 65536;

// Starts a walk of the database behind accountFile; false when it cannot give every entry: the
// file is missing or empty (a name service such as systemd's still lists records of its own,
// without root), cannot be read, or, on uClibc-ng, holds a line its reader would skip, or, on
// musl, holds a NUL byte.
bool walkBegin(const char* accountFile, AccountFile file);
// The next entry in the database's order; End at its end, Failed when it fails part-way.
Next walkNext(AccountFile file, Entry& entry);
void walkEnd();
