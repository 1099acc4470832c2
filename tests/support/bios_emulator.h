// The hardware-control device stand-in in an appliance: "/dev/vexabios" served by biosemu.
#ifndef BIOS_EMULATOR_H
#define BIOS_EMULATOR_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "appliance.h"
#include "test_support.h"

namespace testsupport {

class BiosEmulator {
  public:
    struct Options {
        std::string clock = "0:0:0";     // second:minute:hour the clock read returns
        std::vector<std::string> fails;  // "command", "schedule", "clock": fail with EIO
    };

    // Serves the device at "/.bios/vexabios" in the appliance's root and binds it onto
    // "/dev/vexabios" there. Throws std::runtime_error when it does not come up. The appliance
    // must outlive this object.
    BiosEmulator(Appliance &appliance, Options options);
    ~BiosEmulator();
    BiosEmulator(const BiosEmulator &) = delete;
    BiosEmulator &operator=(const BiosEmulator &) = delete;

    // Requests received so far, one line each, in order.
    std::vector<std::string> log() const;
    void clearLog();

  private:
    Appliance &appliance_;
    TempDir dir_;  // request log
    std::string logPath_;
    pid_t pid_ = -1;
};

}  // namespace testsupport

#endif  // BIOS_EMULATOR_H
