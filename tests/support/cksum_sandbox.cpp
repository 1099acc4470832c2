// A private mount namespace with the checksum tool stand-in at its fixed path and a private /tmp.
#include "cksum_sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "vlibc.h"

namespace testsupport {
namespace {

void Check(bool ok, const std::string &what) {
    if (!ok) {
        throw std::runtime_error(what + ": " + strerror(errno));
    }
}

}  // namespace

ChildOutcome RunWithChecksumTool(const std::string &keepDir,
                                 const std::function<std::string()> &fn) {
    return RunInPrivateMounts([&]() -> std::string {
        if (keepDir.rfind("/tmp/", 0) != 0) {
            throw std::runtime_error(keepDir + " is not under /tmp");
        }
        const std::string tool = std::string(BUILD_BIN_DIR) + "/vexa-cksum";
        Check(mount(tool.c_str(), "/usr/bin/cksum", nullptr, MS_BIND, nullptr) == 0,
              "bind " + tool + " over /usr/bin/cksum");
        // Hold the kept directory open while a fresh tmpfs hides the host's /tmp, then bind it
        // back at the same path.
        const vlibc::Fd keep(open(keepDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        Check(static_cast<bool>(keep), "open " + keepDir);
        Check(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0, "mount tmpfs on /tmp");
        std::error_code ec;
        std::filesystem::create_directories(keepDir, ec);
        Check(!ec, "mkdir " + keepDir);
        const std::string source = "/proc/self/fd/" + std::to_string(keep.get());
        Check(mount(source.c_str(), keepDir.c_str(), nullptr, MS_BIND, nullptr) == 0,
              "bind " + keepDir + " back");
        return fn();
    });
}

}  // namespace testsupport
