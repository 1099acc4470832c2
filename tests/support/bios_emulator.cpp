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
        if (!WaitForPath(appliance_.host("/.bios/vexabios"))) {
            throw std::runtime_error("biosemu does not serve /.bios/vexabios");
        }
        appliance_.bindServed("/.bios/vexabios", "/dev/vexabios");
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
