// Forking a child that prepares itself by a flag word before it goes on.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "proc_internal.h"
#include "vlibc.h"

namespace {

constexpr char kSource[] = "proc_fork";

// Empties the environment and puts PATH back when it was set.
void KeepOnlyPath() {
    const char *path = getenv("PATH");
    vlibc::MallocPtr<char> saved(path != nullptr ? strdup(path) : nullptr);
    (void)clearenv();
    if (saved) {
        (void)setenv("PATH", saved.get(), 1);
    }
}

// Closes every descriptor from 3 up to the open-file limit less one.
void CloseDescriptorsFrom3() {
    const long max = sysconf(_SC_OPEN_MAX);
    if (max <= 3) {
        return;
    }
    // One system call for the whole range; the loop covers kernels without it.
    if (close_range(3, static_cast<unsigned>(max - 1), 0) == 0) {
        return;
    }
    for (long fd = 3; fd < max; ++fd) {
        (void)close(static_cast<int>(fd));
    }
}

// The middle process of a detaching fork: ends at once, the grandchild goes on. Returns in the
// grandchild only.
void Detach() {
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", kSource, __LINE__, err);
        _exit(255);
    }
    if (pid > 0) {
        _exit(0);
    }
    usleep(1);
}

// Applies the flag bits in the child, in their fixed order.
void PrepareChild(int flags) {
    if (flags & VLIBC_PROC_RESET_PRIORITY) {
        (void)setpriority(PRIO_PROCESS, 0, 0);
    }
    if (flags & VLIBC_PROC_CLEAN_ENV) {
        KeepOnlyPath();
    }
    if (flags & (VLIBC_PROC_CLOSE_LOCKS | VLIBC_PROC_CLOSE_FDS)) {
        (void)VLIBCFileLockCloseAll();
    }
    if (flags & VLIBC_PROC_STDIO_NULL) {
        vlibc_internal::StdioToDevNull();
    }
    if (flags & VLIBC_PROC_CLOSE_FDS) {
        CloseDescriptorsFrom3();
    }
    if (flags & VLIBC_PROC_DAEMON) {
        Detach();
    }
    if (flags & VLIBC_PROC_SETSID) {
        (void)setsid();
    }
    if (flags & VLIBC_PROC_CHDIR_ROOT) {
        (void)chdir("/");
    }
}

}  // namespace

namespace vlibc_internal {

void StdioToDevNull() {
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    (void)dup2(fd, STDIN_FILENO);
    (void)dup2(fd, STDOUT_FILENO);
    (void)dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) {
        (void)close(fd);
    }
}

pid_t WaitChild(pid_t pid, int *status) {
    pid_t waited;
    do {
        waited = waitpid(pid, status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited;
}

}  // namespace vlibc_internal

pid_t VLIBCProcFork(int flags) {
    // Buffered output would otherwise be written by both processes.
    (void)fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        VLIBCErrorSet(VLIBC_ERR_FORK_FAILED, kSource, __LINE__);
        return -1;
    }
    if (pid == 0) {
        PrepareChild(flags);
        return 0;
    }
    if (!(flags & VLIBC_PROC_DAEMON)) {
        return pid;
    }
    // The middle process ends at once; the grandchild's id stays unknown to the caller.
    int status = 0;
    const pid_t waited = vlibc_internal::WaitChild(pid, &status);
    if (waited < 0) {
        return errno == ECHILD ? 1 : -1;
    }
    return WEXITSTATUS(status) == 0 ? 1 : -1;
}
