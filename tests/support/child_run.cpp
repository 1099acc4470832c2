// Test helpers for code that forks: a body run in a child with output, syslog and user database.
#include "child_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "test_support.h"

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

// Appends one datagram and its ending NUL byte to the open file; allocates nothing, so that a
// fork in the body never inherits a lock held here.
void SaveDatagram(int file, char *data, ssize_t n) {
    char nul = '\0';
    iovec parts[2] = {{data, static_cast<size_t>(n)}, {&nul, 1}};
    (void)writev(file, parts, 2);
}

// Saves the datagrams while the body runs: the socket's queue holds only a few
// (net.unix.max_dgram_qlen), and a body that logs more would block on it. Stops once done is set
// and nothing is waiting.
void DrainSyslog(int sock, int file, const std::atomic<bool> *done) {
    static char buf[16384];
    for (;;) {
        pollfd ready = {sock, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0) {
            const ssize_t n = recv(sock, buf, sizeof(buf), MSG_DONTWAIT);
            if (n >= 0) SaveDatagram(file, buf, n);
        } else if (done->load()) {
            return;
        }
    }
}

// Saves every datagram waiting on the socket into the open file, each ended by a NUL byte.
void SaveSyslog(int sock, int file) {
    std::string all;
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(sock, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0) break;
        all.append(buf, static_cast<size_t>(n));
        all.push_back('\0');
    }
    (void)WriteAll(file, all);
}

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

    std::atomic<bool> done{false};
    std::thread drain;
    if (sock >= 0 && options.drainSyslog) drain = std::thread(DrainSyslog, sock, saved, &done);
    int rc = 0;
    try {
        rc = body();
    } catch (...) {
        rc = kSetupFailed;
    }
    fflush(nullptr);
    if (drain.joinable()) {
        done = true;
        drain.join();
    }
    if (sock >= 0) SaveSyslog(sock, saved);
    _exit(rc & 0xff);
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
