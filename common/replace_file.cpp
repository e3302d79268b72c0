#include "replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "format.h"

namespace {

constexpr size_t kTempSuffix = 6;  // the XXXXXX that mkstemp fills in

bool isTempChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A run cut short by a power cut or a kill leaves its temporary file; nothing else would ever
// remove it. Called with the folder locked, so no live replacement's file is among them.
// The folder is read with getdents64 into a buffer of its own: musl's opendir would bring its
// malloc into a static program.
void removeLeftovers(int folder, const char* name) {
    const int scan = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0) return;
    // Records: 8-byte inode, 8-byte offset, 2-byte length, 1-byte type, then the zero-ended name.
    constexpr size_t kNameAt = 19;
    alignas(8) char records[4096];
    for (long length; (length = syscall(SYS_getdents64, scan, records, sizeof records)) > 0;) {
        for (long at = 0; at < length;) {
            unsigned short recordLength;
            memcpy(&recordLength, records + at + 16, sizeof recordLength);
            const char* entry = records + at + kNameAt;
            if (isLeftoverOf(entry, name)) unlinkat(folder, entry, 0);
            at += recordLength;
        }
    }
    close(scan);
}

// How long a replacement waits for another to let go of the folder: one replacement of local
// databases holds it for a second or so, so one held far longer is held by someone else or
// walks a slow directory, and the run gives up rather than hang a boot.
constexpr int64_t kLockWaitMs = kLockWaitSeconds * int64_t{1000};
constexpr int kLockRetryMs = 50;

// In 64 bits: a 32-bit board's time_t is 64 bits wide with musl, its long 32.
int64_t millisecondsSince(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Whether the lock file's file system keeps the modes it is given. FAT and exFAT show every
// file with the mode their mount options say and refuse or ignore a change: there, any user
// who can reach the folder can open the lock file, and only the bounded wait stands against
// one who holds it. Where modes hold, the file's own mode is put back at once.
bool keepsModes(int lock, const struct stat& info) {
    if (fchmod(lock, info.st_mode & 07700) != 0)
        return geteuid() != 0 && geteuid() != info.st_uid;  // a change it may not make
    struct stat closed;
    const bool changed = fstat(lock, &closed) != 0 || closed.st_mode != info.st_mode;
    if (changed) fchmod(lock, info.st_mode & 07777);
    return changed;
}

// mkstemp makes its file 0600; a file system without modes shows it otherwise, and refuses or
// ignores the owner and mode carried over, which its mount options fix for every file anyway.
bool showsModeNotGiven(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && (info.st_mode & 07777) != 0600;
}

// Replacements in one folder take turns, so that none takes another's live file for a leftover.
// Not at the folder itself: any user who can read a folder can flock it and stop every run. A
// lock file only the folder's writers can create, and that no one else may open, cannot be held
// by anyone else; one planted by such a writer (a link, a hard link to another file, whose mode
// the check below would touch, a FIFO, a file of anyone but root or the folder's owner, a file
// open to others where modes hold) is refused rather than waited on.
// Opened for writing: over NFS, flock is a byte-range lock, which needs it.
int lockFolder(FileReplacement& file) {
    const int lock = openat(file.folder, kFolderLock,
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            0600);
    if (lock < 0) {
        // A link or a folder in its place is refused like any other lock file planted there.
        file.lockNotTaken = errno == ELOOP || errno == EISDIR;
        if (file.lockNotTaken) errno = EPERM;
        return -1;
    }
    struct stat info, folderInfo;
    if (fstat(lock, &info) != 0 || fstat(file.folder, &folderInfo) != 0 ||
        !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        (info.st_uid != 0 && info.st_uid != folderInfo.st_uid) ||
        ((info.st_mode & 077) != 0 && keepsModes(lock, info))) {
        close(lock);
        file.lockNotTaken = true;
        errno = EPERM;
        return -1;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK || millisecondsSince(start) >= kLockWaitMs) {
            close(lock);
            file.lockNotTaken = error == EWOULDBLOCK;
            errno = error;
            return -1;
        }
        poll(nullptr, 0, kLockRetryMs);
    }
    return lock;
}

void unlockFolder(FileReplacement& file) {
    if (file.lock >= 0) close(file.lock);
    if (file.folder >= 0) close(file.folder);
    file.lock = -1;
    file.folder = -1;
}

}  // namespace

bool isLeftoverOf(const char* entry, const char* name) {
    const size_t nameLength = strlen(name);
    if (entry[0] != '.' || strncmp(entry + 1, name, nameLength) != 0) return false;
    const char* suffix = entry + 1 + nameLength;
    if (suffix[0] != '.' || strlen(suffix + 1) != kTempSuffix) return false;
    for (size_t i = 1; i <= kTempSuffix; ++i)
        if (!isTempChar(suffix[i])) return false;
    return true;
}

int replaceBegin(FileReplacement& file, const char* path, mode_t newMode) {
    file.path = path;
    const char* slash = strrchr(path, '/');
    const int dirLength = slash ? static_cast<int>(slash - path + 1) : 0;
    const char* name = path + dirLength;
    const int length =
        formatText(file.tempPath, sizeof file.tempPath, "%.*s.%s.XXXXXX", dirLength, path, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof file.tempPath) return -1;

    // "<dir>/." is the folder itself, and "." when path names no folder.
    char folderPath[sizeof file.tempPath];
    formatText(folderPath, sizeof folderPath, "%.*s.", dirLength, path);
    file.folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file.folder < 0) return -1;
    file.lock = lockFolder(file);
    if (file.lock < 0) {
        unlockFolder(file);
        return -1;
    }
    removeLeftovers(file.folder, name);

    file.fd = mkstemp(file.tempPath);
    if (file.fd < 0) {
        unlockFolder(file);
        return -1;
    }

    // lstat, not stat: a symlink planted at the path is replaced, never followed.
    struct stat old;
    bool ok;
    if (lstat(path, &old) == 0 && S_ISREG(old.st_mode)) {
        ok = fchown(file.fd, old.st_uid, old.st_gid) == 0 &&
             fchmod(file.fd, old.st_mode & 07777) == 0;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(file.fd, newMode & ~mask) == 0;
    }
    if (!ok && !showsModeNotGiven(file.fd)) {
        replaceAbandon(file);
        return -1;
    }
    return file.fd;
}

int replaceCommit(FileReplacement& file) {
    const int fd = file.fd;
    file.fd = -1;
    const bool synced = fsync(fd) == 0;
    int result = 0;
    if (close(fd) != 0 || !synced || rename(file.tempPath, file.path) != 0) {
        unlink(file.tempPath);
        result = -1;
    } else {
        // The rename is durable only once the folder holding both names is on disk.
        fsync(file.folder);
    }
    unlockFolder(file);
    return result;
}

void replaceAbandon(FileReplacement& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    unlink(file.tempPath);
    unlockFolder(file);
}

void failWritesPastSizeLimit() {
    // Blocked, the signal never kills: the write fails with EFBIG like any other failed write.
    sigset_t sizeLimit;
    sigemptyset(&sizeLimit);
    sigaddset(&sizeLimit, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &sizeLimit, nullptr);
}
