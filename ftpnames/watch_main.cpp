// ftpnames-watch: runs ftpnames whenever /etc/passwd or /etc/group changes, for init systems
// without a path unit; started and stopped by the ftpnames start script.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "format.h"
#include "watch_events.h"
#include "watch_messages.h"

namespace {

int fail(const char* operation, const char* what) {
    printText(stderr, kCallFailure, operation, what, strerror(errno));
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
        printText(stderr, kRebuildFailure, kFtpnamesPath, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        printText(stderr, kRebuildKilled, kFtpnamesPath, WTERMSIG(status));
}

// Reads what the watch has and judges it; Stop also on a read error.
Verdict readVerdict(int fd) {
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) < 0)
        if (errno != EINTR) {
            fail("read", kAccountsDir);
            return Verdict::Stop;
        }
    return bufferVerdict(buffer, static_cast<size_t>(got));
}

int64_t nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 64-bit before the product: a 32-bit time_t times 1000 overflows after 24 days up.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the folder to be quiet, reading what comes meanwhile: Rebuild, or Stop when the
// watch is gone.
Verdict settle(int fd) {
    const int64_t latest = nowMs() + kSettleMostMs;
    for (int64_t now = nowMs(); now < latest; now = nowMs()) {
        pollfd ready = {fd, POLLIN, 0};
        const int64_t waitMs = latest - now < kSettleQuietMs ? latest - now : kSettleQuietMs;
        const int events = poll(&ready, 1, static_cast<int>(waitMs));
        if (events == 0) break;
        if (events < 0 && errno != EINTR) {
            fail("poll", kAccountsDir);
            return Verdict::Stop;
        }
        if (events > 0 && readVerdict(fd) == Verdict::Stop) return Verdict::Stop;
    }
    return Verdict::Rebuild;
}

}  // namespace

int main() {
    // Watch the folder, since the tools rename a new database over the old one.
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return fail("inotify_init1", kAccountsDir);
    if (inotify_add_watch(fd, kAccountsDir, kWatchedEvents) < 0)
        return fail("inotify_add_watch", kAccountsDir);

    // What changed before the watch was in place is caught by one rebuild now.
    rebuild();

    // Then one rebuild for each burst of changes.
    for (;;) {
        Verdict verdict = readVerdict(fd);
        if (verdict == Verdict::Rebuild) verdict = settle(fd);
        if (verdict == Verdict::Stop) {
            printText(stderr, kWatchGone, kAccountsDir);
            return kWatchExitFailure;
        }
        if (verdict == Verdict::Rebuild) rebuild();
    }
}
