// The simulated appliance: a private root in a private mount namespace where the real binary runs.
#ifndef APPLIANCE_H
#define APPLIANCE_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace testsupport {

// Outcome of a program run in the appliance.
struct RunResult {
    int status = -1;    // raw wait status
    int exitCode = -1;  // exit status, or -1 when it did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
};

class Appliance {
  public:
    struct Options {
        bool initrd = true;  // "/initrd" present: the running system; absent: network install
        // "/sbin" an empty writable tmpfs of the appliance's own (for stand-ins of the power
        // programs) instead of the host's tools.
        bool ownSbin = false;
    };

    Appliance() : Appliance(Options{}) {}
    explicit Appliance(Options options);
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // A path inside the appliance as the test process reaches it.
    std::string host(const std::string &path) const;
    // The root's path inside the appliance's mount namespace (for commands run there).
    const std::string &rootDir() const { return rootDir_; }

    // Files inside the appliance; parent directories are created as needed.
    void writeFile(const std::string &path, const std::string &content, mode_t mode = 0644);
    std::string readFile(const std::string &path) const;
    bool exists(const std::string &path) const;
    void mkdir(const std::string &path, mode_t mode = 0755);
    void remove(const std::string &path);
    // Copies an executable of the build (by its name in build/bin, or an absolute host path) to
    // path.
    void installBinary(const std::string &exe, const std::string &path);

    // Runs argv inside the appliance (chroot, clean environment), in directory cwd, and waits.
    // started, when given, learns the child's process id as soon as it is forked.
    RunResult run(const std::vector<std::string> &argv, const std::string &cwd = "/",
                  const std::map<std::string, std::string> &env = {},
                  const std::function<void(pid_t)> &started = nullptr);
    // Runs a shell command in the appliance's mount namespace but outside its root, with $ROOT
    // naming the root; for setting up mounts. Returns the raw wait status.
    int inNamespace(const std::string &command);
    // Like inNamespace, but fails the calling test when the command does not exit 0.
    void mustInNamespace(const std::string &command);
    // Starts a long-running program in the namespace (outside the root); it is killed at teardown,
    // or with SIGTERM when the thread that started it ends.
    pid_t startDaemon(const std::vector<std::string> &argv);
    // Ends a daemon started here (SIGTERM, SIGKILL after a grace period), reaps it and forgets
    // it, so that teardown never signals its process id again.
    void stopDaemon(pid_t pid);
    // Binds the file served at `served` (a path in the root) onto `device` in the root, creating
    // the device file first; throws std::runtime_error naming the file when that fails.
    void bindServed(const std::string &served, const std::string &device);
    // A loop device the test attached; it is detached at teardown.
    void trackLoopDevice(const std::string &device);

    // Every syslog line received so far, in order.
    std::vector<SyslogLine> syslog();
    // Only the messages, in order.
    std::vector<std::string> syslogMessages();
    // The messages from the from-th on, in order, each with its source line numbers as N (see
    // LineNumbersAsN), for comparing them exactly.
    std::vector<std::string> messagesAsN(size_t from = 0);
    // True when one of the messages from the from-th on, its line numbers as N, equals line.
    bool logged(const std::string &line, size_t from = 0);

  private:
    void setUp(Options options);
    // Ends what setUp started, also when it stopped half-way.
    void tearDown();
    pid_t forkInNamespace(bool chrootToRoot);
    void syslogReader();

    std::string hostTmp_;  // directory on the host that the root's tmpfs is mounted over
    std::string rootDir_;
    pid_t keeper_ = -1;
    int controlFd_ = -1;  // closing it ends the keeper and with it the namespace
    int logFd_ = -1;
    std::vector<pid_t> daemons_;
    std::vector<std::string> loops_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<SyslogLine> lines_;
};

}  // namespace testsupport

#endif  // APPLIANCE_H
