// Running a program in a prepared child and waiting for its exit status.
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_internal.h"
#include "vlibc.h"

namespace {

constexpr char kSource[] = "proc_execl";

// Lifts SA_NOCLDWAIT from SIGCHLD for its lifetime, so that the child stays waitable.
class ChildWaitable {
  public:
    // Reads the current SIGCHLD action, and only when SA_NOCLDWAIT is set installs a copy without
    // it, remembering to restore the saved action later.
    ChildWaitable() {
        if (sigaction(SIGCHLD, nullptr, &saved_) == 0 && (saved_.sa_flags & SA_NOCLDWAIT)) {
            struct sigaction waitable = saved_;
            waitable.sa_flags &= ~SA_NOCLDWAIT;
            lifted_ = sigaction(SIGCHLD, &waitable, nullptr) == 0;
        }
    }
    ~ChildWaitable() {
        if (lifted_) {
            (void)sigaction(SIGCHLD, &saved_, nullptr);
        }
    }
    ChildWaitable(const ChildWaitable &) = delete;
    ChildWaitable &operator=(const ChildWaitable &) = delete;

  private:
    struct sigaction saved_ = {};
    bool lifted_ = false;
};

// The child's side: builds {path, arguments..., null} and replaces itself; never returns.
[[noreturn]] void RunInChild(const char *path, int flags, va_list args) {
    // A va_list can be walked only once, so a copy counts the arguments up to the null sentinel
    // before the real list fills argv.
    va_list counting;
    va_copy(counting, args);
    size_t count = 0;
    while (va_arg(counting, const char *) != nullptr) {
        ++count;
    }
    va_end(counting);

    // One slot for path, one for each argument and one for the null end, so three arguments take
    // five slots.
    auto **argv = static_cast<char **>(malloc((count + 2) * sizeof(char *)));
    if (argv == nullptr) {
        _exit(255);
    }
    argv[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= count; ++i) {
        argv[i] = const_cast<char *>(va_arg(args, const char *));
    }
    argv[count + 1] = nullptr;

    if (!(flags & VLIBC_PROC_RUN_AS_OWNER) || ApplyCredentialsByExecutable(path, true)) {
        // execv returns only on failure, which falls through to exit code 255, as does a failed
        // owner step.
        execv(path, argv);
    }
    free(argv);
    _exit(255);
}

}  // namespace

int VLIBCProcExecl(const char *path, int flags, ...) {
    // Set up before the fork so the child cannot be reaped before WaitChild runs; its destructor
    // runs in the parent only, since the child never returns.
    ChildWaitable waitable;
    const pid_t pid = VLIBCProcFork(flags);
    if (pid < 0) {
        VLIBCErrorSet(VLIBC_ERR_CHILD_FAILED, kSource, __LINE__);
        return -1;
    }
    if (pid == 0) {
        va_list args;
        va_start(args, flags);
        RunInChild(path, flags, args);
    }

    int status = 0;
    const pid_t waited = vlibc_internal::WaitChild(pid, &status);
    if (waited < 0) {
        // No such child left to wait for counts as success with exit code 0.
        if (errno == ECHILD) {
            return 0;
        }
        VLIBCErrorSet(VLIBC_ERR_CHILD_FAILED, kSource, __LINE__);
        return -1;
    }
    // Nonzero low seven bits of the status mean a signal ended the child, which is reported as a
    // failure.
    if ((status & 0x7f) != 0) {
        VLIBCErrorSet(VLIBC_ERR_CHILD_FAILED, kSource, __LINE__);
        return -1;
    }
    return WEXITSTATUS(status);
}

int VLIBCProcExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
                  const char *arg4) {
    // The list ends at the first null argument: with arg2 null, only arg1 reaches the program.
    return VLIBCProcExecl(path, 0xBB, arg1, arg2, arg3, arg4, static_cast<const char *>(nullptr));
}
