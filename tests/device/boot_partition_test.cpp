// The boot lock between processes, and the order and flags of the boot device's mount attempts.
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_run.h"
#include "test_support.h"
#include "vexa.h"

namespace {

using testsupport::ChildOptions;
using testsupport::RunInChild;

constexpr key_t kBootSemKey = 0x60088384;

// The lock's semaphore value as another process sees it; -1 when there is no set yet.
int SemValue() {
    const int id = semget(kBootSemKey, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Runs body in a child with an IPC namespace of its own, so that the lock's semaphore set never
// reaches the host; the child's standard output comes back.
std::string InPrivateIpc(const std::function<void()> &body) {
    const auto result = RunInChild([&] {
        if (unshare(CLONE_NEWIPC) != 0) {
            printf("unshare failed\n");
            return 1;
        }
        body();
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.out;
    return result.out;
}

// Forks a process that runs fn and ends with its result.
pid_t Spawn(const std::function<int()> &fn) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);  // a lock that is never released must not hang the suite
        testsupport::ExitChild(fn());
    }
    return pid;
}

int Reap(pid_t pid) {
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

void Mark(int fd, char c) {
    (void)!write(fd, &c, 1);
}

TEST(BootLock, SecondTakerWaitsUntilTheHolderReleases) {
    REQUIRE_ROOT();
    const std::string out = InPrivateIpc([] {
        int events[2];
        if (pipe(events) != 0) return;
        const pid_t holder = Spawn([&] {
            if (VEXABootLock() != 1) return 1;
            Mark(events[1], 'L');
            usleep(300000);
            Mark(events[1], 'U');
            return VEXABootUnlock() == 1 ? 0 : 2;
        });
        char c = 0;
        (void)!read(events[0], &c, 1);  // the holder has the lock
        const pid_t waiter = Spawn([&] {
            if (VEXABootLock() != 1) return 1;
            Mark(events[1], 'W');
            return VEXABootUnlock() == 1 ? 0 : 2;
        });
        const int holderStatus = Reap(holder);
        const int waiterStatus = Reap(waiter);
        close(events[1]);
        std::string order(1, c);
        while (read(events[0], &c, 1) == 1) order.push_back(c);
        printf("order=%s holder=%d waiter=%d value=%d\n", order.c_str(), holderStatus, waiterStatus,
               SemValue());
    });
    // The waiter takes the lock only after the holder has said it is about to release it.
    EXPECT_EQ("order=LUW holder=0 waiter=0 value=1\n", out);
}

TEST(BootLock, HolderThatDiesReleasesTheLock) {
    REQUIRE_ROOT();
    const std::string out = InPrivateIpc([] {
        const pid_t holder = Spawn([] { return VEXABootLock() == 1 ? 0 : 1; });
        const int holderStatus = Reap(holder);
        const int afterDeath = SemValue();
        const pid_t next = Spawn([] {
            if (VEXABootLock() != 1) return 1;
            const int held = SemValue();
            return VEXABootUnlock() == 1 && held == 0 ? 0 : 2;
        });
        printf("holder=%d value=%d next=%d value=%d\n", holderStatus, afterDeath, Reap(next),
               SemValue());
    });
    EXPECT_EQ("holder=0 value=1 next=0 value=1\n", out);
}

TEST(BootLock, SetIsCreatedOnceWithOneFreeLock) {
    REQUIRE_ROOT();
    const std::string out = InPrivateIpc([] {
        int first = -1;
        int second = -1;
        const int r1 = VEXABootSemGet(&first);
        const int value = SemValue();
        const int r2 = VEXABootSemGet(&second);
        printf("%d %d same=%d value=%d null=%d\n", r1, r2, first == second && first >= 0, value,
               VEXABootSemGet(nullptr));
    });
    EXPECT_EQ("1 1 same=1 value=1 null=0\n", out);
}

// The message with the source line of its "name(123): " head replaced by N, errno kept.
std::string HeadLineAsN(const std::string &message) {
    const size_t open = message.find('(');
    const size_t close = message.find(')', open);
    if (open == std::string::npos || close == std::string::npos) return message;
    return message.substr(0, open + 1) + "N" + message.substr(close);
}

// Every mount(2) call the boot mount made, and the errno each of them is to fail with.
std::vector<std::string> gMountCalls;
std::vector<int> gMountErrors;

int FakeMount(const char *source, const char *target, const char *fstype, unsigned long flags,
              const void *data) {
    char text[512];
    snprintf(text, sizeof(text), "%s %s %s flags=%#lx data=%s", source, target, fstype, flags,
             data == nullptr ? "null" : "set");
    gMountCalls.push_back(text);
    const size_t i = gMountCalls.size() - 1;
    if (i < gMountErrors.size() && gMountErrors[i] != 0) {
        errno = gMountErrors[i];
        return -1;
    }
    return 0;
}

TEST(BootDeviceMount, TriesExt2ThenVfatSilently) {
    REQUIRE_ROOT();
    testsupport::TempDir dir;
    const std::string mnt = dir.file("boot/mnt");
    struct Case {
        std::vector<int> errors;  // errno of the ext2 and the vfat attempt (0: success)
        int result;
        std::vector<std::string> fstypes;
        std::string message;  // empty: nothing logged
    };
    const Case cases[] = {
        {{0}, 0, {"ext2"}, ""},
        {{EBUSY}, -1, {"ext2"}, ""},
        {{EINVAL, 0}, 0, {"ext2", "vfat"}, ""},
        {{EINVAL, EBUSY}, -1, {"ext2", "vfat"}, ""},
        {{EINVAL, ENODEV},
         -1,
         {"ext2", "vfat"},
         "boot/boot_mount(N): failed to mount boot device /dev/vexaboot9 " + mnt + " (errno:19)"},
    };
    for (const auto &c : cases) {
        ChildOptions options;
        options.syslog = true;
        const auto run = RunInChild(
            [&] {
                gMountErrors = c.errors;
                VEXABootMountSetHook(FakeMount);
                const int result = VEXABootDeviceMount("/dev/vexaboot9", mnt.c_str());
                struct stat st;
                printf("%d dir=%d\n", result, stat(mnt.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
                for (const auto &call : gMountCalls) printf("%s\n", call.c_str());
                return 0;
            },
            options);
        std::string expected = std::to_string(c.result) + " dir=1\n";
        for (const auto &fstype : c.fstypes) {
            expected += "/dev/vexaboot9 " + mnt + " " + fstype + " flags=0x8000 data=null\n";
        }
        EXPECT_EQ(expected, run.out) << c.errors.size() << " " << c.result;
        std::vector<std::string> messages;
        for (const auto &line : run.syslog) {
            EXPECT_EQ(LOG_ERR, line.priority & 7);
            messages.push_back(HeadLineAsN(line.message));
        }
        EXPECT_EQ(
            c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message},
            messages);
    }
}

TEST(BootDeviceMount, DirectoryThatCannotBeMadeMountsNothing) {
    REQUIRE_ROOT();
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("file"), "x");
    ChildOptions options;
    options.syslog = true;
    const auto run = RunInChild(
        [&] {
            VEXABootMountSetHook(FakeMount);
            printf("%d calls=%zu\n",
                   VEXABootDeviceMount("/dev/vexaboot9", dir.file("file/mnt").c_str()),
                   gMountCalls.size());
            return 0;
        },
        options);
    EXPECT_EQ("-1 calls=0\n", run.out);
    ASSERT_EQ(1u, run.syslog.size());
    EXPECT_EQ("boot/boot_mount(N): failed to mkdir.", HeadLineAsN(run.syslog[0].message));
}

}  // namespace
