// The flash emulator in tests: started on a mount directory, stopped and unmounted at scope exit.
#include "flash_emulator.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

// True when the process has ended and is reaped, now or before.
bool Reaped(pid_t pid) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
}

// Waits up to `tries` x 10 ms for the process to end; true when it was reaped.
bool Reap(pid_t pid, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (Reaped(pid)) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

}  // namespace

bool HaveFuse() {
    return geteuid() == 0 && access("/dev/fuse", R_OK | W_OK) == 0;
}

FlashEmulator::FlashEmulator(Options options) : options_(std::move(options)) {
    mountDir_ = dir_.file("mnt");
    hostMount_ = true;
    if (mkdir(mountDir_.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot create " + mountDir_);
    }
    Start(nullptr);
}

FlashEmulator::FlashEmulator(Appliance &appliance, Options options) : options_(std::move(options)) {
    appliance.mkdir("/.flash", 0755);
    mountDir_ = appliance.host("/.flash");
    Start(&appliance);
}

FlashEmulator::~FlashEmulator() {
    Stop();
}

void FlashEmulator::Start(Appliance *appliance) {
    chipImage_ = options_.chipImage;
    if (chipImage_.empty()) {
        chipImage_ = dir_.file("chip.img");
        WriteChipImage(chipImage_, options_.layout);
    }
    if (options_.partitions.empty()) {
        for (size_t i = 0; i < options_.layout.parts.size(); ++i) {
            const auto &part = options_.layout.parts[i];
            options_.partitions.push_back({"mtd" + std::to_string(i), part.offset, part.size});
        }
    }
    const uint32_t eraseSize =
        options_.eraseSize != 0 ? options_.eraseSize : options_.layout.eraseSize;
    logPath_ = dir_.file("requests.log");
    const std::string outPath = dir_.file("flashemu.out");

    std::vector<std::string> args = {BinDir() + "/flashemu", "-f",           "--chip", chipImage_,
                                     "--erase-size",         Hex(eraseSize), "--log",  logPath_};
    for (const auto &part : options_.partitions) {
        args.insert(args.end(),
                    {"--part", part.file + ":" + Hex(part.offset) + ":" + Hex(part.size)});
    }
    for (const auto &fault : options_.faults) {
        args.insert(args.end(), {"--fault", fault});
    }
    // Inside the appliance the daemon runs in its namespace, where the mount directory is the
    // root's own path.
    args.push_back(appliance != nullptr ? appliance->rootDir() + "/.flash" : mountDir_);

    try {
        if (appliance != nullptr) {
            appliance_ = appliance;
            pid_ = appliance->startDaemon(args);
        } else {
            std::vector<char *> argv;
            for (auto &arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            pid_ = fork();
            if (pid_ < 0) {
                throw std::runtime_error("fork failed");
            }
            if (pid_ == 0) {
                // Should the test process die, the daemon unmounts and ends with it.
                (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
                const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (out >= 0) {
                    dup2(out, 1);
                    dup2(out, 2);
                }
                execv(argv[0], argv.data());
                _exit(127);
            }
        }
        // Serving: the control file appears in the mount directory.
        bool ended = false;
        if (!WaitForPath(mountDir_ + "/control", [&] { return ended = Reaped(pid_); })) {
            if (ended) {
                pid_ = -1;
                throw std::runtime_error("flash emulator ended at start: " + ReadFile(outPath));
            }
            throw std::runtime_error("flash emulator does not serve " + mountDir_);
        }
        if (appliance != nullptr) {
            for (const auto &part : options_.partitions) {
                appliance->bindServed("/.flash/" + part.file, "/dev/" + part.file);
            }
        }
    } catch (...) {
        Stop();
        throw;
    }
}

void FlashEmulator::Stop() {
    if (pid_ > 0 && appliance_ != nullptr) {
        // The appliance started the daemon: it ends and forgets it, so its own teardown never
        // signals a process id that may have been reused meanwhile.
        appliance_->stopDaemon(pid_);
        pid_ = -1;
    }
    if (pid_ > 0) {
        // SIGTERM lets the daemon unmount itself; one that hangs is killed.
        const pid_t alive = waitpid(pid_, nullptr, WNOHANG);
        if (alive == 0) {
            kill(pid_, SIGTERM);
            if (!Reap(pid_, 300)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        pid_ = -1;
    }
    if (hostMount_) {
        // A daemon that died without unmounting leaves a dead mount behind.
        struct stat mnt;
        struct stat parent;
        if (stat(dir_.path().c_str(), &parent) == 0 &&
            (stat(mountDir_.c_str(), &mnt) != 0 || mnt.st_dev != parent.st_dev)) {
            (void)umount2(mountDir_.c_str(), MNT_DETACH);
        }
    }
}

bool FlashEmulator::control(const std::string &command) {
    const std::string line = command + "\n";
    const int fd = open((mountDir_ + "/control").c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok;
}

std::vector<std::string> FlashEmulator::log() const {
    return Lines(ReadFile(logPath_));
}

void FlashEmulator::clearLog() {
    (void)truncate(logPath_.c_str(), 0);
}

bool FlashEmulator::running() {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

}  // namespace testsupport
