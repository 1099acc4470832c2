// Whether a process exists.
#include <errno.h>
#include <signal.h>

#include "vlibc.h"

int VLIBCProcAlive(pid_t pid) {
    // Signal 0 only tests; EPERM means the process exists but belongs to another user.
    if (kill(pid, 0) == 0 || errno == EPERM) {
        return 1;
    }
    return 0;
}
