// Every exit status, message and fixed path of ftpnames-watch, each with when it happens.
#pragma once

// Only a failure ends it: SIGTERM (start-stop-daemon -K) is how it is stopped.
inline constexpr int kWatchExitFailure = 1;

// The folder of the account databases, watched rather than the files: the tools rename a new
// file over the old one, which a watch on the file would lose. Where a database is a link, the
// folder of each link's target is watched too.
inline constexpr const char* kAccountsDir = "/etc";
inline constexpr const char* kDatabases[] = {"/etc/passwd", "/etc/group"};
// Whose changes (a mount over /etc or over a target's folder) make it look the folders up again.
inline constexpr const char* kMountTable = "/proc/self/mountinfo";
// The rebuild it runs; the build fills in the installed path.
inline constexpr const char* kFtpnamesPath = DUSK_FTPNAMES_PATH;

// A change is acted on once the folder has been quiet this long, so that a tool's several
// renames (passwd, shadow, group) make one rebuild; but never later than kSettleMostMs.
inline constexpr int kSettleQuietMs = 100;
inline constexpr int kSettleMostMs = 1000;

// stderr, then exit: a system call failed; the operation, then the system's text.
inline constexpr const char* kCallFailure = "ftpnames-watch: %s %s: %s\n";
// stderr, then exit: the folder cannot be watched any more (it was removed).
inline constexpr const char* kWatchGone = "ftpnames-watch: the watch on %s is gone\n";
// stderr, and it goes on watching /etc, and the folder above for that one to come: the folder a
// link leads to cannot be watched.
inline constexpr const char* kTargetUnwatched = "ftpnames-watch: cannot watch %s: %s\n";
// stderr, and it goes on watching: a rebuild failed.
inline constexpr const char* kRebuildFailure = "ftpnames-watch: %s exited with status %d\n";
inline constexpr const char* kRebuildKilled = "ftpnames-watch: %s was killed by signal %d\n";
