// Processes: the flag word of the fork, exec results, liveness, pid files and fork failures.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "child_run.h"
#include "test_support.h"
#include "vlibc.h"

// environ is read directly so that EnvironmentList reports the exact variables a forked child
// inherited.
extern char **environ;

namespace {

void ClearErrorState() {
    VLIBCErrorSet(0, nullptr, 0);
}

// "fd:target" of every open descriptor, comma-separated.
std::string DescriptorList() {
    std::string list;
    for (const int fd : testsupport::OpenFds()) {
        list += (list.empty() ? "" : ",") + std::to_string(fd) + ":" + testsupport::FdTarget(fd);
    }
    return list;
}

std::string EnvironmentList() {
    std::string list;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        list += (list.empty() ? "" : ",") + std::string(*e);
    }
    return list;
}

// Whether text is "<source>:<line> <message>" with some line number.
bool MatchesSourceLine(const std::string &text, const std::string &source,
                       const std::string &message) {
    const std::string head = source + ":";
    // rfind with position 0 only tests whether text starts with head.
    if (text.rfind(head, 0) != 0) return false;
    size_t pos = head.size();
    const size_t digits = pos;
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    // pos > digits demands at least one digit between the colon and the space before the message.
    return pos > digits && text.substr(pos) == " " + message;
}

// Waits up to five seconds for a file to appear and returns its contents.
std::string AwaitFile(const std::string &path) {
    // 500 polls of 10 ms each give the five-second limit.
    for (int i = 0; i < 500 && !testsupport::Exists(path); ++i) {
        usleep(10000);
    }
    return testsupport::ReadFile(path);
}

// Writes text into path through a temporary name, so that a reader sees all of it or nothing.
void Publish(const std::string &path, const std::string &text) {
    testsupport::WriteFile(path + ".tmp", text);
    // The rename replaces the name in one step within the same directory, so AwaitFile never reads
    // a partly written report.
    rename((path + ".tmp").c_str(), path.c_str());
}

// Restores the action of SIGCHLD at scope exit.
class SigchldGuard {
  public:
    // The current action is saved on construction and restored on destruction, so a test that
    // changes SIGCHLD does not affect later tests.
    SigchldGuard() { sigaction(SIGCHLD, nullptr, &saved_); }
    ~SigchldGuard() { sigaction(SIGCHLD, &saved_, nullptr); }
    void Set(void (*handler)(int), int flags) {
        struct sigaction action = {};
        action.sa_handler = handler;
        action.sa_flags = flags;
        sigaction(SIGCHLD, &action, nullptr);
    }

  private:
    struct sigaction saved_ = {};
};

// The exit status passes through unchanged. A missing program and a file that cannot be executed
// both give 255, and neither records an error.
TEST(ProcExec, ReturnsTheProgramsExitStatus) {
    const struct {
        const char *path;
        const char *script;
        int expected;
    } cases[] = {
        {"/bin/sh", "exit 0", 0},     {"/bin/sh", "exit 3", 3},
        {"/bin/sh", "exit 255", 255}, {"/nonexistent/program", nullptr, 255},
        {"/dev/null", nullptr, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ClearErrorState();
        EXPECT_EQ(VLIBCProcExec(c.path, "-c", c.script), c.expected);
        EXPECT_EQ(VLIBCErrorGet(), 0u);
    }
}

TEST(ProcExec, ProgramKilledBySignalGivesMinusOne) {
    ClearErrorState();
    // A program killed by a signal has no exit status, so -1 comes back. The error source is
    // "proc_execl", the same as for VLIBCProcExecl.
    EXPECT_EQ(VLIBCProcExec("/bin/sh", "-c", "kill -KILL $$"), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_CHILD_FAILED);
    EXPECT_STREQ(VLIBCErrorFileGet(), "proc_execl");
}

TEST(ProcExecl, PassesArgumentsUpToTheFirstNull) {
    testsupport::TempDir dir;
    const std::string out = dir.file("args");
    // "$0" is the output path, the first argument after the script. The nullptr ends the list, so
    // "ignored" never reaches the shell, and the file holds the path then "two".
    EXPECT_EQ(VLIBCProcExecl("/bin/sh", 0, "-c", "printf '%s|' \"$0\" \"$@\" > \"$0\"", out.c_str(),
                             "two", nullptr, "ignored", nullptr),
              0);
    EXPECT_EQ(testsupport::ReadFile(out), out + "|two|");
}

TEST(ProcExecl, WaitsDespiteNoChildWaitAndPutsTheFlagBack) {
    SigchldGuard guard;
    // With SA_NOCLDWAIT the child would be reaped automatically and its status lost. Getting 3
    // back shows the flag is lifted during the wait and put back afterwards.
    guard.Set(SIG_DFL, SA_NOCLDWAIT);
    EXPECT_EQ(VLIBCProcExecl("/bin/sh", 0, "-c", "exit 3", nullptr), 3);
    struct sigaction after = {};
    sigaction(SIGCHLD, nullptr, &after);
    EXPECT_TRUE(after.sa_flags & SA_NOCLDWAIT);
}

TEST(ProcExecl, IgnoredSigchldLeavesNoChildToWaitFor) {
    SigchldGuard guard;
    guard.Set(SIG_IGN, 0);
    // With SIGCHLD ignored the child's status cannot be collected, and the call returns 0 instead
    // of 3.
    EXPECT_EQ(VLIBCProcExecl("/bin/sh", 0, "-c", "exit 3", nullptr), 0);
}

TEST(ProcExecl, DetachedProgramIsNotWaitedFor) {
    testsupport::TempDir dir;
    const std::string done = dir.file("done");
    const std::string script = "sleep 0.5; echo ran > " + done;
    EXPECT_EQ(VLIBCProcExecl("/bin/sh", VLIBC_PROC_DAEMON | VLIBC_PROC_STDIO_NULL, "-c",
                             script.c_str(), nullptr),
              0);
    // The script sleeps 0.5 s, so a missing file right after the return shows the call did not
    // wait for it.
    EXPECT_FALSE(testsupport::Exists(done));
    EXPECT_EQ(AwaitFile(done), "ran\n");
}

// 0xFF sets every flag bit. The child reports that it has a different parent, leads its own
// session, runs in "/" with nice 0, keeps only PATH, and has /dev/null on descriptors 0 to 2 with
// the extra pipe closed.
TEST(ProcFork, DetachedChildAppliesEveryFlag) {
    REQUIRE_ROOT();  // lowering the nice value back to 0 needs root
    testsupport::TempDir dir;
    const std::string report = dir.file("report");
    const testsupport::ChildResult result = testsupport::RunInChild([&] {
        setenv("PATH", "/x:/y", 1);
        setenv("OTHER", "value", 1);
        // A nice value of 5 before the fork lets the child show that it was reset to 0.
        setpriority(PRIO_PROCESS, 0, 5);
        int extra[2];
        if (pipe(extra) != 0 || chdir(dir.path().c_str()) != 0) return 1;
        // The parent pid is taken before the fork, so the child can tell it was reparented.
        const pid_t parent = getpid();
        const pid_t pid = VLIBCProcFork(0xFF);
        if (pid == 0) {
            char cwd[256] = {};
            const std::string fds = DescriptorList();
            const std::string text = "detached=" + std::to_string(getppid() != parent) +
                                     " sid=" + std::to_string(getsid(0) == getpid()) +
                                     " cwd=" + (getcwd(cwd, sizeof(cwd)) ? cwd : "?") +
                                     " nice=" + std::to_string(getpriority(PRIO_PROCESS, 0)) +
                                     " env=" + EnvironmentList() + " fds=" + fds;
            Publish(report, text);
            // _exit keeps the child from running the test process's exit handlers and flushing its
            // copied stdio buffers.
            _exit(0);
        }
        printf("fork=%d\n", pid);
        return 0;
    });
    EXPECT_EQ(result.status, 0);
    // With the detaching flags the caller receives 1, not a pid.
    EXPECT_EQ(result.out, "fork=1\n");
    EXPECT_EQ(AwaitFile(report),
              "detached=1 sid=1 cwd=/ nice=0 env=PATH=/x:/y "
              "fds=0:/dev/null,1:/dev/null,2:/dev/null");
}

// With the clean-environment flag, OTHER is dropped and PATH is kept. When PATH is unset the
// child's environment is empty and it prints just a newline.
TEST(ProcFork, CleanEnvironmentKeepsOnlyPath) {
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {{"/bin:/usr/bin", "PATH=/bin:/usr/bin\n"}, {nullptr, "\n"}};
    for (const auto &c : cases) {
        const testsupport::ChildResult result = testsupport::RunInChild([&] {
            setenv("OTHER", "value", 1);
            if (c.path != nullptr) {
                setenv("PATH", c.path, 1);
            } else {
                unsetenv("PATH");
            }
            const pid_t pid = VLIBCProcFork(VLIBC_PROC_CLEAN_ENV);
            if (pid == 0) {
                printf("%s\n", EnvironmentList().c_str());
                fflush(stdout);
                testsupport::ExitChild(0);
            }
            int status = -1;
            // The exit status of the child is returned as is, and 0 shows the child ran as
            // expected.
            return pid > 0 && waitpid(pid, &status, 0) == pid ? status : 1;
        });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.expected);
    }
}

TEST(ProcFork, ParentGetsTheChildsIdAndChildKeepsItsDescriptorsWithoutFlags) {
    testsupport::TempDir dir;
    const std::string report = dir.file("report");
    int extra[2];
    ASSERT_EQ(pipe(extra), 0);
    // With no flags this is a plain fork. The parent gets the child's pid, and the child keeps
    // inherited descriptors such as the pipe.
    const pid_t pid = VLIBCProcFork(0);
    if (pid == 0) {
        Publish(report,
                std::to_string(getpid()) + " " + std::to_string(fcntl(extra[1], F_GETFD) >= 0));
        testsupport::ExitChild(0);
    }
    // The pipe is closed in the parent only after the fork, so the child still inherits both ends.
    close(extra[0]);
    close(extra[1]);
    ASSERT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testsupport::ReadFile(report), std::to_string(pid) + " 1");
}

TEST(ProcForkCloseIO, ChildHasNullStreams) {
    testsupport::TempDir dir;
    const std::string report = dir.file("report");
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid == 0) {
        Publish(report, testsupport::FdTarget(0) + " " + testsupport::FdTarget(1) + " " +
                            testsupport::FdTarget(2));
        testsupport::ExitChild(0);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testsupport::ReadFile(report), "/dev/null /dev/null /dev/null");
}

TEST(ProcFork, FailedForksReportAndLeaveNothingOpen) {
    // A soft RLIMIT_NPROC of 0 makes every fork fail with EAGAIN for this non-root user. Each
    // wrapper is then expected to report its own source, and only VLIBCProcForkCloseIO logs to
    // syslog.
    REQUIRE_ROOT();  // a user with no process left to start needs a switch away from root
    testsupport::ChildOptions options;
    options.syslog = true;
    const testsupport::ChildResult result = testsupport::RunInChild(
        [] {
            // A user limited to no processes cannot fork at all. The soft limit binds; the hard
            // one leaves room for the leak checker's tracer when the child ends.
            const rlimit none = {0, 8};
            if (setresgid(61001, 61001, 61001) != 0 || setresuid(61001, 61001, 61001) != 0 ||
                setrlimit(RLIMIT_NPROC, &none) != 0) {
                return 1;
            }
            const std::string fdsBefore = DescriptorList();
            auto errorText = [] {
                return std::to_string(VLIBCErrorGet()) + "@" +
                       (VLIBCErrorFileGet() ? VLIBCErrorFileGet() : "");
            };
            const int forked = VLIBCProcFork(VLIBC_PROC_STDIO_NULL);
            printf("fork %d %s\n", forked, errorText().c_str());

            struct sigaction noWait = {};
            noWait.sa_handler = SIG_DFL;
            noWait.sa_flags = SA_NOCLDWAIT;
            // SA_NOCLDWAIT is set before the failing VLIBCProcExecl, so the next lines can check
            // that the flag is restored even on the failure path.
            sigaction(SIGCHLD, &noWait, nullptr);
            const int execResult = VLIBCProcExecl("/bin/true", 0, nullptr);
            printf("execl %d %s\n", execResult, errorText().c_str());
            struct sigaction after = {};
            sigaction(SIGCHLD, nullptr, &after);
            printf("nocldwait kept %d\n", (after.sa_flags & SA_NOCLDWAIT) != 0);

            FILE *stream = VLIBCProcPopen("/bin/true", "r", nullptr);
            printf("popen %d %s\n", stream != nullptr, errorText().c_str());
            // An unchanged descriptor list shows that the failed popen closed any pipe it opened.
            printf("fds kept %d\n", DescriptorList() == fdsBefore);

            static const char kEarlier[] = "earlier";
            // An earlier error is set on purpose. The expected output shows that a failed
            // VLIBCProcForkCloseIO keeps this recorded code and source and does not overwrite
            // them.
            VLIBCErrorSet(VLIBC_ERR_KEY_NOT_FOUND, kEarlier, 7);
            const int closeIo = VLIBCProcForkCloseIO();
            printf("closeio %d %s\n", closeIo, errorText().c_str());
            return 0;
        },
        options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "fork -1 " + std::to_string(VLIBC_ERR_FORK_FAILED) + "@proc_fork\n" +
                              "execl -1 " + std::to_string(VLIBC_ERR_CHILD_FAILED) +
                              "@proc_execl\n" + "nocldwait kept 1\n" + "popen 0 " +
                              std::to_string(VLIBC_ERR_FORK_FAILED) + "@proc_popen\n" +
                              "fds kept 1\n" + "closeio -1 " +
                              std::to_string(VLIBC_ERR_KEY_NOT_FOUND) + "@earlier\n");
    ASSERT_EQ(result.syslog.size(), 1u);
    EXPECT_EQ(result.syslog[0].priority, LOG_USER | LOG_ERR);
    EXPECT_TRUE(MatchesSourceLine(result.syslog[0].message, "proc_fork_close_io",
                                  "fork error, errno=Resource temporarily unavailable"))
        << result.syslog[0].message;
}

TEST(ProcFork, DetachingForkThatCannotForkAgainGivesMinusOne) {
    REQUIRE_ROOT();  // the process limit binds only a user other than root
    testsupport::ChildOptions options;
    options.syslog = true;
    const testsupport::ChildResult result = testsupport::RunInChild(
        [] {
            // This user may have two processes: the caller and the middle one, not a grandchild.
            const rlimit two = {2, 2};
            if (setresgid(61003, 61003, 61003) != 0 || setresuid(61003, 61003, 61003) != 0 ||
                setrlimit(RLIMIT_NPROC, &two) != 0) {
                return 1;
            }
            const pid_t pid = VLIBCProcFork(VLIBC_PROC_DAEMON);
            // If a grandchild ever ran it would exit at once, so "fork" is printed only by the
            // caller.
            if (pid == 0) _exit(0);  // the grandchild must not come to be
            printf("fork %d\n", pid);
            return 0;
        },
        options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "fork -1\n");
    ASSERT_EQ(result.syslog.size(), 1u);
    EXPECT_EQ(result.syslog[0].priority, LOG_USER | LOG_ERR);
    EXPECT_TRUE(MatchesSourceLine(result.syslog[0].message, "proc_fork",
                                  "Failed to fork(). errno=[11/Resource temporarily unavailable]"))
        << result.syslog[0].message;
}

TEST(ProcAlive, TellsLivingFromGoneProcesses) {
    EXPECT_EQ(VLIBCProcAlive(getpid()), 1);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status;
    // The child is reaped before the check, so its pid no longer names a zombie and counts as
    // gone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(VLIBCProcAlive(child), 0);
}

TEST(ProcAlive, ProcessOfAnotherUserCountsAsAlive) {
    REQUIRE_ROOT();
    const testsupport::ChildResult result = testsupport::RunInChild([] {
        // The parent pid is taken while still root. After dropping to another uid that root-owned
        // process must still count as alive.
        const pid_t rootParent = getppid();
        if (setresuid(61001, 61001, 61001) != 0) return 1;
        return VLIBCProcAlive(rootParent) == 1 ? 0 : 2;
    });
    EXPECT_EQ(result.status, 0);
}

TEST(ProcPidFileRead, ReadsTheLeadingNumber) {
    testsupport::TempDir dir;
    const struct {
        const char *content;
        int expected;
    } cases[] = {{"1234\n", 1234}, {"  42 trailing", 42}, {"", 0}, {"pid\n", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        testsupport::WriteFile(dir.file("pid"), c.content);
        EXPECT_EQ(VLIBCProcPidFileRead(dir.file("pid").c_str()), c.expected);
    }
    EXPECT_EQ(VLIBCProcPidFileRead(dir.file("missing").c_str()), -1);
    EXPECT_EQ(VLIBCProcPidFileRead(nullptr), -1);
}

// Interrupting signals for the retried calls: a timer fires every few milliseconds; on the chosen
// signal the handler makes the blocked call able to succeed.
volatile sig_atomic_t gSignals = 0;
// gUnblockOn is the count of SIGALRM on which the handler frees the blocked call, and 0 never
// matches. gSignals counts every delivery.
volatile sig_atomic_t gUnblockOn = 0;
int gUnblockFd = -1;
// When true, the handler drains the pipe so that a blocked write can proceed. Otherwise it writes
// "line\n" so that a blocked read or fgets can proceed.
bool gUnblockByReading = false;

void OnAlarm(int) {
    gSignals = gSignals + 1;
    if (gSignals == gUnblockOn) {
        // A static 64 KiB buffer keeps the drain off the signal stack.
        static char drain[1 << 16];
        // errno is saved and restored around the read or write, because the tests require errno to
        // come back unchanged.
        const int saved = errno;
        if (gUnblockByReading) {
            (void)!read(gUnblockFd, drain, sizeof(drain));
        } else {
            (void)!write(gUnblockFd, "line\n", 5);
        }
        errno = saved;
    }
}

class Interrupter {
  public:
    // Sets the shared globals before installing the handler, so the first signal already sees the
    // right fd and mode. The timer fires every 10 ms.
    Interrupter(int unblockOn, int fd, bool byReading) {
        gSignals = 0;
        gUnblockOn = unblockOn;
        gUnblockFd = fd;
        gUnblockByReading = byReading;
        struct sigaction action = {};
        action.sa_handler = OnAlarm;  // no SA_RESTART: blocked calls fail with EINTR
        sigaction(SIGALRM, &action, &saved_);
        const itimerval every10ms = {{0, 10000}, {0, 10000}};
        setitimer(ITIMER_REAL, &every10ms, nullptr);
    }
    // The timer is stopped before the old action is restored, so no SIGALRM arrives after the old
    // action is back.
    ~Interrupter() {
        const itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }

  private:
    struct sigaction saved_ = {};
};

// Each call is either freed on the second interruption and succeeds, or never freed. In the second
// case it returns -1 after at least three interruptions. In both cases errno keeps the EDOM set
// beforehand.
TEST(ProcRetriedIO, GivesUpAfterThreeInterruptionsAndKeepsErrno) {
    enum Call { kRead, kWrite, kFgets };
    const struct {
        Call call;
        int unblockOn;  // 0: never
        long expected;
    } cases[] = {
        {kRead, 2, 5},   {kRead, 0, -1}, {kWrite, 2, 1},
        {kWrite, 0, -1}, {kFgets, 2, 5}, {kFgets, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.call) + " unblocked on signal " +
                     std::to_string(c.unblockOn));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        vlibc::Fd readEnd(ends[0]);
        vlibc::Fd writeEnd(ends[1]);
        if (c.call == kWrite) {
            // Fill the pipe so that the next write blocks.
            fcntl(ends[1], F_SETFL, O_NONBLOCK);
            static const char page[4096] = {};
            while (write(ends[1], page, sizeof(page)) > 0) {
            }
            fcntl(ends[1], F_SETFL, 0);
        }
        // fdopen gets a dup, so the File owns its own descriptor and readEnd can still close the
        // original.
        vlibc::File stream(c.call == kFgets ? fdopen(dup(ends[0]), "r") : nullptr);
        char buf[64] = {};
        long result;
        int signals;
        errno = EDOM;
        {
            // For a write the handler must drain the read end, and for read and fgets it feeds the
            // write end.
            Interrupter interrupter(c.unblockOn, c.call == kWrite ? ends[0] : ends[1],
                                    c.call == kWrite);
            switch (c.call) {
                case kRead:
                    result = VLIBCProcRead(ends[0], buf, sizeof(buf));
                    break;
                case kWrite:
                    result = VLIBCProcWrite(ends[1], "x", 1);
                    break;
                default:
                    char *line = VLIBCProcFgets(buf, sizeof(buf), stream.get());
                    result = line == buf ? static_cast<long>(strlen(buf)) : -1;
                    break;
            }
            EXPECT_EQ(errno, EDOM);
            // The count is read before the Interrupter is destroyed.
            signals = gSignals;
        }
        EXPECT_EQ(result, c.expected);
        if (c.unblockOn == 0) {
            EXPECT_GE(signals, 3);
        }
        // A successful read or fgets must have received exactly the "line\n" the handler wrote.
        if (c.call != kWrite && result > 0) {
            EXPECT_STREQ(buf, "line\n");
        }
    }
}

// Each invalid argument returns -1, records a bad parameter under the wrapper's own source, and
// leaves errno as EDOM.
TEST(ProcRetriedIO, RefusesBadArgumentsWithoutTouchingErrno) {
    char buf[8];
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    vlibc::Fd readEnd(ends[0]);
    vlibc::Fd writeEnd(ends[1]);
    vlibc::File stream(fdopen(dup(ends[0]), "r"));
    // fgets-style calls signal failure with a null pointer, which is mapped to -1 here so every
    // row can compare against the same value.
    auto fgetsResult = [](char *line) { return line == nullptr ? -1L : 0L; };
    const struct {
        const char *name;
        std::function<long()> call;
        const char *source;
    } cases[] = {
        {"read fd", [&] { return VLIBCProcRead(-1, buf, 1); }, "proc_read"},
        {"read buffer", [&] { return VLIBCProcRead(ends[0], nullptr, 1); }, "proc_read"},
        {"read count", [&] { return VLIBCProcRead(ends[0], buf, 0); }, "proc_read"},
        {"write fd", [&] { return VLIBCProcWrite(-1, "x", 1); }, "proc_write"},
        {"write buffer", [&] { return VLIBCProcWrite(ends[1], nullptr, 1); }, "proc_write"},
        {"write count", [&] { return VLIBCProcWrite(ends[1], "x", 0); }, "proc_write"},
        {"fgets buffer", [&] { return fgetsResult(VLIBCProcFgets(nullptr, 8, stream.get())); },
         "proc_fgets"},
        {"fgets size", [&] { return fgetsResult(VLIBCProcFgets(buf, 0, stream.get())); },
         "proc_fgets"},
        {"fgets stream", [&] { return fgetsResult(VLIBCProcFgets(buf, 8, nullptr)); },
         "proc_fgets"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClearErrorState();
        errno = EDOM;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(VLIBCErrorFileGet(), c.source);
    }
}

}  // namespace
