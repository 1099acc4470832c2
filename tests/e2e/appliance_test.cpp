// The simulated appliance itself: a set-up that fails must leave nothing behind on the host.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "appliance.h"
#include "child_run.h"
#include "test_support.h"

namespace {

// Entries of a directory other than "." and "..".
int EntryCount(const char *path) {
    DIR *dir = opendir(path);
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++count;
    }
    closedir(dir);
    return count;
}

TEST(ApplianceSetUp, FailedSetUpLeavesNoDirectoryAndNoDescriptor) {
    REQUIRE_ROOT();
    const auto result = testsupport::RunInChild([] {
        // A private, empty /tmp shows what the failed set-up leaves there.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755") != 0) {
            return 10;
        }
        const std::vector<int> before = testsupport::OpenFds();
        // Room for the log socket and the first pipe, not for the second pipe (the sanitizers
        // want two free descriptors for their own probes at any other moment).
        const int next = open("/dev/null", O_RDONLY);
        close(next);
        struct rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(next) + 3;
        if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return 11;
        bool threw = false;
        try {
            testsupport::Appliance appliance;
        } catch (const std::runtime_error &) {
            threw = true;
        }
        setrlimit(RLIMIT_NOFILE, &saved);
        if (!threw) return 12;
        if (testsupport::OpenFds() != before) return 13;
        return EntryCount("/tmp") == 0 ? 0 : 14;
    });
    ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
    EXPECT_EQ(WEXITSTATUS(result.status), 0)
        << "10 set-up, 11 limit, 12 no failure, 13 descriptor left open, 14 directory left";
}

}  // namespace

namespace {

TEST(ApplianceTools, ChecksumToolIsTheStandIn) {
    REQUIRE_ROOT();
    testsupport::Appliance appliance;
    appliance.writeFile("/tmp/data", "123456789");
    // The 32-bit CRC of zlib, which the host's own tool does not offer.
    const auto result = appliance.run({"/usr/bin/cksum", "-o", "3", "/tmp/data"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "3421780262 9 /tmp/data\n");
}

}  // namespace

namespace {

TEST(ApplianceSetUp, TwoAppliancesLiveSideBySideAndTearDownInAnyOrder) {
    REQUIRE_ROOT();
    auto first = std::make_unique<testsupport::Appliance>();
    auto second = std::make_unique<testsupport::Appliance>();
    first->writeFile("/tmp/mark", "first");
    EXPECT_FALSE(second->exists("/tmp/mark"));
    // The first one's teardown must not wait for the second one's keeper.
    first.reset();
    EXPECT_EQ(second->run({"/bin/sh", "-c", "echo ok"}).out, "ok\n");
}

}  // namespace
