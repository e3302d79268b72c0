// errno-text: prints strerror of each errno name (EIO) or number (5) given, one a line. It is
// built and linked as the programs are, so it speaks their libc's words: the end-to-end tests
// take their expected error texts from it ("I/O error" from musl, "Input/output error" from
// glibc). Exits 2 on a name it does not know.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct ErrnoName {
    const char* name;
    int number;
};

// What file, terminal and device operations report.
#define ERRNO_NAME(name) \
    { #name, name }
const ErrnoName kNames[] = {
    ERRNO_NAME(EPERM),   ERRNO_NAME(ENOENT), ERRNO_NAME(EINTR),        ERRNO_NAME(EIO),
    ERRNO_NAME(ENXIO),   ERRNO_NAME(EBADF),  ERRNO_NAME(EAGAIN),       ERRNO_NAME(ENOMEM),
    ERRNO_NAME(EACCES),  ERRNO_NAME(EBUSY),  ERRNO_NAME(EEXIST),       ERRNO_NAME(ENODEV),
    ERRNO_NAME(ENOTDIR), ERRNO_NAME(EISDIR), ERRNO_NAME(EINVAL),       ERRNO_NAME(ENFILE),
    ERRNO_NAME(EMFILE),  ERRNO_NAME(ENOTTY), ERRNO_NAME(EFBIG),        ERRNO_NAME(ENOSPC),
    ERRNO_NAME(EROFS),   ERRNO_NAME(EPIPE),  ERRNO_NAME(ENAMETOOLONG), ERRNO_NAME(ENOTEMPTY),
    ERRNO_NAME(ELOOP),   ERRNO_NAME(EDQUOT), ERRNO_NAME(ETIMEDOUT),
};
#undef ERRNO_NAME

bool numberOf(const char* word, int* number) {
    for (const ErrnoName& known : kNames) {
        if (strcmp(known.name, word) == 0) {
            *number = known.number;
            return true;
        }
    }
    char* end = nullptr;
    const long value = strtol(word, &end, 10);
    if (end == word || *end != '\0' || value < 0 || value > 4095) return false;
    *number = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        int number;
        if (!numberOf(argv[i], &number)) {
            fprintf(stderr, "errno-text: unknown errno name %s\n", argv[i]);
            return 2;
        }
        puts(strerror(number));
    }
    return 0;
}
