// Test helpers for code that forks: a body run in a child with output, syslog and user database.
#include "child_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>

#include <algorithm>
#include <stdexcept>

#include "test_support.h"

// The sanitizer build's leak checker, called directly in children that end with _exit.
#if defined(__SANITIZE_ADDRESS__)
#define CHILD_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define CHILD_LEAK_CHECK 1
#endif
#endif
#if defined(CHILD_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

namespace {

// Exit status of a child whose set-up failed.
constexpr int kSetupFailed = 211;

bool BindMount(const std::string &from, const std::string &to) {
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool WriteAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteText(const std::string &path, const std::string &text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, text);
    close(fd);
    return ok;
}

// A /dev holding only "null" and a "log" socket; returns the socket or -1.
int PrivateDevLog(const std::string &work) {
    const std::string dev = work + "/dev";
    if (mkdir(dev.c_str(), 0755) != 0 || !WriteText(dev + "/null", "") ||
        !BindMount("/dev/null", dev + "/null")) {
        return -1;
    }
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string logPath = dev + "/log";
    if (logPath.size() >= sizeof(addr.sun_path)) return -1;
    memcpy(addr.sun_path, logPath.c_str(), logPath.size() + 1);
    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        chmod(logPath.c_str(), 0666) != 0 || !BindMount(dev, "/dev")) {
        return -1;
    }
    closelog();  // a connection made earlier would bypass the new socket
    return sock;
}

// Receives every datagram waiting on the socket into all, each ended by a NUL byte.
void ReceiveWaiting(int sock, std::string &all) {
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(sock, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0) break;
        all.append(buf, static_cast<size_t>(n));
        all.push_back('\0');
    }
}

// Receives the log socket's datagrams while the body runs, in a process of its own: the kernel
// queues only a few datagrams (net.unix.max_dgram_qlen), and a body that logs more would block
// in syslog() otherwise. It is no child of the body (nothing the body waits for or counts), and
// it stays root whatever the body's credentials become.
class SyslogDrain {
  public:
    // Starts the drain on sock; it saves to file when told to stop. False when it cannot start.
    bool Start(int sock, int file) {
        int stop[2];
        int done[2];
        if (pipe2(stop, O_CLOEXEC) != 0) return false;
        if (pipe2(done, O_CLOEXEC) != 0) {
            close(stop[0]);
            close(stop[1]);
            return false;
        }
        const pid_t middle = fork();
        if (middle == 0) {
            if (fork() == 0) {
                close(stop[1]);
                close(done[0]);
                Run(sock, file, stop[0]);
                _exit(0);  // closes done[1]: the body's side sees the end
            }
            _exit(0);
        }
        close(stop[0]);
        close(done[1]);
        stop_ = stop[1];
        done_ = done[0];
        int status;
        return middle > 0 && waitpid(middle, &status, 0) == middle;
    }
    // Tells the drain to stop and waits until it has saved every datagram.
    void Finish() {
        if (stop_ < 0) return;
        (void)!write(stop_, "x", 1);
        char c;
        while (read(done_, &c, 1) > 0 || errno == EINTR) {
        }
        close(stop_);
        close(done_);
    }

  private:
    static void Run(int sock, int file, int stop) {
        std::string all;
        for (;;) {
            pollfd pfds[2] = {{sock, POLLIN, 0}, {stop, POLLIN, 0}};
            if (poll(pfds, 2, -1) < 0 && errno != EINTR) break;
            ReceiveWaiting(sock, all);
            if (pfds[1].revents != 0) break;
        }
        ReceiveWaiting(sock, all);
        (void)WriteAll(file, all);
    }

    int stop_ = -1;
    int done_ = -1;
};

[[noreturn]] void ChildMain(const std::function<int()> &body, const ChildOptions &options,
                            const std::string &work) {
    const int out = open((work + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(kSetupFailed);
    close(out);
    const bool privateMounts = options.syslog || !options.passwd.empty() || !options.group.empty();
    if (privateMounts && (unshare(CLONE_NEWNS) != 0 ||
                          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        _exit(kSetupFailed);
    }
    const struct {
        const std::string &content;
        const char *name;
        const char *target;
    } databases[] = {{options.passwd, "/passwd", "/etc/passwd"},
                     {options.group, "/group", "/etc/group"}};
    for (const auto &db : databases) {
        if (!db.content.empty() &&
            (!WriteText(work + db.name, db.content) || !BindMount(work + db.name, db.target))) {
            _exit(kSetupFailed);
        }
    }
    int sock = -1;
    int saved = -1;
    if (options.syslog) {
        // Opened now: the body may give up the rights to create files here.
        saved = open((work + "/syslog").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (saved < 0 || (sock = PrivateDevLog(work)) < 0) _exit(kSetupFailed);
    }

    SyslogDrain drain;
    if (sock >= 0) {
        if (!drain.Start(sock, saved)) _exit(kSetupFailed);
        // The drain holds its own copies; the body gets no descriptor of the log here.
        close(sock);
        close(saved);
    }
    int rc = 0;
    try {
        rc = body();
    } catch (...) {
        rc = kSetupFailed;
    }
    fflush(nullptr);
    drain.Finish();
    ExitChild(rc);
}

std::vector<SyslogLine> ParseSyslog(const std::string &raw) {
    std::vector<SyslogLine> lines;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\0', pos);
        if (end == std::string::npos) {
            end = raw.size();  // a last record cut short
        }
        const std::string msg = raw.substr(pos, end - pos);
        pos = end + 1;
        lines.push_back(ParseSyslogDatagram(msg));
    }
    return lines;
}

}  // namespace

#if defined(CHILD_LEAK_CHECK)
namespace {

// The leak checker stops the process from a tracing task that shares its credentials. Tracing
// needs real, effective and saved ids alike and a dumpable process, and a body that switched
// users may have left neither; a soft process limit that a body lowered would refuse the task.
// The hard limit stays as the body left it.
void MakeTraceableBySelf() {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) == 0 && getresgid(&rgid, &egid, &sgid) == 0) {
        if (ruid == 0 || euid == 0 || suid == 0) {
            (void)setresuid(0, 0, 0);
            (void)setresgid(egid, egid, egid);
        } else {
            (void)setresgid(egid, egid, egid);
            (void)setresuid(euid, euid, euid);
        }
    }
    (void)prctl(PR_SET_DUMPABLE, 1);
    rlimit procs;
    if (getrlimit(RLIMIT_NPROC, &procs) == 0 && procs.rlim_cur < procs.rlim_max) {
        procs.rlim_cur = procs.rlim_max;
        (void)setrlimit(RLIMIT_NPROC, &procs);
    }
}

}  // namespace
#endif

void ExitChild(int rc) {
#if defined(CHILD_LEAK_CHECK)
    MakeTraceableBySelf();
    if (__lsan_do_recoverable_leak_check() != 0) {
        rc = kChildLeaked;
    }
#endif
    _exit(rc & 0xff);
}

bool ChildLeaked(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == kChildLeaked) {
        ADD_FAILURE() << "the child leaked memory (see the leak report on standard error)";
        return true;
    }
    return false;
}

ChildResult RunInChild(const std::function<int()> &body, const ChildOptions &options) {
    TempDir work;
    fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ChildMain(body, options, work.path());

    ChildResult result;
    while (waitpid(pid, &result.status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    (void)ChildLeaked(result.status);
    result.out = ReadFile(work.file("out"));
    result.syslog = ParseSyslog(ReadFile(work.file("syslog")));
    return result;
}

std::vector<int> OpenFds() {
    std::vector<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string FdTarget(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof(buf));
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

}  // namespace testsupport
