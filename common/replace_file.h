// Replacing a file so that a power cut leaves either the old or the new contents, never a mix.
#pragma once

#include <sys/types.h>

// The lock file in each folder that replacements take turns at: 0600, made by the first run.
// It stays for good; removing it could let two runs lock two different files.
inline constexpr const char* kFolderLock = ".lock";
// How long a replacement waits for the folder's lock before it fails.
inline constexpr int kLockWaitSeconds = 10;

struct FileReplacement {
    int fd = -1;             // the temporary file, written by the caller
    int folder = -1;         // the folder holding both names, flushed after the rename
    int lock = -1;           // the folder's lock file, locked while the replacement lasts
    const char* path = "";   // the file it replaces
    char tempPath[64] = {};  // "<dir>/.<name>.XXXXXX", beside path so that rename is atomic
    bool lockNotTaken = false;  // replaceBegin failed at a lock file held past the wait or refused
};

// Locks the folder against other replacements (waiting for them, through kFolderLock, which it
// creates when missing, at most kLockWaitSeconds), removes what earlier replacements of the same
// file left when they were cut short, and creates the temporary file exclusively. A lock file
// that is not a regular file of root or the folder's owner, closed to everyone else where the
// file system keeps modes, fails the replacement, as does one held past the wait (EWOULDBLOCK);
// both set lockNotTaken. The temporary file takes the owner, group and mode of an existing
// regular file at path, or newMode less the umask, where the file system keeps them.
// Returns its descriptor, or -1 on failure with nothing left behind but the lock file.
int replaceBegin(FileReplacement& file, const char* path, mode_t newMode);
// Flushes the temporary file to disk and renames it over path. On failure the temporary file
// is removed, the old file stays and -1 is returned. The folder is unlocked either way.
int replaceCommit(FileReplacement& file);
// Removes the temporary file and unlocks the folder; the old file stays.
void replaceAbandon(FileReplacement& file);

// Whether entry is a temporary file that a replacement of name leaves behind when cut short:
// exactly "." + name + "." + six characters of mkstemp's alphabet.
bool isLeftoverOf(const char* entry, const char* name);

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with EFBIG, as on a full disk,
// instead of killing the program with SIGXFSZ. The signal is blocked, not ignored: the same for
// the write, and some 700 bytes less in a static musl build, whose sigaction is large. A blocked
// signal stays blocked in programs started later; these programs start none.
void failWritesPastSizeLimit();
