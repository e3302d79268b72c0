// ftpnames-watch: runs ftpnames whenever /etc/passwd or /etc/group changes, for init systems
// without a path unit; started and stopped by the ftpnames start script.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "format.h"
#include "standard_descriptors.h"
#include "watch_events.h"
#include "watch_messages.h"

namespace {

int fail(const char* operation, const char* what) {
    printText(STDERR_FILENO, kCallFailure, operation, what, strerror(errno));
    return kWatchExitFailure;
}

// Runs ftpnames and waits for it; a failure is reported and the watch goes on.
void rebuild() {
    const pid_t child = fork();
    if (child < 0) {
        fail("fork", kFtpnamesPath);
        return;
    }
    if (child == 0) {
        char* const argv[] = {const_cast<char*>(kFtpnamesPath), nullptr};
        execv(kFtpnamesPath, argv);
        fail("execv", kFtpnamesPath);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        printText(STDERR_FILENO, kRebuildFailure, kFtpnamesPath, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        printText(STDERR_FILENO, kRebuildKilled, kFtpnamesPath, WTERMSIG(status));
}

// Where the databases are now: each folder on the way from /etc/passwd and /etc/group through
// their links to the files themselves. Watches no longer on the way are given up.
WatchedNames watched;

// Watches folder for name, unless the list is full; false when the folder cannot be watched.
bool watchName(int fd, WatchedNames& list, const char* folder, const char* name) {
    // The kernel follows links in the folder's path, so the folder itself is watched.
    const int wd = inotify_add_watch(fd, folder, kWatchedEvents);
    if (wd < 0) return false;
    if (list.count < static_cast<int>(sizeof list.names / sizeof list.names[0])) {
        WatchedName& entry = list.names[list.count++];
        entry.wd = wd;
        memcpy(entry.name, name, strlen(name) + 1);
    }
    return true;
}

// Looks up the folders again and watches them; false when /etc cannot be watched. moved: set
// when what is watched is not what was.
bool arm(int fd, bool& moved) {
    WatchedNames fresh = {};
    for (const char* database : kDatabases) {
        char path[PATH_MAX], folder[PATH_MAX], name[NAME_MAX + 1], target[PATH_MAX];
        memcpy(path, database, strlen(database) + 1);
        for (int hop = 0; hop <= kMostLinks; ++hop) {
            if (!splitPath(path, folder, sizeof folder, name, sizeof name)) break;
            if (!watchName(fd, fresh, folder, name)) {
                if (hop == 0) return false;
                // A target's folder not there yet shows up in its parent (made, or renamed into
                // place as the second half of a swap), or by a mount (noticed apart); tried once
                // more once the parent is watched, since it may have come meanwhile.
                char parent[PATH_MAX], child[NAME_MAX + 1];
                if (!splitPath(folder, parent, sizeof parent, child, sizeof child) ||
                    !watchName(fd, fresh, parent, child) || !watchName(fd, fresh, folder, name)) {
                    printText(STDERR_FILENO, kTargetUnwatched, folder, strerror(errno));
                    break;
                }
            }
            const ssize_t length = readlink(path, target, sizeof target - 1);
            if (length < 0) break;  // the file itself, or nothing there yet
            target[length] = '\0';
            char next[PATH_MAX];
            if (!linkTarget(path, target, next, sizeof next)) break;
            memcpy(path, next, strlen(next) + 1);
        }
    }
    // The folders no longer on any way; a watch the kernel hands out again keeps its number.
    for (int i = 0; i < watched.count; ++i) {
        bool kept = false;
        for (int j = 0; j < fresh.count; ++j) kept = kept || fresh.names[j].wd == watched.names[i].wd;
        bool done = false;
        for (int j = 0; j < i; ++j) done = done || watched.names[j].wd == watched.names[i].wd;
        if (!kept && !done) inotify_rm_watch(fd, watched.names[i].wd);
    }
    moved = fresh.count != watched.count;
    for (int i = 0; !moved && i < fresh.count; ++i)
        moved = fresh.names[i].wd != watched.names[i].wd ||
                strcmp(fresh.names[i].name, watched.names[i].name) != 0;
    watched = fresh;
    return true;
}

// Reads what the watch has and judges it; Stop on a read error.
Verdict readVerdict(int fd) {
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) < 0)
        if (errno != EINTR) {
            fail("read", kAccountsDir);
            return Verdict::Stop;
        }
    return bufferVerdict(watched, buffer, static_cast<size_t>(got));
}

int64_t nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 64-bit before the product: a 32-bit time_t times 1000 overflows after 24 days up.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for events or a change of the mounts (mounted set): the verdict on the events, Ignore
// when none counted.
Verdict next(int fd, int mounts, bool& mounted) {
    // A change of the mount table shows as POLLPRI, and is taken as seen by this poll.
    pollfd ready[2] = {{fd, POLLIN, 0}, {mounts, POLLPRI, 0}};
    const int events = poll(ready, 2, -1);
    if (events < 0) {
        if (errno == EINTR) return Verdict::Ignore;
        fail("poll", kAccountsDir);
        return Verdict::Stop;
    }
    // A mount over /etc or a target's folder hides what is watched: look the folders up again.
    mounted = (ready[1].revents & (POLLPRI | POLLERR)) != 0;
    return (ready[0].revents & POLLIN) ? readVerdict(fd) : Verdict::Ignore;
}

// Waits for the folders to be quiet, reading what comes meanwhile: Rebuild, or Stop.
Verdict settle(int fd, int mounts) {
    const int64_t latest = nowMs() + kSettleMostMs;
    for (int64_t now = nowMs(); now < latest; now = nowMs()) {
        const int64_t waitMs = latest - now < kSettleQuietMs ? latest - now : kSettleQuietMs;
        // A change of the mounts meanwhile is taken as seen: the folders are looked up after.
        pollfd both[2] = {{fd, POLLIN, 0}, {mounts, POLLPRI, 0}};
        const int events = poll(both, 2, static_cast<int>(waitMs));
        if (events == 0) break;
        if (events < 0 && errno != EINTR) {
            fail("poll", kAccountsDir);
            return Verdict::Stop;
        }
        if (events > 0 && (both[0].revents & POLLIN) && readVerdict(fd) == Verdict::Stop)
            return Verdict::Stop;
    }
    return Verdict::Rebuild;
}

}  // namespace

int main() {
    // Before any open: no watch or file may take the number of a closed output, nor be handed
    // to ftpnames as one.
    if (!openClosedStandardDescriptors()) return kWatchExitFailure;

    // Watch the folders, since the tools rename a new database over the old one.
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return fail("inotify_init1", kAccountsDir);
    bool moved = false;
    if (!arm(fd, moved)) return fail("inotify_add_watch", kAccountsDir);
    // Without /proc a mount over /etc goes unnoticed; a negative descriptor is one poll skips.
    const int mounts = open(kMountTable, O_RDONLY | O_CLOEXEC);

    // What changed before the watch was in place is caught by one rebuild now.
    rebuild();

    // Then one rebuild for each burst of changes, with the folders looked up again first, so
    // that a change after that is seen and one before it is in the rebuild.
    // A change of the mounts rebuilds only when it moved what is watched: anyone who can mount
    // (a FUSE file system) would otherwise make rebuild after rebuild.
    for (;;) {
        bool mounted = false;
        Verdict verdict = next(fd, mounts, mounted);
        if (verdict == Verdict::Rebuild) verdict = settle(fd, mounts);
        if (verdict == Verdict::Stop) return kWatchExitFailure;
        if (verdict == Verdict::Ignore && !mounted) continue;
        if (!arm(fd, moved)) {
            printText(STDERR_FILENO, kWatchGone, kAccountsDir);
            return kWatchExitFailure;
        }
        if (verdict == Verdict::Rebuild || moved) rebuild();
    }
}
