// Small helpers shared by the unit tests: temporary directories and file contents.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under /tmp, removed with everything in it at scope exit.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() joined with a relative name.
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// One line that a program sent to syslog.
struct SyslogLine {
    int priority = -1;    // facility | severity, as sent
    std::string tag;      // the program's tag
    std::string message;  // the text after "tag: "
};

// Parses one datagram "<prio>Mmm dd hh:mm:ss tag: message" as the C library sends it.
SyslogLine ParseSyslogDatagram(const std::string &raw);

// A log message with every run of digits right after ':', or after '(' that follows a name (the
// source line numbers of "source:123 " and "function(123): "), replaced by one N, for comparing
// messages exactly.
std::string LineNumbersAsN(const std::string &message);

// Key=value file text: one key="value" line per entry, in key order.
std::string KeyValueText(const std::map<std::string, std::string> &fields);

// A path of exactly length characters that names the same file as head + leaf: the room between
// them is filled with "./" steps (and one more "/" when an odd count is left).
std::string PaddedPath(const std::string &head, const std::string &leaf, size_t length);

// Whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// The lines of text without their newlines; a last line without one counts too.
std::vector<std::string> Lines(const std::string &text);
// Writes content to path (created or truncated) with the given mode; throws on failure.
void WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644);
bool Exists(const std::string &path);
// Waits up to 5 s, in steps of 10 ms, for path to exist; stop, when given, is asked after each
// miss and ends the wait early when it returns true. True when the path appeared.
bool WaitForPath(const std::string &path, const std::function<bool()> &stop = nullptr);
// Runs a command through /bin/sh and returns its raw wait status.
int Shell(const std::string &command);

// True when the tests may mount, chroot, attach loop devices and switch users.
bool HaveRoot();
// True when running under CI (CI=true), where a test that cannot run must fail, not skip.
bool InCi();

// Directory of the built executables (updater, stand-ins).
std::string BinDir();

}  // namespace testsupport

// Skips a test that needs root; under CI it fails instead.
#define REQUIRE_ROOT()                                               \
    do {                                                             \
        if (!::testsupport::HaveRoot()) {                            \
            if (::testsupport::InCi()) {                             \
                FAIL() << "this test needs root and CI=true is set"; \
            }                                                        \
            GTEST_SKIP() << "this test needs root; run it as root";  \
        }                                                            \
    } while (0)

#endif  // TEST_SUPPORT_H
