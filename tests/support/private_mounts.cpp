// Test code run in a child process with its own private mount namespace.
#include "private_mounts.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

#include "child_run.h"

namespace testsupport {

namespace {

// Retries after EINTR and continues after short writes; any other error, or a write of 0 bytes,
// silently drops the rest.
void WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Never returns. Exit status 2 means the namespace could not be set up, 3 means fn threw, and 0
// means the report was written; ExitChild may replace 3 or 0 with kChildLeaked.
[[noreturn]] void ChildMain(int out, const std::function<std::string()> &fn) {
    // Gives the child its own copy of the mount table; this needs CAP_SYS_ADMIN.
    if (unshare(CLONE_NEWNS) != 0) {
        WriteAll(out, std::string("unshare: ") + strerror(errno));
        _exit(2);
    }
    // Nothing mounted here may reach the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        WriteAll(out, std::string("making mounts private: ") + strerror(errno));
        _exit(2);
    }
    std::string report;
    try {
        report = fn();
    } catch (const std::exception &e) {
        WriteAll(out, std::string("exception: ") + e.what());
        ExitChild(3);
    }
    // The report goes out only after fn has returned, so the parent reads either the full report
    // or an error text.
    WriteAll(out, report);
    ExitChild(0);
}

}  // namespace

ChildOutcome RunInPrivateMounts(const std::function<std::string()> &fn) {
    ChildOutcome outcome;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        outcome.report = "pipe failed";
        return outcome;
    }
    fflush(nullptr);  // no buffered output may be written twice
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        outcome.report = "fork failed";
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        // ChildMain does not return, so the child never reaches the parent's code below.
        ChildMain(fds[1], fn);
    }
    // The parent must close its write end, or read would never see end of file.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The pipe is read to end of file before waitpid, so a child that writes more than the pipe
    // holds does not block forever.
    while ((n = read(fds[0], buf, sizeof(buf))) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that exits with 3 after an exception has wait status 768, so the report reads
    // "exception: … (child wait status 768)"; ChildLeaked also fails the test.
    outcome.exited = !ChildLeaked(status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.report =
        outcome.exited ? text : text + " (child wait status " + std::to_string(status) + ")";
    return outcome;
}

}  // namespace testsupport
