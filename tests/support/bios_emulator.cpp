// The hardware-control device stand-in in an appliance: started, bound and stopped.
#include "bios_emulator.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

BiosEmulator::BiosEmulator(Appliance &appliance, Options options) : appliance_(appliance) {
    logPath_ = dir_.file("requests.log");
    WriteFile(logPath_, "");
    appliance_.mkdir("/.bios", 0755);
    std::vector<std::string> args = {BinDir() + "/biosemu", "-f", "--log", logPath_, "--clock",
                                     options.clock};
    for (const auto &fail : options.fails) {
        args.insert(args.end(), {"--fail", fail});
    }
    args.push_back(appliance_.rootDir() + "/.bios");
    pid_ = appliance_.startDaemon(args);
    try {
        const std::string served = appliance_.host("/.bios/vexabios");
        bool up = false;
        for (int i = 0; i < 500 && !up; ++i) {
            struct stat st;
            up = stat(served.c_str(), &st) == 0;
            if (!up) usleep(10000);
        }
        if (!up) {
            throw std::runtime_error("biosemu does not serve /.bios/vexabios");
        }
        const int status = appliance_.inNamespace(
            "touch $ROOT/dev/vexabios && mount --bind $ROOT/.bios/vexabios $ROOT/dev/vexabios");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("cannot bind vexabios into the appliance");
        }
    } catch (...) {
        appliance_.stopDaemon(pid_);
        throw;
    }
}

BiosEmulator::~BiosEmulator() {
    // The bind goes first: a later emulator in the same appliance binds the device afresh.
    (void)appliance_.inNamespace("umount -l $ROOT/dev/vexabios 2>/dev/null");
    // The appliance ends and forgets the daemon, so its own teardown never signals it again.
    appliance_.stopDaemon(pid_);
}

std::vector<std::string> BiosEmulator::log() const {
    return Lines(ReadFile(logPath_));
}

void BiosEmulator::clearLog() {
    (void)truncate(logPath_.c_str(), 0);
}

}  // namespace testsupport
