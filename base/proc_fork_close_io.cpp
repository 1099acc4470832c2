// Forking a child whose standard streams are "/dev/null".
#include <syslog.h>
#include <unistd.h>

#include "proc_internal.h"
#include "vlibc.h"

namespace {
constexpr char kSource[] = "proc_fork_close_io";
}

// Unlike VLIBCProcFork, this flushes no stdio buffers and takes no flag word; both processes get
// fork's result.
pid_t VLIBCProcForkCloseIO(void) {
    const pid_t pid = fork();
    if (pid < 0) {
        // %m expands to the text for the current errno.
        syslog(LOG_ERR, "%s:%d fork error, errno=%m", kSource, __LINE__);
        return -1;
    }
    if (pid == 0) {
        vlibc_internal::StdioToDevNull();
    }
    return pid;
}
