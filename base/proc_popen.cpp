// Child streams: a program started without a shell and joined to the caller by a pipe.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>

#include "proc_internal.h"
#include "vlibc.h"

namespace {

constexpr char kSource[] = "proc_popen";

// One open child stream; the list runs newest first.
struct PopenChild {
    FILE *stream;
    int pid;
    PopenChild *next;
};

PopenChild *gPopenList = nullptr;
// 0 free, 1 held.
std::atomic<int> gPopenListLock{0};

constexpr int kSpinBatch = 1 << 16;

enum class ErrRoute { kNone, kBoth, kOnly };

struct Mode {
    bool read = false;
    bool keepCloexec = false;
    bool asOwner = false;
    ErrRoute err = ErrRoute::kNone;
};

// Reads the mode letters; false for an unknown letter or not exactly one of r and w.
bool ParseMode(const char *text, Mode *mode) {
    bool sawRead = false;
    bool sawWrite = false;
    for (const char *c = text; *c != '\0'; ++c) {
        switch (*c) {
            case 'r':
                sawRead = true;
                break;
            case 'w':
                sawWrite = true;
                break;
            case 'B':
                mode->err = ErrRoute::kBoth;
                break;
            case 'E':
                mode->err = ErrRoute::kOnly;
                break;
            case 'e':
                mode->keepCloexec = true;
                break;
            case 'p':
                mode->asOwner = true;
                break;
            default:
                return false;
        }
    }
    if (sawRead == sawWrite) {
        return false;
    }
    mode->read = sawRead;
    return true;
}

// Clears close-on-exec; a failure is only logged.
void KeepAcrossExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) {
        syslog(LOG_ERR, "%s:%d fcntl failed, %m", kSource, __LINE__);
    }
}

// Puts the child's end of the pipe on a standard descriptor.
void ConnectPipe(int childEnd, int target) {
    if (childEnd == target) {
        KeepAcrossExec(childEnd);
    } else {
        (void)dup2(childEnd, target);
    }
}

// The child's side after the fork; never returns.
[[noreturn]] void RunInChild(const char *path, const Mode &mode, int childEnd, char *const argv[]) {
    bool nullIn = true;
    bool nullOut = true;
    bool nullErr = true;
    if (mode.read) {
        if (mode.err != ErrRoute::kOnly) {
            ConnectPipe(childEnd, STDOUT_FILENO);
            nullOut = false;
        }
        if (mode.err != ErrRoute::kNone) {
            ConnectPipe(childEnd, STDERR_FILENO);
            nullErr = false;
        }
    } else {
        ConnectPipe(childEnd, STDIN_FILENO);
        nullIn = false;
    }

    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        if (nullIn) (void)dup2(devNull, STDIN_FILENO);
        if (nullOut) (void)dup2(devNull, STDOUT_FILENO);
        if (nullErr) (void)dup2(devNull, STDERR_FILENO);
        if (devNull > STDERR_FILENO) {
            (void)close(devNull);
        }
    }

    // The new program must hold no end of an earlier child's pipe. The parent held the list lock
    // across the fork and this process has a single thread, so the list is walked without it.
    for (PopenChild *rec = gPopenList; rec != nullptr; rec = rec->next) {
        const int fd = fileno(rec->stream);
        if (fd > STDERR_FILENO) {
            (void)close(fd);
        }
    }

    if (!mode.asOwner || ApplyCredentialsByExecutable(path, true)) {
        execv(path, argv);
    }
    _exit(127);
}

}  // namespace

void PopenListLock(void) {
    for (;;) {
        for (int attempt = 0; attempt < kSpinBatch; ++attempt) {
            const int old = gPopenListLock.exchange(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (old == 0) {
                return;
            }
        }
        (void)sched_yield();
    }
}

void PopenListUnlock(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    gPopenListLock.store(0, std::memory_order_relaxed);
}

__attribute__((constructor)) void PopenListAtforkInit(void) {
    (void)pthread_atfork(nullptr, nullptr, PopenListUnlock);
}

FILE *VLIBCProcPopenv(const char *path, const char *mode, char *const argv[]) {
    Mode parsed;
    if (path == nullptr || mode == nullptr || argv == nullptr || !ParseMode(mode, &parsed)) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        VLIBCErrorSet(VLIBC_ERR_SYSTEM, kSource, __LINE__);
        return nullptr;
    }
    vlibc::Fd callerEnd(parsed.read ? ends[0] : ends[1]);
    vlibc::Fd childEnd(parsed.read ? ends[1] : ends[0]);

    vlibc::MallocPtr<PopenChild> rec(static_cast<PopenChild *>(malloc(sizeof(PopenChild))));
    if (!rec) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return nullptr;
    }
    // The stream is made before the fork, so that no failure can leave a child nobody waits for.
    vlibc::File stream(fdopen(callerEnd.get(), parsed.read ? "r" : "w"));
    if (!stream) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return nullptr;
    }
    (void)callerEnd.release();  // now owned by the stream

    // Holding the lock across the fork hands the child a list no other thread is changing.
    PopenListLock();
    const pid_t pid = fork();
    rec->pid = pid;
    PopenListUnlock();
    if (pid == 0) {
        RunInChild(path, parsed, childEnd.get(), argv);
    }
    childEnd.reset();
    if (pid < 0) {
        VLIBCErrorSet(VLIBC_ERR_FORK_FAILED, kSource, __LINE__);
        return nullptr;
    }
    // As with the standard popen, programs that the caller starts later by other means inherit
    // the stream's descriptor unless "e" asked otherwise.
    if (!parsed.keepCloexec) {
        KeepAcrossExec(fileno(stream.get()));
    }

    // The list head may change as soon as the lock is free; the result must not come from it.
    FILE *result = stream.release();
    rec->stream = result;
    PopenListLock();
    rec->next = gPopenList;
    gPopenList = rec.release();
    PopenListUnlock();
    return result;
}

FILE *VLIBCProcPopen(const char *path, const char *mode, ...) {
    if (path == nullptr || mode == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    va_list args;
    va_start(args, mode);
    va_list counting;
    va_copy(counting, args);
    size_t count = 0;
    while (va_arg(counting, const char *) != nullptr) {
        ++count;
    }
    va_end(counting);

    vlibc::MallocPtr<char *> argv(static_cast<char **>(malloc((count + 2) * sizeof(char *))));
    if (!argv) {
        va_end(args);
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return nullptr;
    }
    argv.get()[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= count; ++i) {
        argv.get()[i] = const_cast<char *>(va_arg(args, const char *));
    }
    argv.get()[count + 1] = nullptr;
    va_end(args);
    return VLIBCProcPopenv(path, mode, argv.get());
}

int VLIBCProcPclose(FILE *stream) {
    if (stream == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    pid_t pid = -1;
    PopenListLock();
    for (PopenChild **link = &gPopenList; *link != nullptr; link = &(*link)->next) {
        if ((*link)->stream == stream) {
            PopenChild *rec = *link;
            (void)fclose(rec->stream);
            pid = rec->pid;
            *link = rec->next;
            free(rec);
            break;
        }
    }
    PopenListUnlock();
    if (pid < 0) {
        VLIBCErrorSet(VLIBC_ERR_PCLOSE_FAILED, kSource, __LINE__);
        return -1;
    }

    int status = 0;
    const pid_t waited = vlibc_internal::WaitChild(pid, &status);
    if (waited < 0) {
        if (errno == ECHILD) {
            return 0;
        }
        VLIBCErrorSet(VLIBC_ERR_PCLOSE_FAILED, kSource, __LINE__);
        return -1;
    }
    return status;
}
