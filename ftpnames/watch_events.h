// Which inotify events in the accounts folder ask for a rebuild of the name tables, apart from
// the descriptor I/O so that tests drive it alone.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/inotify.h>

// Asked for on the folder: a database written in place, or a new one renamed over it (as
// adduser, addgroup and deluser do with passwd+ and group+).
inline constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

enum class Verdict {
    Ignore,   // nothing the tables are built from
    Rebuild,  // a database changed, or events were lost
    Stop,     // the watch is gone (the folder was removed or unmounted)
};

// The verdict on one event; name is the file's name in the folder ("" for the folder itself).
Verdict eventVerdict(uint32_t mask, const char* name);

// The strongest verdict (Stop, then Rebuild) over the events that one read() returned; length
// is what it returned. An event cut short by the end of the buffer counts as lost events.
Verdict bufferVerdict(const char* buffer, size_t length);
