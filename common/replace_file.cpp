#include "replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int replaceBegin(FileReplacement& file, const char* path, mode_t newMode) {
    file.path = path;
    const char* slash = strrchr(path, '/');
    const int dirLength = slash ? static_cast<int>(slash - path + 1) : 0;
    const int length = snprintf(file.tempPath, sizeof file.tempPath, "%.*s.%s.XXXXXX", dirLength,
                                path, path + dirLength);
    if (length < 0 || static_cast<size_t>(length) >= sizeof file.tempPath) return -1;

    file.fd = mkstemp(file.tempPath);
    if (file.fd < 0) return -1;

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
    if (!ok) {
        replaceAbandon(file);
        return -1;
    }
    return file.fd;
}

int replaceCommit(FileReplacement& file) {
    const int fd = file.fd;
    file.fd = -1;
    const bool synced = fsync(fd) == 0;
    if (close(fd) != 0 || !synced || rename(file.tempPath, file.path) != 0) {
        unlink(file.tempPath);
        return -1;
    }
    // The rename is durable only once the folder holding both names is on disk.
    char* slash = strrchr(file.tempPath, '/');
    if (slash) slash[1] = '\0';
    const int dir = open(slash ? file.tempPath : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

void replaceAbandon(FileReplacement& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    unlink(file.tempPath);
}
