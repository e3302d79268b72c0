// Which inotify events ask for a rebuild of the name tables, and where the account databases
// really are when they are links, apart from the descriptor I/O so that tests drive it alone.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/inotify.h>

// Asked for on each folder: a database written in place, a new one renamed over it (as adduser,
// addgroup, deluser and sed -i do), or a link created in its place (ln -sf); and the folder
// itself renamed or removed (a link's target folder swapped for another), which the kernel
// reports only when asked.
inline constexpr uint32_t kWatchedEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

// Links followed from each database to the file itself; a longer chain is watched this far.
inline constexpr int kMostLinks = 8;

// One name in one watched folder: a database, or a link on the way to one.
struct WatchedName {
    int wd;
    char name[NAME_MAX + 1];
};

// Every name watched: for each database the name in /etc, each link's target after it, and
// the target's folder in the folder above when it could not be watched itself.
struct WatchedNames {
    WatchedName names[2 * (kMostLinks + 2)];
    int count;
};

enum class Verdict {
    Ignore,   // nothing the tables are built from
    Rebuild,  // a database or a link to one changed, a watch went away, or events were lost
    Stop,     // the watch cannot be read
};

// The verdict on one event on watch wd; name is the file's name in the folder ("" for the
// folder itself).
Verdict eventVerdict(const WatchedNames& watched, int wd, uint32_t mask, const char* name);

// The strongest verdict (Rebuild over Ignore) over the events that one read() returned; length
// is what it returned. An event cut short by the end of the buffer counts as lost events.
Verdict bufferVerdict(const WatchedNames& watched, const char* buffer, size_t length);

// Splits the absolute path into its folder (into folder, "/" for the root) and its last name
// (into name); false when either does not fit or path has no last name.
bool splitPath(const char* path, char* folder, size_t folderSize, char* name, size_t nameSize);

// Where the link at linkPath leads: target itself when absolute, else target in linkPath's
// folder. False when it does not fit into size bytes.
bool linkTarget(const char* linkPath, const char* target, char* out, size_t size);
