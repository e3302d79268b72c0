#include "watch_events.h"

#include <string.h>

Verdict eventVerdict(uint32_t mask, const char* name) {
    if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return Verdict::Stop;
    // The queue overflowed: whatever was lost may have been a database.
    if (mask & IN_Q_OVERFLOW) return Verdict::Rebuild;
    if (!(mask & kWatchedEvents)) return Verdict::Ignore;
    // passwd- and group- are the tools' backups, passwd+ and group+ their drafts.
    return strcmp(name, "passwd") == 0 || strcmp(name, "group") == 0 ? Verdict::Rebuild
                                                                      : Verdict::Ignore;
}

Verdict bufferVerdict(const char* buffer, size_t length) {
    Verdict verdict = Verdict::Ignore;
    for (size_t at = 0; at < length;) {
        inotify_event event;
        if (length - at < sizeof event) return Verdict::Rebuild;
        memcpy(&event, buffer + at, sizeof event);
        const size_t next = at + sizeof event + event.len;
        if (next > length) return Verdict::Rebuild;
        // The name is zero-padded to len bytes; an event about the folder itself has none.
        const char* name = event.len ? buffer + at + sizeof event : "";
        if (event.len && memchr(name, '\0', event.len) == nullptr) name = "";
        const Verdict one = eventVerdict(event.mask, name);
        if (one == Verdict::Stop) return one;
        if (one == Verdict::Rebuild) verdict = one;
        at = next;
    }
    return verdict;
}
