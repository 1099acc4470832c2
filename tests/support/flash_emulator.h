// The flash emulator in tests: started on a mount directory, stopped and unmounted at scope exit.
#ifndef FLASH_EMULATOR_H
#define FLASH_EMULATOR_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "appliance.h"
#include "flash_image.h"
#include "test_support.h"

namespace testsupport {

// True when this process may mount FUSE file systems (root and /dev/fuse).
bool HaveFuse();

// Skips the current test without FUSE; under CI (CI=true) it fails instead.
#define REQUIRE_FUSE()                                                             \
    do {                                                                           \
        if (!::testsupport::HaveFuse()) {                                          \
            if (::testsupport::InCi()) {                                           \
                FAIL() << "this test needs root and /dev/fuse (flash emulator)";   \
            }                                                                      \
            GTEST_SKIP() << "this test needs root and /dev/fuse (flash emulator)"; \
        }                                                                          \
    } while (0)

// One partition file of the emulator: a window of `size` bytes from flash address `offset`.
struct EmulatedPartition {
    std::string file;  // name in the mount directory, e.g. "mtd1"
    uint32_t offset = 0;
    uint32_t size = 0;
};

class FlashEmulator {
  public:
    struct Options {
        std::string chipImage;   // host path of the chip image; empty: written from `layout`
        FlashLayout layout;      // used when chipImage is empty
        uint32_t eraseSize = 0;  // 0: layout.eraseSize
        // Empty: one file per partition of `layout`, "mtd0", "mtd1" ... in layout order.
        std::vector<EmulatedPartition> partitions;
        std::vector<std::string> faults;  // control commands given at start
    };

    // Serves the flash on a fresh temporary directory of the host and waits until it serves.
    // Throws std::runtime_error when it does not come up (nothing is left behind).
    explicit FlashEmulator(Options options);
    // Serves the flash inside the appliance: mounted at "/.flash" in its root, and each
    // partition file bind-mounted onto "/dev/<file>" there (so "mtd0" ... become "/dev/mtd0" ...).
    // The appliance must outlive this object.
    FlashEmulator(Appliance &appliance, Options options);
    ~FlashEmulator();
    FlashEmulator(const FlashEmulator &) = delete;
    FlashEmulator &operator=(const FlashEmulator &) = delete;

    // Host path of a partition file (inside the appliance: the path through its root).
    std::string device(const std::string &file) const { return mountDir_ + "/" + file; }
    const std::string &mountDir() const { return mountDir_; }
    // Host path of the chip image behind the emulator.
    const std::string &chipImage() const { return chipImage_; }
    // Sends one control command; false when the emulator refuses it.
    bool control(const std::string &command);
    // The request log so far, one request per line.
    std::vector<std::string> log() const;
    // Empties the request log.
    void clearLog();
    // Whether the daemon still runs.
    bool running();

  private:
    void Start(Appliance *appliance);
    void Stop();

    Options options_;
    TempDir dir_;  // chip image (when written here), log, daemon output, host mount directory
    std::string chipImage_;
    std::string mountDir_;
    std::string logPath_;
    pid_t pid_ = -1;
    Appliance *appliance_ = nullptr;  // the appliance that owns the daemon, if any
    bool hostMount_ = false;
};

}  // namespace testsupport

#endif  // FLASH_EMULATOR_H
