// Captures what the code under test sends to syslog, in process, for unit tests.
#ifndef SYSLOG_CAPTURE_H
#define SYSLOG_CAPTURE_H

#include <string>
#include <vector>

namespace testsupport {

// While it lives, every syslog message of this process is also copied to a private file
// (syslog's LOG_PERROR copy on standard error, which is redirected); messages() returns them.
class SyslogCapture {
  public:
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    // The messages so far, in order, without the tag and trailing newline.
    std::vector<std::string> messages() const;
    // All messages joined with newlines, for failure output and substring checks.
    std::string text() const;
    // Whether any message contains `part`.
    bool contains(const std::string &part) const;

  private:
    int savedStderr_ = -1;
    int captureFd_ = -1;
};

}  // namespace testsupport

#endif  // SYSLOG_CAPTURE_H
