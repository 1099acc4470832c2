// Test helpers for code that forks: running a body in a child with its output, its syslog lines
// and a private user database collected, root checks and the list of open descriptors.
#ifndef CHILD_RUN_H
#define CHILD_RUN_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

struct ChildOptions {
    // Give the child a /dev of its own whose "log" socket collects its syslog lines (root only).
    bool syslog = false;
    // When set: the contents of /etc/passwd and /etc/group as the child sees them (root only).
    std::string passwd;
    std::string group;
};

struct ChildResult {
    int status = -1;                 // raw wait status of the child
    std::string out;                 // what the child and its offspring wrote to standard output
    std::vector<SyslogLine> syslog;  // syslog lines in the order they arrived
};

// Exit status of a forked test child in which the leak checker found memory leaked.
constexpr int kChildLeaked = 212;

// Ends a forked test child with exit status rc. _exit skips the leak check that the sanitizer
// build makes at a normal exit, so under that build the check is made here first: a leak is
// reported on standard error and the status becomes kChildLeaked.
[[noreturn]] void ExitChild(int rc);

// Adds a test failure when a child's wait status says that it leaked; true then.
bool ChildLeaked(int status);

// Forks, runs body in the child (its result becomes the exit status) and waits for it. The
// namespaces of the options live and die with the child; nothing on the host changes. A leak in
// the child fails the calling test.
ChildResult RunInChild(const std::function<int()> &body, const ChildOptions &options = {});

// Descriptors open in the calling process, in ascending order.
std::vector<int> OpenFds();
// Target of /proc/self/fd/<fd> ("/dev/null", "pipe:[123]" ...), empty when not open.
std::string FdTarget(int fd);

}  // namespace testsupport

#endif  // CHILD_RUN_H
