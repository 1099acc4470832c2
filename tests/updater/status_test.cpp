// The locked writer of the status files, on temporary paths.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "test_support.h"
#include "updater.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(WriteLockedFile, CreatesOrOverwritesFromTheStartWithoutTruncating) {
    TempDir dir;
    const std::string path = dir.file("status");
    EXPECT_EQ(UPDTWriteLockedFile(path.c_str(), "first record", 0), 0);
    EXPECT_EQ(ReadFile(path), "first record");
    EXPECT_EQ(UPDTWriteLockedFile(path.c_str(), "NEW", 1), 0);
    EXPECT_EQ(ReadFile(path), "NEWst record");
}

TEST(WriteLockedFile, UnopenablePathGivesMinusOne) {
    TempDir dir;
    EXPECT_EQ(UPDTWriteLockedFile(dir.file("no/such/dir").c_str(), "x", 1), -1);
}

TEST(WriteLockedFile, BusyLockGivesUpAfterItsRetriesAndKeepsTheContent) {
    TempDir dir;
    const std::string path = dir.file("status");
    testsupport::WriteFile(path, "P:60:      ");
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    EXPECT_EQ(UPDTWriteLockedFile(path.c_str(), "A:1:", 0), -2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UPDTWriteLockedFile(path.c_str(), "A:1:", 1), -2);
    const auto waited = std::chrono::steady_clock::now() - start;
    close(fd);
    // Twenty pauses of 337 microseconds at least; never a blocking wait.
    EXPECT_GE(waited, std::chrono::microseconds(20 * 337));
    EXPECT_LT(waited, std::chrono::seconds(1));
    EXPECT_EQ(ReadFile(path), "P:60:      ");
    // Once the lock is free the write goes through.
    EXPECT_EQ(UPDTWriteLockedFile(path.c_str(), "A:1:", 1), 0);
}

// Refuses the first busyTries tries to take the lock, then takes it for real; counts the tries.
int gTries = 0;
int gBusyTries = 0;

int CountingLock(int fd) {
    if (++gTries <= gBusyTries) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return flock(fd, LOCK_EX | LOCK_NB);
}

class CountedLock : public ::testing::Test {
  protected:
    void SetUp() override { UPDTWriteLockedFileSetLockHook(CountingLock); }
    void TearDown() override { UPDTWriteLockedFileSetLockHook(nullptr); }
};

TEST_F(CountedLock, OneTryWithoutRetryAndTwentyOneWithIt) {
    struct Case {
        int retry;
        int busyTries;
        int result;
        int tries;
    };
    // With 20 busy tries the 21st and last still takes the lock; with 21 the write gives up.
    const Case cases[] = {
        {0, 0, 0, 1}, {0, 1, -2, 1}, {1, 0, 0, 1}, {1, 1, 0, 2}, {1, 20, 0, 21}, {1, 21, -2, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("retry " + std::to_string(c.retry) + ", busy " + std::to_string(c.busyTries));
        TempDir dir;
        const std::string path = dir.file("status");
        testsupport::WriteFile(path, "P:60:      ");
        gTries = 0;
        gBusyTries = c.busyTries;
        EXPECT_EQ(UPDTWriteLockedFile(path.c_str(), "A:1:", c.retry), c.result);
        EXPECT_EQ(gTries, c.tries);
        EXPECT_EQ(ReadFile(path), c.result == 0 ? "A:1::      " : "P:60:      ");
    }
}

}  // namespace
