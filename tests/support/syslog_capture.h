// Capturing the syslog lines that test code sends, in a child with a private "/dev/log".
#ifndef SYSLOG_CAPTURE_H
#define SYSLOG_CAPTURE_H

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct SyslogRecord {
    int priority;         // LOG_ERR, LOG_DEBUG ... (facility removed)
    std::string message;  // the text after the program's name
};

struct SyslogRun {
    bool exited = false;                // fn ran to its end in the child
    std::string result;                 // what fn returned, or why the child failed
    std::vector<SyslogRecord> records;  // every line fn sent, in order
};

// Runs fn in a child (private mount namespace, needs root) whose "/dev/log" is a socket of the
// test's own; returns fn's text and the syslog lines it sent. fn must not use gtest assertions.
SyslogRun RunCapturingSyslog(const std::function<std::string()> &fn);

}  // namespace testsupport

#endif  // SYSLOG_CAPTURE_H
