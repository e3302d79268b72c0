// Replacing a file so that a power cut leaves either the old or the new contents, never a mix.
#pragma once

#include <sys/types.h>

struct FileReplacement {
    int fd = -1;             // the temporary file, written by the caller
    const char* path = "";   // the file it replaces
    char tempPath[64] = {};  // "<dir>/.<name>.XXXXXX", beside path so that rename is atomic
};

// Creates the temporary file exclusively. It takes the owner, group and mode of an existing
// regular file at path, or newMode less the umask. Returns its descriptor, or -1 on failure
// with nothing left behind.
int replaceBegin(FileReplacement& file, const char* path, mode_t newMode);
// Flushes the temporary file to disk and renames it over path. On failure the temporary file
// is removed, the old file stays and -1 is returned.
int replaceCommit(FileReplacement& file);
// Removes the temporary file; the old file stays.
void replaceAbandon(FileReplacement& file);
