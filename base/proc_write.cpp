// write(2) tried again when a signal interrupts it, leaving errno as the caller had it.
#include <errno.h>
#include <unistd.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "proc_write";
constexpr int kAttempts = 3;
}  // namespace

ssize_t VLIBCProcWrite(int fd, const void *buf, size_t count) {
    const int savedErrno = errno;
    if (fd < 0 || buf == nullptr || count == 0) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        errno = savedErrno;
        return -1;
    }
    ssize_t result = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        errno = 0;
        result = write(fd, buf, count);
        if (result != -1 || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}
