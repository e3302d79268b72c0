#include "watch_events.h"

#include <string.h>

Verdict eventVerdict(const WatchedNames& watched, int wd, uint32_t mask, const char* name) {
    // The queue overflowed: whatever was lost may have been a database.
    if (mask & IN_Q_OVERFLOW) return Verdict::Rebuild;
    for (int i = 0; i < watched.count; ++i) {
        if (watched.names[i].wd != wd) continue;
        // A folder removed, unmounted or renamed: where the databases are is looked up again.
        // A watch given up on purpose is no longer in the list, so its end is ignored.
        if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
            return Verdict::Rebuild;
        // Drafts and backups (passwd+, passwd-) are not watched names.
        if ((mask & kWatchedEvents) && strcmp(name, watched.names[i].name) == 0)
            return Verdict::Rebuild;
    }
    return Verdict::Ignore;
}

Verdict bufferVerdict(const WatchedNames& watched, const char* buffer, size_t length) {
    for (size_t at = 0; at < length;) {
        inotify_event event;
        if (length - at < sizeof event) return Verdict::Rebuild;
        memcpy(&event, buffer + at, sizeof event);
        const size_t next = at + sizeof event + event.len;
        if (next > length) return Verdict::Rebuild;
        // The name is zero-padded to len bytes; an event about the folder itself has none.
        const char* name = event.len ? buffer + at + sizeof event : "";
        if (event.len && memchr(name, '\0', event.len) == nullptr) name = "";
        if (eventVerdict(watched, event.wd, event.mask, name) == Verdict::Rebuild)
            return Verdict::Rebuild;
        at = next;
    }
    return Verdict::Ignore;
}

bool splitPath(const char* path, char* folder, size_t folderSize, char* name, size_t nameSize) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr || slash[1] == '\0') return false;
    const size_t folderLength = slash == path ? 1 : static_cast<size_t>(slash - path);
    const size_t nameLength = strlen(slash + 1);
    if (folderLength >= folderSize || nameLength >= nameSize) return false;
    memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
    memcpy(name, slash + 1, nameLength + 1);
    return true;
}

bool linkTarget(const char* linkPath, const char* target, char* out, size_t size) {
    const size_t targetLength = strlen(target);
    if (target[0] == '/') {
        if (targetLength >= size) return false;
        memcpy(out, target, targetLength + 1);
        return true;
    }
    const char* slash = strrchr(linkPath, '/');
    const size_t folderLength = slash ? static_cast<size_t>(slash - linkPath) + 1 : 0;
    if (folderLength + targetLength >= size) return false;
    memcpy(out, linkPath, folderLength);
    memcpy(out + folderLength, target, targetLength + 1);
    return true;
}
