#include "standard_descriptors.h"

#include <errno.h>
#include <fcntl.h>

bool openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower numbers are taken by now, so open gives fd itself.
        if (open("/dev/null", O_RDWR) < 0) return false;
    }
    return true;
}
