// The simulated appliance: private mount namespace, tmpfs root with the host's tools, syslog
// capture.
#include "appliance.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "test_support.h"
#include "vlibc.h"

namespace testsupport {

namespace {

// A step of the keeper's set-up: a mount, a directory, a node or a link.
struct SetupStep {
    // Each kind is one action in the keeper: kDir makes a directory and accepts an existing one,
    // kTmpfs mounts an empty tmpfs, kBindRo binds a tree and then makes it read-only, kBindFile
    // creates an empty file and binds a file onto it, kBindOver binds onto a path that must
    // already exist, kProc mounts proc, and kSymlink writes source as the link text.
    enum Kind { kDir, kTmpfs, kBindRo, kBindFile, kBindOver, kProc, kSymlink } kind;
    std::string source;
    std::string target;
};

// Reports a keeper failure through the ready pipe, which the parent reads to EOF and throws as the
// set-up error. errno is read before the write, and _exit skips the destructors and exit handlers
// that the forked copy of the test process would otherwise run.
[[noreturn]] void KeeperFail(int fd, const std::string &what) {
    const std::string msg = what + ": " + strerror(errno);
    (void)!write(fd, msg.data(), msg.size());
    _exit(1);
}

// Closes every descriptor from 3 up except the given ones; only system calls, safe after fork.
void KeepOnlyDescriptors(std::initializer_list<int> keep) {
    // Room for eight descriptors; more than that ends the child.
    int sorted[8];
    size_t n = 0;
    for (const int fd : keep) {
        if (n == std::size(sorted)) {
            _exit(1);  // more than the callers ever keep
        }
        sorted[n++] = fd;
    }
    // Sorting lets the gaps between kept descriptors be closed in ranges. With keep {7, 3, 5}: 3
    // closes nothing and next becomes 4; 5 closes 4..4 and next becomes 6; 7 closes 6..6 and next
    // becomes 8; the last call closes 8 and up.
    std::sort(sorted, sorted + n);
    unsigned int next = 3;
    for (size_t i = 0; i < n; ++i) {
        const unsigned int fd = static_cast<unsigned int>(sorted[i]);
        if (fd > next) {
            (void)syscall(SYS_close_range, next, fd - 1, 0);
        }
        // Guards against duplicates and descriptors below 3. With {5, 5}, the second 5 neither
        // closes a range nor moves next back.
        if (fd + 1 > next) {
            next = fd + 1;
        }
    }
    (void)syscall(SYS_close_range, next, ~0U, 0);
}

// Rewinds first because the child's writes through the duplicated descriptor leave the shared
// offset at the end. Reads until EOF; a read error ends the loop with what was read so far.
std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    (void)lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

// The keeper, reader thread and descriptors all start in setUp; tearDown is written to cope with
// any of them never having started.
Appliance::Appliance(Options options) {
    // A constructor that throws gets no destructor: release what the set-up took here.
    try {
        setUp(options);
    } catch (...) {
        tearDown();
        throw;
    }
}

// The directory made by mkdtemp stays empty on the host. Every mount over it happens inside the
// keeper's namespace, which is why tearDown can remove it with a plain rmdir.
void Appliance::setUp(Options options) {
    char tmpl[] = "/tmp/vexa-sim-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    hostTmp_ = tmpl;
    rootDir_ = hostTmp_;

    // Everything the keeper does is planned here, so that the child only makes system calls.
    std::vector<SetupStep> steps;
    // The tmpfs over the root must come first, so that every directory and node planned below
    // lands in it and not in the host's /tmp.
    steps.push_back({SetupStep::kTmpfs, "", rootDir_});
    for (const char *dir : {"/usr", "/dev", "/proc", "/tmp", "/run", "/etc", "/var", "/var/log",
                            "/var/packages", "/root", "/etc.defaults", "/volume1", "/tmpRoot"}) {
        steps.push_back({SetupStep::kDir, "", rootDir_ + dir});
    }
    if (options.initrd) {
        steps.push_back({SetupStep::kDir, "", rootDir_ + "/initrd"});
    }
    // The host's /usr entry by entry, so the appliance can hold its own files under /usr.
    for (const auto &entry : std::filesystem::directory_iterator("/usr")) {
        const std::string name = entry.path().filename();
        // is_directory follows links, so symlinks are checked first; otherwise a linked directory
        // would be bound instead of recreated as a link.
        if (entry.is_symlink()) {
            steps.push_back({SetupStep::kSymlink, std::filesystem::read_symlink(entry.path()),
                             rootDir_ + "/usr/" + name});
        } else if (entry.is_directory()) {
            steps.push_back({SetupStep::kDir, "", rootDir_ + "/usr/" + name});
            steps.push_back({SetupStep::kBindRo, entry.path(), rootDir_ + "/usr/" + name});
        }
    }
    for (const char *top : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        const std::string path = std::string("/") + top;
        // With ownSbin, /sbin is a writable tmpfs of its own, and the host's /sbin is not looked
        // at.
        if (options.ownSbin && path == "/sbin") {
            steps.push_back({SetupStep::kDir, "", rootDir_ + path});
            steps.push_back({SetupStep::kTmpfs, "", rootDir_ + path});
            continue;
        }
        struct stat st;
        // A top-level directory that the host lacks, such as lib32, is skipped. A symlink such as
        // bin -> usr/bin is recreated and resolves into the bound /usr inside the root.
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            steps.push_back(
                {SetupStep::kSymlink, std::filesystem::read_symlink(path), rootDir_ + path});
        } else if (S_ISDIR(st.st_mode)) {
            steps.push_back({SetupStep::kDir, "", rootDir_ + path});
            steps.push_back({SetupStep::kBindRo, path, rootDir_ + path});
        }
    }
    // The /etc directory was already made by the kDir step above; this step only binds the host's
    // /etc over it, read-only.
    steps.push_back({SetupStep::kBindRo, "/etc", rootDir_ + "/etc"});
    // /dev is a fresh tmpfs holding only the four bound nodes and, later, the log socket.
    steps.push_back({SetupStep::kTmpfs, "", rootDir_ + "/dev"});
    for (const char *dev : {"null", "zero", "random", "urandom"}) {
        steps.push_back(
            {SetupStep::kBindFile, std::string("/dev/") + dev, rootDir_ + "/dev/" + dev});
    }
    // The platform's own tools that this machine lacks: the stand-ins take their paths.
    for (const auto &[tool, path] :
         {std::pair<const char *, const char *>{"vexa-cksum", "/usr/bin/cksum"}}) {
        // The mount point is the host's file seen through the /usr bind, so this step has to come
        // after the /usr steps.
        steps.push_back({SetupStep::kBindOver, BinDir() + "/" + tool, rootDir_ + path});
    }
    steps.push_back({SetupStep::kProc, "", rootDir_ + "/proc"});
    steps.push_back({SetupStep::kTmpfs, "", rootDir_ + "/tmp"});
    steps.push_back({SetupStep::kTmpfs, "", rootDir_ + "/run"});
    // Built from the full path, because the socket is bound before the keeper chroots.
    const std::string logPath = rootDir_ + "/dev/log";

    // The socket is created before fork and is the same open socket in both processes. The keeper
    // binds it to the root's /dev/log, and the parent's reader receives what is sent there.
    logFd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int fds[2];
    if (logFd_ < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("appliance: socket or pipe failed");
    }
    // The ready pipe carries either "ok" or the keeper's error text, followed by EOF.
    vlibc::Fd readyRead(fds[0]);
    vlibc::Fd readyWrite(fds[1]);
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("appliance: socket or pipe failed");
    }
    vlibc::Fd controlRead(fds[0]);
    // controlFd_ stays open in the parent for the appliance's lifetime. The keeper blocks on the
    // read end until tearDown closes it.
    controlFd_ = fds[1];
    // Plain integers are copied before fork, so the child uses these instead of the Fd objects.
    const int ready[2] = {readyRead.get(), readyWrite.get()};
    const int control[2] = {controlRead.get(), controlFd_};
    keeper_ = fork();
    if (keeper_ < 0) {
        throw std::runtime_error("appliance: fork failed");
    }
    if (keeper_ == 0) {
        // Keep only the keeper's own three descriptors: one inherited from another appliance
        // (its control pipe above all) would keep that appliance's keeper alive at its teardown.
        KeepOnlyDescriptors({ready[1], control[0], logFd_});
        (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Kill-on-parent-death is set just before this. The unshare gives the keeper its own mount
        // namespace, which lives as long as the keeper and is reached through
        // /proc/<keeper>/ns/mnt and /proc/<keeper>/root.
        if (unshare(CLONE_NEWNS) != 0) KeeperFail(ready[1], "unshare");
        // Making every mount private and recursive stops the mounts below from propagating back
        // into the host's shared mounts.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            KeeperFail(ready[1], "private /");
        // Steps run in planned order; the first one that fails reports its target together with
        // errno.
        for (const auto &step : steps) {
            const char *target = step.target.c_str();
            switch (step.kind) {
                case SetupStep::kDir:
                    if (::mkdir(target, 0755) != 0 && errno != EEXIST)
                        KeeperFail(ready[1], step.target);
                    break;
                case SetupStep::kTmpfs:
                    if (mount("tmpfs", target, "tmpfs", 0, "mode=0755") != 0)
                        KeeperFail(ready[1], step.target);
                    break;
                case SetupStep::kBindRo:
                    // The kernel ignores MS_RDONLY on the initial bind, hence the separate
                    // remount. That remount changes only the top mount; submounts brought in by
                    // MS_REC keep their own flags.
                    if (mount(step.source.c_str(), target, nullptr, MS_BIND | MS_REC, nullptr) !=
                            0 ||
                        mount(nullptr, target, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                              nullptr) != 0)
                        KeeperFail(ready[1], step.target);
                    break;
                case SetupStep::kBindFile: {
                    // A file can only be bound onto an existing file, so an empty one is created
                    // in the /dev tmpfs first.
                    const int fd = open(target, O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
                    if (fd < 0) KeeperFail(ready[1], step.target);
                    close(fd);
                    if (mount(step.source.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
                        KeeperFail(ready[1], step.target);
                    break;
                }
                case SetupStep::kBindOver:
                    if (mount(step.source.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
                        KeeperFail(ready[1], step.target);
                    break;
                case SetupStep::kProc:
                    if (mount("proc", target, "proc", 0, nullptr) != 0)
                        KeeperFail(ready[1], step.target);
                    break;
                case SetupStep::kSymlink:
                    // An absolute link text resolves inside the root once a process is chrooted
                    // there.
                    if (symlink(step.source.c_str(), target) != 0)
                        KeeperFail(ready[1], step.target);
                    break;
            }
        }
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        // sun_path needs room for the terminating NUL, so a path exactly as long as the array is
        // rejected.
        if (logPath.size() >= sizeof(addr.sun_path)) KeeperFail(ready[1], "log path too long");
        memcpy(addr.sun_path, logPath.c_str(), logPath.size() + 1);
        if (bind(logFd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0)
            KeeperFail(ready[1], "bind /dev/log");
        // Opens the socket to every user, so that senders inside the appliance can write to it.
        chmod(logPath.c_str(), 0666);
        // The keeper's own root becomes the appliance root. This is what host() relies on when it
        // goes through /proc/<keeper>/root.
        if (chroot(rootDir_.c_str()) != 0 || chdir("/") != 0) KeeperFail(ready[1], "chroot");
        (void)!write(ready[1], "ok", 2);
        close(ready[1]);
        char c;
        // Bytes sent on the control pipe are ignored; only EOF, when controlFd_ closes, ends the
        // keeper.
        while (read(control[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    // The parent drops its copies of the ready pipe's write end and the control pipe's read end.
    // Otherwise the loop below would never see EOF, and the keeper would never see EOF either.
    readyWrite.reset();
    controlRead.reset();
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = read(readyRead.get(), buf, sizeof(buf))) > 0) {
        answer.append(buf, static_cast<size_t>(n));
    }
    // A keeper that died without writing leaves answer empty, which also throws. The constructor
    // then calls tearDown, which reaps the keeper.
    if (answer != "ok") {
        throw std::runtime_error("appliance set-up failed: " + answer);
    }
    // The reader starts only after set-up has succeeded.
    reader_ = std::thread([this] { syslogReader(); });
}

Appliance::~Appliance() {
    tearDown();
}

// Daemons run inside the namespace and are stopped first. The reader is joined before logFd_
// closes, because it polls that descriptor.
void Appliance::tearDown() {
    // Newest first; SIGTERM to all before waiting, so they shut down side by side.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        kill(*it, SIGTERM);
    }
    // stopDaemon erases each pid it is given, which is what lets this loop end; it works from the
    // back, newest first.
    while (!daemons_.empty()) {
        stopDaemon(daemons_.back());
    }
    // The reader sees stop_ within one 50 ms poll timeout.
    stop_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
    if (controlFd_ >= 0) {
        close(controlFd_);
        controlFd_ = -1;
    }
    if (keeper_ > 0) {
        // Blocks until the keeper has read EOF on the control pipe and exited.
        waitpid(keeper_, nullptr, 0);
        keeper_ = -1;
    }
    // The namespace is gone with the keeper, and its mounts with it; loop devices are global.
    for (const auto &loop : loops_) {
        (void)Shell("losetup -d " + loop + " 2>/dev/null");
    }
    if (logFd_ >= 0) {
        close(logFd_);
        logFd_ = -1;
    }
    if (!hostTmp_.empty()) {
        // Succeeds only when the directory is empty on the host, which it is because the tmpfs was
        // mounted over it inside the namespace.
        rmdir(hostTmp_.c_str());
    }
}

// With keeper 4242, both "etc/x" and "/etc/x" give "/proc/4242/root/etc/x", and an empty path
// gives "/proc/4242/root/".
std::string Appliance::host(const std::string &path) const {
    return "/proc/" + std::to_string(keeper_) + "/root" +
           (path.empty() || path[0] != '/' ? "/" : "") + path;
}

void Appliance::writeFile(const std::string &path, const std::string &content, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(host(path)).parent_path());
    WriteFile(host(path), content, mode);
}

std::string Appliance::readFile(const std::string &path) const {
    return ReadFile(host(path));
}

bool Appliance::exists(const std::string &path) const {
    return Exists(host(path));
}

void Appliance::mkdir(const std::string &path, mode_t mode) {
    // Only the last directory gets mode; intermediate directories keep create_directories'
    // default, and chmod's result is not checked.
    std::filesystem::create_directories(host(path));
    chmod(host(path).c_str(), mode);
}

void Appliance::remove(const std::string &path) {
    std::error_code ec;
    // The error_code overload means a missing path or a failed removal does not throw.
    std::filesystem::remove_all(host(path), ec);
}

void Appliance::installBinary(const std::string &exe, const std::string &path) {
    // A name with no slash is taken from BinDir(), so "foo" becomes BinDir() + "/foo"; anything
    // with a slash is used as given.
    const std::string source = exe.find('/') == std::string::npos ? BinDir() + "/" + exe : exe;
    std::filesystem::create_directories(std::filesystem::path(host(path)).parent_path());
    std::filesystem::copy_file(source, host(path),
                               std::filesystem::copy_options::overwrite_existing);
    chmod(host(path).c_str(), 0755);
}

// Returns 0 in the child and the pid in the parent, as fork does. The namespace descriptor is
// opened before forking, and a child that cannot enter the namespace exits with 126.
pid_t Appliance::forkInNamespace(bool chrootToRoot) {
    const std::string nsPath = "/proc/" + std::to_string(keeper_) + "/ns/mnt";
    const int nsFd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) {
        throw std::runtime_error("cannot open the appliance's namespace");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (setns(nsFd, CLONE_NEWNS) != 0) _exit(126);
        // Entering a mount namespace puts the child's root at the namespace's own root, not the
        // keeper's chroot, so the appliance root must be chrooted into again.
        if (chrootToRoot && (chroot(rootDir_.c_str()) != 0 || chdir("/") != 0)) _exit(126);
        return 0;
    }
    close(nsFd);
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return pid;
}

RunResult Appliance::run(const std::vector<std::string> &argv, const std::string &cwd,
                         const std::map<std::string, std::string> &env,
                         const std::function<void(pid_t)> &started) {
    // The base environment is fixed; sanitizer options are passed through from the test process,
    // and env entries override both. The map keeps envp sorted by key.
    std::map<std::string, std::string> fullEnv = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                                  {"HOME", "/root"}};
    for (const char *pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *value = getenv(pass)) {
            fullEnv[pass] = value;
        }
    }
    for (const auto &[key, value] : env) {
        fullEnv[key] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto &[key, value] : fullEnv) {
        envStrings.push_back(key + "=" + value);
    }
    // The pointers point into argv's strings. execve takes cargv[0] as a path inside the root,
    // with no PATH search.
    std::vector<char *> cargv;
    for (const auto &arg : argv) {
        cargv.push_back(const_cast<char *>(arg.c_str()));
    }
    cargv.push_back(nullptr);
    std::vector<char *> cenv;
    for (auto &entry : envStrings) {
        cenv.push_back(entry.data());
    }
    cenv.push_back(nullptr);
    // memfds hold any amount of output without a reader while the child runs; both are read after
    // it has exited.
    const vlibc::Fd out(memfd_create("appliance-out", MFD_CLOEXEC));
    const vlibc::Fd err(memfd_create("appliance-err", MFD_CLOEXEC));
    if (!out || !err) {
        throw std::runtime_error("appliance: memfd_create failed");
    }
    const int outFd = out.get();
    const int errFd = err.get();

    const pid_t pid = forkInNamespace(true);
    if (pid == 0) {
        // A cwd that does not exist in the root exits with 126, the same code as a namespace
        // failure.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    // Called in the parent right after fork and before waiting, so a test can signal the running
    // child.
    if (started) {
        started(pid);
    }
    RunResult result;
    waitpid(pid, &result.status, 0);
    // A child killed by a signal gets exitCode -1, while status keeps the signal. An exit code of
    // 127 means execve failed.
    result.exitCode = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
    result.out = ReadAll(outFd);
    result.err = ReadAll(errFd);
    return result;
}

// The command is not chrooted, so it runs the host's /bin/sh with only PATH and ROOT set. The raw
// wait status is returned.
int Appliance::inNamespace(const std::string &command) {
    const std::string rootEnv = "ROOT=" + rootDir_;
    const pid_t pid = forkInNamespace(false);
    if (pid == 0) {
        char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                              const_cast<char *>(command.c_str()), nullptr};
        char *const envp[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                              const_cast<char *>(rootEnv.c_str()), nullptr};
        execve("/bin/sh", argv, envp);
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// With served "/srv/disk.img" and device "/dev/sda", this runs "touch $ROOT/dev/sda && mount
// --bind $ROOT/srv/disk.img $ROOT/dev/sda". A failure names only "disk.img".
void Appliance::bindServed(const std::string &served, const std::string &device) {
    const int status =
        inNamespace("touch $ROOT" + device + " && mount --bind $ROOT" + served + " $ROOT" + device);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("cannot bind " + served.substr(served.rfind('/') + 1) +
                                 " into the appliance");
    }
}

void Appliance::mustInNamespace(const std::string &command) {
    const int status = inNamespace(command);
    // ASSERT_TRUE returns from this function only; the failure is recorded, but the calling test
    // goes on.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed: " << command;
}

pid_t Appliance::startDaemon(const std::vector<std::string> &argv) {
    std::vector<char *> cargv;
    for (const auto &arg : argv) {
        cargv.push_back(const_cast<char *>(arg.c_str()));
    }
    cargv.push_back(nullptr);
    // The pid is taken before fork. If the test process has already died before prctl runs,
    // getppid no longer matches it and the child exits instead of starting an orphan.
    const pid_t parent = getpid();
    const pid_t pid = forkInNamespace(false);
    if (pid == 0) {
        // Should the test process die without its teardown, the daemon ends with it (a FUSE
        // daemon unmounts on SIGTERM); otherwise it would keep the namespace alive for good.
        (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        // execv uses the host path and passes the test process's environment to the daemon
        // unchanged.
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    daemons_.push_back(pid);
    return pid;
}

// Pids not started here are ignored. The pid is forgotten before any wait, so a daemon that has
// already ended is not signalled again.
void Appliance::stopDaemon(pid_t pid) {
    const auto it = std::find(daemons_.begin(), daemons_.end(), pid);
    if (it == daemons_.end()) {
        return;
    }
    daemons_.erase(it);
    // WNOHANG returns the pid once it has ended and -1 on error; either way there is nothing left
    // to signal.
    if (waitpid(pid, nullptr, WNOHANG) != 0) {
        return;  // already ended and reaped
    }
    kill(pid, SIGTERM);
    // A daemon that ignores SIGTERM gets SIGKILL after a short grace period.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void Appliance::trackLoopDevice(const std::string &device) {
    loops_.push_back(device);
}

// Drains the socket while no test is asking, so the queue of datagrams does not fill up between
// checks.
void Appliance::syslogReader() {
    while (!stop_) {
        struct pollfd pfd = {logFd_, POLLIN, 0};
        if (poll(&pfd, 1, 50) > 0) {
            (void)syslog();
        }
    }
}

// Both the reader thread and test threads call this, so the drain happens under the mutex. Each
// datagram is parsed as one line, a datagram longer than buf is cut short, and a copy of every
// line so far is returned.
std::vector<SyslogLine> Appliance::syslog() {
    std::lock_guard<std::mutex> lock(mutex_);
    char buf[65536];
    ssize_t n;
    while ((n = recv(logFd_, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
        lines_.push_back(ParseSyslogDatagram(std::string(buf, static_cast<size_t>(n))));
    }
    return lines_;
}

std::vector<std::string> Appliance::syslogMessages() {
    std::vector<std::string> messages;
    for (const auto &line : syslog()) {
        messages.push_back(line.message);
    }
    return messages;
}

// A from at or beyond the count gives an empty list. Taking syslogMessages().size() before an
// action and passing it here shows only the messages logged after it.
std::vector<std::string> Appliance::messagesAsN(size_t from) {
    const auto all = syslogMessages();
    std::vector<std::string> out;
    for (size_t i = from; i < all.size(); ++i) {
        out.push_back(LineNumbersAsN(all[i]));
    }
    return out;
}

bool Appliance::logged(const std::string &line, size_t from) {
    const auto all = messagesAsN(from);
    return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace testsupport
