// Child streams: mode letters, the child's descriptors, wait statuses and the list of streams.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "test_support.h"
#include "vlibc.h"

namespace {

constexpr char kProbeEnv[] = "VEXA_TEST_FD_PROBE";

// "fd target" lines for the open descriptors from lowest, with pipes named just "pipe";
// inheritedOnly leaves out those with close-on-exec set.
std::string DescriptorLines(int lowest, bool inheritedOnly) {
    // Callers pass 0 to keep the standard descriptors and 3 to drop them; the probe uses 0 with no
    // filter, so its own 0, 1 and 2 appear in what it writes.
    std::string lines;
    for (const int fd : testsupport::OpenFds()) {
        if (fd < lowest || (inheritedOnly && (fcntl(fd, F_GETFD) & FD_CLOEXEC))) {
            continue;
        }
        std::string target = testsupport::FdTarget(fd);
        // rfind at position 0 is a prefix test; reducing every pipe target to "pipe" keeps the
        // expected strings independent of which pipe the child got.
        if (target.rfind("pipe:", 0) == 0) {
            target = "pipe";
        }
        lines += std::to_string(fd) + " " + target + "\n";
    }
    return lines;
}

// Started with kProbeEnv set, this test program is a probe: it writes the lines of its open
// descriptors into the named file and ends before any test runs.
const int kProbe = [] {
    // The lambda runs during static initialization, before any test starts, so a probe run only
    // writes its lines; without the variable it returns 0 and the program goes on as a normal test
    // run.
    const char *out = getenv(kProbeEnv);
    if (out == nullptr) {
        return 0;
    }
    testsupport::WriteFile(out, DescriptorLines(0, false));
    // _exit ends the probe at once with status 0, which is what VLIBCProcPclose must then report
    // to the test.
    _exit(0);
}();

// /proc/self/exe names this test program, so tests can start it again as a probe; readlink adds no
// terminating zero, so the returned length builds the string, and a failure gives an empty one.
std::string ProgramPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Sets an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { unsetenv(name_); }

  private:
    // Only the pointer is kept, so the name must outlive the object; kProbeEnv is a static array.
    const char *name_;
};

// fread returns 0 once the pipe reports end of file, which comes only after the child's write ends
// are all closed.
std::string ReadAll(FILE *stream) {
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), stream)) > 0) {
        text.append(buf, n);
    }
    return text;
}

void ClearErrorState() {
    // Clearing the recorded code before each call means the checks that follow see only what that
    // call set.
    VLIBCErrorSet(0, nullptr, 0);
}

TEST(ProcPopen, RefusesBadArgumentsAndOpensNothing) {
    const std::vector<int> before = testsupport::OpenFds();
    // Each mode is refused: both directions, none at all, an empty string, an unknown letter, a
    // trailing space and an uppercase R.
    for (const char *mode : {"rw", "wr", "", "x", "rx", "r ", "Be", "R"}) {
        SCOPED_TRACE(std::string("mode \"") + mode + "\"");
        ClearErrorState();
        EXPECT_EQ(VLIBCProcPopen("/bin/true", mode, nullptr), nullptr);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(VLIBCErrorFileGet(), "proc_popen");
    }
    char *const argv[] = {const_cast<char *>("true"), nullptr};
    const struct {
        const char *path;
        const char *mode;
        char *const *argv;
    } nulls[] = {{nullptr, "r", argv}, {"/bin/true", nullptr, argv}, {"/bin/true", "r", nullptr}};
    for (const auto &c : nulls) {
        ClearErrorState();
        EXPECT_EQ(VLIBCProcPopenv(c.path, c.mode, c.argv), nullptr);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    }
    ClearErrorState();
    EXPECT_EQ(VLIBCProcPopen(nullptr, "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    // Equal descriptor lists show that no refused call left a pipe end open.
    EXPECT_EQ(testsupport::OpenFds(), before);
}

TEST(ProcPopen, ModeLettersChooseWhichOutputReachesTheStream) {
    const struct {
        const char *mode;
        const char *expected;
    } cases[] = {
        {"r", "out\n"},   {"rB", "out\nerr\n"},  {"rE", "err\n"},
        {"BrE", "err\n"}, {"rEB", "out\nerr\n"}, {"rrBe", "out\nerr\n"},
    };
    // Letters may come in any order and r may repeat; of B and E the later one decides, so BrE
    // gives only the error output while rEB gives both.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Under B both lines share one pipe and arrive in the order the shell wrote them.
        FILE *stream = VLIBCProcPopen("/bin/sh", c.mode, "-c", "echo out; echo err >&2", nullptr);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream), c.expected);
        EXPECT_EQ(VLIBCProcPclose(stream), 0);
    }
}

TEST(ProcPopen, ChildHoldsOnlyItsStandardDescriptors) {
    testsupport::TempDir dir;
    const std::string probeOut = dir.file("fds");
    // The environment passes to each child, so the copy of this program started below acts as a
    // probe.
    ScopedEnv probe(kProbeEnv, probeOut);
    const std::string self = ProgramPath();
    // What the test program itself was started with passes to every child; nothing else may.
    const std::string inherited = DescriptorLines(3, true);
    // An earlier stream that the new children must not inherit, in either direction.
    FILE *earlier = VLIBCProcPopen("/bin/cat", "w", nullptr);
    ASSERT_NE(earlier, nullptr);
    const struct {
        const char *mode;
        const char *expected;
    } cases[] = {
        {"r", "0 /dev/null\n1 pipe\n2 /dev/null\n"},  {"rB", "0 /dev/null\n1 pipe\n2 pipe\n"},
        {"rE", "0 /dev/null\n1 /dev/null\n2 pipe\n"}, {"w", "0 pipe\n1 /dev/null\n2 /dev/null\n"},
        {"wB", "0 pipe\n1 /dev/null\n2 /dev/null\n"}, {"rre", "0 /dev/null\n1 pipe\n2 /dev/null\n"},
    };
    // Unused standard descriptors are /dev/null: r puts the pipe on 1, B adds 2, E moves it to 2
    // alone, w puts it on 0, while B on a writer and the letter e change nothing in the child.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Removing the file first keeps an earlier case's output from matching if this probe
        // writes nothing.
        unlink(probeOut.c_str());
        FILE *stream = VLIBCProcPopen(self.c_str(), c.mode, nullptr);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(VLIBCProcPclose(stream), 0);
        // Besides the three standard lines, only what the test program itself inherited may
        // appear.
        EXPECT_EQ(testsupport::ReadFile(probeOut), c.expected + inherited);
    }
    EXPECT_EQ(VLIBCProcPclose(earlier), 0);
}

TEST(ProcPopen, ClosingOneWriterEndsItsChildWhileALaterOneRuns) {
    testsupport::TempDir dir;
    const std::string firstOut = dir.file("first");
    const std::string secondOut = dir.file("second");
    // The path arrives as $0, the first word after the -c script, so the script itself needs no
    // quoting for it.
    FILE *first = VLIBCProcPopen("/bin/sh", "w", "-c", "cat > \"$0\"", firstOut.c_str(), nullptr);
    ASSERT_NE(first, nullptr);
    FILE *second = VLIBCProcPopen("/bin/sh", "w", "-c", "cat > \"$0\"", secondOut.c_str(), nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_GE(fputs("one\n", first), 0);
    ASSERT_GE(fputs("two\n", second), 0);
    // Should the second child hold the first pipe's write end, the first child never sees end of
    // file and this close would wait for ever; the alarm ends the test program instead.
    alarm(20);
    EXPECT_EQ(VLIBCProcPclose(first), 0);
    alarm(0);
    // The first file is read after its child was waited for, while the second child still runs.
    EXPECT_EQ(testsupport::ReadFile(firstOut), "one\n");
    EXPECT_EQ(VLIBCProcPclose(second), 0);
    EXPECT_EQ(testsupport::ReadFile(secondOut), "two\n");
}

TEST(ProcPopen, PcloseReturnsTheRawWaitStatus) {
    const struct {
        const char *path;
        const char *script;
        int status;
    } cases[] = {
        {"/bin/sh", "exit 0", 0},
        {"/bin/sh", "exit 2", 2 << 8},
        {"/bin/sh", "kill -KILL $$", SIGKILL},
        {"/nonexistent/program", "", 127 << 8},
    };
    // The result is the raw wait status: an exit code sits shifted left by 8 (exit 2 gives 512), a
    // killing signal sits in the low bits as its number, and a program that cannot be run still
    // yields a stream whose child exits 127 (32512).
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + c.script);
        FILE *stream = VLIBCProcPopen(c.path, "r", "-c", c.script, nullptr);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream), "");
        EXPECT_EQ(VLIBCProcPclose(stream), c.status);
    }
}

TEST(ProcPopen, ProgramSeesTheGivenArgumentVector) {
    // The first nullptr ends the list, so "ignored" never reaches the child, and the path itself
    // becomes argv[0].
    FILE *stream =
        VLIBCProcPopen("/bin/cat", "r", "/proc/self/cmdline", nullptr, "ignored", nullptr);
    ASSERT_NE(stream, nullptr);
    // cmdline holds each argument followed by a zero byte: 8 + 1 for /bin/cat plus 18 + 1 for the
    // file name gives 28; the explicit length keeps the zeros in the string.
    EXPECT_EQ(ReadAll(stream), std::string("/bin/cat\0/proc/self/cmdline\0", 28));
    EXPECT_EQ(VLIBCProcPclose(stream), 0);

    char *const argv[] = {const_cast<char *>("shown-name"),
                          const_cast<char *>("/proc/self/cmdline"), nullptr};
    // With the vector form argv[0] comes from the vector, so "shown-name" replaces the path: 11 +
    // 19 = 30 bytes.
    stream = VLIBCProcPopenv("/bin/cat", "r", argv);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), std::string("shown-name\0/proc/self/cmdline\0", 30));
    EXPECT_EQ(VLIBCProcPclose(stream), 0);
}

TEST(ProcPopen, CallersEndKeepsCloseOnExecOnlyWithLetterE) {
    for (const char *mode : {"r", "re", "w", "we"}) {
        SCOPED_TRACE(mode);
        FILE *stream = VLIBCProcPopen("/bin/true", mode, nullptr);
        ASSERT_NE(stream, nullptr);
        // fileno gives the caller's end of the pipe; its flag must be set exactly when the mode
        // holds e.
        const int fdFlags = fcntl(fileno(stream), F_GETFD);
        EXPECT_EQ((fdFlags & FD_CLOEXEC) != 0, std::string(mode).find('e') != std::string::npos);
        EXPECT_EQ(VLIBCProcPclose(stream), 0);
    }
}

TEST(ProcPopen, ConcurrentCallersEachGetTheirOwnChildsStream) {
    // Threads open and close streams at the same time; each must read what its own child wrote.
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own failures slot and the main thread reads them after join,
        // so no lock is needed.
        threads.emplace_back([t, &failures] {
            const std::string tag = "thread" + std::to_string(t);
            for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
                FILE *stream = VLIBCProcPopen("/bin/echo", "r", tag.c_str(), nullptr);
                if (stream == nullptr) {
                    failures[t] = "open failed";
                    break;
                }
                const std::string text = ReadAll(stream);
                const int status = VLIBCProcPclose(stream);
                if (text != tag + "\n" || status != 0) {
                    failures[t] = "round " + std::to_string(round) + " read \"" + text +
                                  "\" status " + std::to_string(status);
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

TEST(ProcPopen, ChildForkedWhileTheListIsLockedCanStillOpenStreams) {
    // As if another thread held the lock at the moment of a fork made elsewhere.
    PopenListLock();
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);  // a lock left held would make the child spin for ever
        FILE *stream = VLIBCProcPopen("/bin/echo", "r", "fine", nullptr);
        const bool ok =
            stream != nullptr && ReadAll(stream) == "fine\n" && VLIBCProcPclose(stream) == 0;
        testsupport::ExitChild(ok ? 0 : 1);
    }
    // Unlocking before the assertion means a failed fork cannot leave the lock held for later
    // tests.
    PopenListUnlock();
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
}

TEST(ProcPclose, RefusesStreamsItDidNotOpen) {
    ClearErrorState();
    EXPECT_EQ(VLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);

    FILE *stream = VLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    // After a successful close the stream is no longer one the library knows, so the second close
    // gives VLIBC_ERR_PCLOSE_FAILED rather than the bad-parameter code.
    ASSERT_EQ(VLIBCProcPclose(stream), 0);
    ClearErrorState();
    EXPECT_EQ(VLIBCProcPclose(stream), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_PCLOSE_FAILED);

    // A stream of another kind is left open.
    FILE *other = tmpfile();
    ASSERT_NE(other, nullptr);
    ClearErrorState();
    EXPECT_EQ(VLIBCProcPclose(other), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_PCLOSE_FAILED);
    // Writing and closing still succeed, so the refused close left the file open.
    EXPECT_GE(fputs("still open", other), 0);
    EXPECT_EQ(fclose(other), 0);
}

TEST(ProcPclose, ChildAlreadyReapedGivesZero) {
    // Ignoring SIGCHLD lets the system reap the child, so the wait finds none.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    // exit 5 would normally give 5 << 8; with the child already gone, the close reports 0.
    FILE *stream = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 5", nullptr);
    int status = -1;
    if (stream != nullptr) {
        EXPECT_EQ(ReadAll(stream), "");
        status = VLIBCProcPclose(stream);
    }
    // The old handler is restored before any assertion, so a failed one cannot leave SIGCHLD
    // ignored for later tests.
    sigaction(SIGCHLD, &saved, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(status, 0);
}

}  // namespace
