// Per-thread lock-file table: rows, close-all, fork child handler and thread-exit destructor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "test_support.h"
#include "vlibc.h"

namespace {

constexpr int kRows = 28;

// A stream on the write end of a fresh pipe; the read end tells when the stream was closed.
struct WatchedStream {
    FILE *stream = nullptr;
    vlibc::Fd readEnd;

    WatchedStream() {
        int ends[2];
        if (pipe(ends) == 0) {
            readEnd.reset(ends[0]);
            stream = fdopen(ends[1], "w");
        }
    }
    // True once every writer of the pipe is gone.
    bool Closed() const {
        char c;
        return read(readEnd.get(), &c, 1) == 0;
    }
};

// Runs fn on a thread of its own, which starts without a table.
template <typename Fn>
void OnNewThread(Fn fn) {
    std::thread(fn).join();
}

TEST(FileLockTable, HoldsTheLockFilesInTheirOrder) {
    const struct {
        const char *name;
        uint32_t bit;
    } expected[kRows] = {
        {"vexainfo", 0x800},
        {"pw", 0x10},
        {"gr", 0x20},
        {"rc", 0x80},
        {"host", 0x100},
        {"smb", 0x40},
        {"exports", 0x200},
        {"nw", 0x400},
        {"apple", 0x1000},
        {"snmp", 0x2000},
        {"win", 0x4000},
        {"tapebkp", 0x8000},
        {"connect", 0x10000},
        {"usbidmap", 0x20000},
        {"duseruid", 0x40000},
        {"dusergid", 0x80000},
        {"fstab", 0x100000},
        {"hotswap", 0x200000},
        {"space", 0x400000},
        {"ttys1", 0x800000},
        {"srvmgr", 0x1000000},
        {"vexamount", 0x2000000},
        {"lunbkptask", 0x4000000},
        {"lunbkp_env", 0x8000000},
        {"pkg", 0x10000000},
        {"ftp_currlog", 0x20000000},
        {"sshd_refernce", 0x40000000},
        {"sftp_currlog", 0x80000000},
    };
    OnNewThread([&] {
        LockTableEntry *table = VLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(VLIBCFileLockTableGet(), table);
        for (int i = 0; i < kRows; ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_STREQ(table[i].path,
                         ("/run/vexasdk/lock/lock_" + std::string(expected[i].name)).c_str());
            EXPECT_EQ(table[i].bit, expected[i].bit);
            EXPECT_EQ(table[i].stream, nullptr);
            EXPECT_EQ(table[i].depth, 0);
            EXPECT_EQ(table[i].holds, 0);
        }
        EXPECT_STREQ(table[kRows].path, "");
        EXPECT_EQ(table[kRows].bit, 0u);

        LockTableEntry *other = nullptr;
        OnNewThread([&] { other = VLIBCFileLockTableGet(); });
        EXPECT_NE(other, nullptr);
        EXPECT_NE(other, table);
    });
}

TEST(FileLockTable, CloseAllClosesOpenFilesAndResetsTheirDepth) {
    OnNewThread([] {
        EXPECT_EQ(VLIBCFileLockCloseAll(), 0);  // a new table: nothing to close
        LockTableEntry *table = VLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        WatchedStream watched;
        ASSERT_NE(watched.stream, nullptr);
        table[4].stream = watched.stream;
        table[4].depth = 3;
        table[4].holds = 7;
        table[20].depth = 2;
        EXPECT_EQ(VLIBCFileLockCloseAll(), 0);
        EXPECT_EQ(table[4].stream, nullptr);
        EXPECT_TRUE(watched.Closed());
        EXPECT_EQ(table[4].depth, 0);
        EXPECT_EQ(table[4].holds, 7);
        EXPECT_EQ(table[20].depth, 0);
    });
}

TEST(FileLockTable, FailedCloseIsReportedAfterEveryRowWasHandled) {
    OnNewThread([] {
        LockTableEntry *table = VLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        // Buffered data that cannot be written makes the close fail.
        FILE *full = fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        ASSERT_GE(fputs("pending", full), 0);
        WatchedStream watched;
        ASSERT_NE(watched.stream, nullptr);
        table[2].stream = full;
        table[27].stream = watched.stream;
        table[27].depth = 1;
        EXPECT_EQ(VLIBCFileLockCloseAll(), -1);
        EXPECT_EQ(table[2].stream, nullptr);
        EXPECT_EQ(table[27].stream, nullptr);
        EXPECT_TRUE(watched.Closed());
        EXPECT_EQ(table[27].depth, 0);
    });
}

TEST(FileLockTable, ForkedChildHoldsNoLockFileOfItsParent) {
    OnNewThread([] {
        LockTableEntry *table = VLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        WatchedStream watched;
        ASSERT_NE(watched.stream, nullptr);
        const int fd = fileno(watched.stream);
        table[0].stream = watched.stream;
        for (int i = 0; i < kRows; ++i) {
            table[i].depth = i + 1;
            table[i].holds = i + 2;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            int dirty = fcntl(fd, F_GETFD) >= 0 ? 1 : 0;  // the descriptor itself is gone
            for (int i = 0; i < kRows; ++i) {
                if (table[i].stream != nullptr || table[i].depth != 0 || table[i].holds != 0) {
                    dirty = 1;
                }
            }
            // No leak check here: a child forked from a second thread cannot tell a leak from
            // memory that only the threads it lost still pointed to.
            _exit(dirty);
        }
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0);
        // The parent's table is untouched.
        EXPECT_EQ(table[0].stream, watched.stream);
        EXPECT_EQ(table[5].holds, 7);
        EXPECT_EQ(VLIBCFileLockCloseAll(), 0);
    });
}

TEST(FileLockTable, EndingThreadClosesItsLockFiles) {
    WatchedStream watched;
    ASSERT_NE(watched.stream, nullptr);
    OnNewThread([&] {
        LockTableEntry *table = VLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        table[12].stream = watched.stream;
    });
    EXPECT_TRUE(watched.Closed());
}

}  // namespace
