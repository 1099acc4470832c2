// Update hooks in process with hook tables of the tests' own: the build rule, the walk's results,
// actions that fail, are killed or cannot be forked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_run.h"
#include "test_support.h"
#include "updater.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::RunInChild;

// File the marking actions append their letter to, so the order of the actions shows.
std::string gTrail;

// Opens the trail anew for every letter and appends, so letters written by separate processes
// still land in the order the actions ran. If open fails, the letter is lost and the trail checks
// show it.
void Mark(char letter) {
    const int fd = open(gTrail.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, &letter, 1);
        close(fd);
    }
}

// Each marking action records its letter and then returns its status. Only MarkBFails5 reports a
// failure, so a letter shows that the action ran whether it then failed or not.
int MarkA() {
    Mark('A');
    return 0;
}
int MarkBFails5() {
    Mark('B');
    return 5;
}
int MarkC() {
    Mark('C');
    return 0;
}
int MarkD() {
    Mark('D');
    return 0;
}
int Fails7() {
    return 7;
}
// The exit status keeps only the low byte of these results: 300 becomes 44 and 256 becomes 0.
int Returns300() {
    return 300;
}
int Returns256() {
    return 256;
}
// raise with SIGKILL ends the process, so the child ends by a signal and never reaches the return.
int KilledBySignal() {
    raise(SIGKILL);
    return 9;
}

// The messages of a child's syslog, line numbers as N.
std::vector<std::string> Messages(const ChildResult &result) {
    std::vector<std::string> out;
    for (const auto &line : result.syslog) {
        out.push_back(testsupport::LineNumbersAsN(line.message));
    }
    return out;
}

ChildOptions WithSyslog() {
    ChildOptions options;
    options.syslog = true;
    return options;
}

class Hook : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();  // the children collect syslog in a namespace of their own
        // Each test gets a fresh trail file in its own directory. The path is set before
        // RunInChild, so the processes forked from it inherit it.
        gTrail = dir_.file("trail");
    }

    std::string trail() const { return testsupport::ReadFile(gTrail); }

    testsupport::TempDir dir_;
};

TEST_F(Hook, BuildRuleAtItsBoundary) {
    const auto result = RunInChild(
        [] {
            // An entry with version 100 runs for builds 99 and 100 and is skipped at 101. Version
            // 0 runs for every build. Versions are logged with %d, so 0xFFFFFFFF appears as -1,
            // and version 0 entries log only their failure.
            const HookEntry at100 = {100, Fails7, 0};
            const HookEntry everyBuild = {0, Fails7, 0};
            const HookEntry highest = {0xFFFFFFFFu, Fails7, 0};
            // One call after the other: the log lines follow this order.
            const int results[] = {
                HookRunEntry(&at100, 99),          HookRunEntry(&at100, 100),
                HookRunEntry(&at100, 101),         HookRunEntry(&everyBuild, 0xFFFFFFFFu),
                HookRunEntry(&everyBuild, 0),      HookRunEntry(&highest, 0xFFFFFFFFu),
                HookRunEntry(&at100, 0xFFFFFFFFu), HookRunEntry(nullptr, 0)};
            for (const int value : results) {
                printf("%d ", value);
            }
            return 0;
        },
        WithSyslog());
    EXPECT_EQ(0, result.status);
    // The results in call order: ran and failed (7), failed, skipped (0), failed, failed, failed,
    // skipped, and the null entry gives -1.
    EXPECT_EQ("7 7 0 7 7 7 0 -1 ", result.out);
    const std::vector<std::string> expected = {
        "updater_hook:N execute hook action for version: 100",
        "updater_hook:N failed to execute action: 100",
        "updater_hook:N execute hook action for version: 100",
        "updater_hook:N failed to execute action: 100",
        "updater_hook:N failed to execute action: 0",
        "updater_hook:N failed to execute action: 0",
        "updater_hook:N execute hook action for version: -1",
        "updater_hook:N failed to execute action: -1",
        "updater_hook:N bad parameter",
    };
    EXPECT_EQ(expected, Messages(result));
}

TEST_F(Hook, ChildExitByteIsTheResult) {
    const auto result = RunInChild(
        [] {
            for (int (*action)(void) :
                 {HookNoopAction, Fails7, Returns300, Returns256, KilledBySignal}) {
                printf("%d ", HookRunInChild(action));
            }
            return 0;
        },
        WithSyslog());
    EXPECT_EQ(0, result.status);
    // The results are the actions' exit bytes: 0 and 7 unchanged, 300 as 44, 256 as 0, and 0 for
    // the killed child. None of these runs writes to syslog.
    EXPECT_EQ("0 7 44 0 0 ", result.out);
    EXPECT_TRUE(result.syslog.empty());
}

// The table is walked in order up to the entry whose action is null. Flag 1 marks the soft entry,
// and a flag of 0 is used by entries that are never hard.
const HookEntry kMixedTable[] = {
    {0, MarkA, 0},
    {0, MarkBFails5, 1},  // soft
    {0, Returns256, HOOK_TYPE_HARD},
    {0, KilledBySignal, HOOK_TYPE_HARD},
    {100, Fails7, HOOK_TYPE_HARD},  // below the build: skipped
    {0, MarkC, 0},
    {150, Returns300, HOOK_TYPE_HARD},
    {0, MarkD, 0},
    {0, nullptr, HOOK_TYPE_HARD},
    {0, Fails7, HOOK_TYPE_HARD},  // after the end entry: never reached
};

TEST_F(Hook, FailingHardPreHookStopsTheWalk) {
    // The second argument 1 requests the pre-hook walk, at build 150.
    const auto result =
        RunInChild([] { return HookRunTableEntries(kMixedTable, 1, 150); }, WithSyslog());
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(44, WEXITSTATUS(result.status));  // 300 as an exit status
    // B's soft failure is passed over and Fails7 at version 100 is skipped. Returns300 is hard and
    // gives 44, which ends the walk before D.
    EXPECT_EQ("ABC", trail());
    const std::vector<std::string> expected = {
        "updater_hook:N failed to execute action: 0",
        "updater_hook:N execute hook action for version: 150",
        "updater_hook:N failed to execute action: 150",
        "updater_hook:N upgrade flow is interruptted by hard type pre-hook, err=44",
    };
    EXPECT_EQ(expected, Messages(result));
}

TEST_F(Hook, PostHookFailuresAreOnlyLogged) {
    const auto result =
        RunInChild([] { return HookRunTableEntries(kMixedTable, 0, 150); }, WithSyslog());
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("ABCD", trail());
    const std::vector<std::string> expected = {
        "updater_hook:N failed to execute action: 0",
        "updater_hook:N post-hook of version 0 failed, err=5",
        "updater_hook:N execute hook action for version: 150",
        "updater_hook:N failed to execute action: 150",
        "updater_hook:N post-hook of version 150 failed, err=44",
    };
    EXPECT_EQ(expected, Messages(result));
}

TEST_F(Hook, SoftPreHookFailureIsPassedOver) {
    const HookEntry table[] = {
        {0, MarkBFails5, 0},
        {0, MarkA, HOOK_TYPE_HARD},
        {0, nullptr, 0},
    };
    const auto result =
        RunInChild([&table] { return HookRunTableEntries(table, 1, 0); }, WithSyslog());
    EXPECT_EQ(0, result.status);
    // B fails first, yet the hard entry after it still runs.
    EXPECT_EQ("BA", trail());
    EXPECT_EQ(std::vector<std::string>{"updater_hook:N failed to execute action: 0"},
              Messages(result));
}

TEST_F(Hook, FailedForkStopsAHardPreHookWalk) {
    const auto result = RunInChild(
        [] {
            // A user limited to no processes cannot fork at all. The soft limit binds; the hard
            // one leaves room for the leak checker's tracer when the child ends.
            const rlimit none = {0, 8};
            // The group is dropped before the user because, once the uid is no longer root,
            // setresgid would be refused.
            if (setresgid(61005, 61005, 61005) != 0 || setresuid(61005, 61005, 61005) != 0 ||
                setrlimit(RLIMIT_NPROC, &none) != 0) {
                // Returning 1 keeps a setup failure apart from the 255 the test expects.
                return 1;
            }
            const HookEntry table[] = {
                {0, MarkA, 0},
                {0, HookNoopAction, HOOK_TYPE_HARD},
                {0, MarkC, 0},
                {0, nullptr, 0},
            };
            return HookRunTableEntries(table, 1, 0);
        },
        WithSyslog());
    ASSERT_TRUE(WIFEXITED(result.status));
    // The walk's -1 appears as exit byte 255.
    EXPECT_EQ(255, WEXITSTATUS(result.status));
    // The actions would run only in a forked child, and no fork succeeded, so nothing was marked.
    EXPECT_EQ("", trail());
    const std::vector<std::string> expected = {
        "proc_fork_close_io:N fork error, errno=Resource temporarily unavailable",
        "updater_hook:N fork failed",
        "updater_hook:N failed to execute action: 0",
        "proc_fork_close_io:N fork error, errno=Resource temporarily unavailable",
        "updater_hook:N fork failed",
        "updater_hook:N failed to execute action: 0",
        "updater_hook:N upgrade flow is interruptted by hard type pre-hook, err=-1",
    };
    EXPECT_EQ(expected, Messages(result));
}

}  // namespace
