// Helpers shared by the process sources of the base library.
#ifndef VLIBC_PROC_INTERNAL_H
#define VLIBC_PROC_INTERNAL_H

#include <errno.h>
#include <sys/types.h>

#include "vlibc.h"

namespace vlibc_internal {

// Puts "/dev/null" on descriptors 0, 1 and 2; nothing changes when it cannot be opened.
void StdioToDevNull();

// Waits for the child pid, retrying when a signal interrupts the wait; waitpid's result.
pid_t WaitChild(pid_t pid, int *status);

// Runs io up to three times while a signal interrupts it, and gives errno back as the caller had
// it on every path. Arguments that fail the caller's check record VLIBC_ERR_BAD_PARAMETER under
// source and give -1 without running io.
template <typename Io>
ssize_t RetryInterrupted(const char *source, bool argumentsValid, Io io) {
    constexpr int kAttempts = 3;
    const int savedErrno = errno;
    if (!argumentsValid) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, source, __LINE__);
        errno = savedErrno;
        return -1;
    }
    ssize_t result = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        errno = 0;
        result = io();
        if (result != -1 || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}

}  // namespace vlibc_internal

#endif  // VLIBC_PROC_INTERNAL_H
