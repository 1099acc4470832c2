// The updater's shell routines in the simulated appliance: commands, root mount and unmount.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;

// Drives the updater's shell routines through a driver binary inside a simulated appliance and
// checks three of them: running a command, mounting a root partition at /tmpRoot, and unmounting.
// Each test calls the driver through call, which returns the routine's result as one line of
// standard output. It reads the appliance log through messages and the kernel mount table through
// mountsAt. Several tests feed paths containing a blank, semicolons and quotes, to check that such
// a path reaches mount or umount as a single argument and runs nothing else.
constexpr char kDriver[] = "/drivers/shell-routines";

class ShellRoutines : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        disks_ = std::make_unique<ApplianceDisks>(*appliance_);
        appliance_->installBinary("shell-routines", kDriver);
    }

    // argv[0] is the driver, followed by the routine name and its arguments. Only standard output
    // is returned, so the driver's exit status and standard error are not checked here.
    std::string call(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {kDriver};
        argv.insert(argv.end(), args.begin(), args.end());
        return appliance_->run(argv).out;
    }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    // Mount table entries at a mount point, as "device" strings, in order.
    std::vector<std::string> mountsAt(const std::string &mountPoint) {
        std::vector<std::string> devices;
        const auto result = appliance_->run({"/bin/sh", "-c", "cat /proc/mounts"});
        for (const auto &line : testsupport::Lines(result.out)) {
            // A /proc/mounts line reads "device mountpoint type options ...". The text before the
            // first blank is the device, and the text between the first and second blanks is the
            // mount point. The table writes that mount point with blanks escaped, so callers pass
            // paths through MountTableForm.
            const size_t space = line.find(' ');
            const size_t space2 = line.find(' ', space + 1);
            if (line.substr(space + 1, space2 - space - 1) == mountPoint) {
                // Stacked mounts appear in mount order, so the topmost mount comes last.
                devices.push_back(line.substr(0, space));
            }
        }
        return devices;
    }

    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<ApplianceDisks> disks_;
};

TEST_F(ShellRoutines, ExecuteReducesTheOutcome) {
    struct Case {
        const char *command;
        const char *result;
        const char *message;  // nullptr: no log line
    };
    // result is the routine's printed outcome: 0 for exit status 0 and -1 for anything else. The
    // log line gives the raw status, or the signal number 9 when the shell is killed. The "-"
    // command yields -1 without any log line.
    const Case cases[] = {
        {"true", "0\n", nullptr},
        {"exit 3", "-1\n", "updater:N UPDTExecute(N): failed to execute cmd=[exit 3], ret = 3"},
        {"echo hi > /tmp/hi; exit 0", "0\n", nullptr},
        {"kill -9 $$", "-1\n",
         "updater:N UPDTExecute(N): failed to execute cmd=[kill -9 $$], ret = 9"},
        {"-", "-1\n", nullptr},
    };
    for (const auto &c : cases) {
        // Messages are counted before each call so that only lines added by this command are
        // compared. This relies on messagesAsN listing one entry per syslog message, in the same
        // order.
        const size_t before = appliance_->syslogMessages().size();
        EXPECT_EQ(c.result, call({"execute", c.command})) << c.command;
        const auto lines = messages();
        const std::vector<std::string> added(lines.begin() + static_cast<long>(before),
                                             lines.end());
        EXPECT_EQ(c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{},
                  added)
            << c.command;
    }
    // The redirection in the third case took effect, so the command ran through a shell.
    EXPECT_EQ("hi\n", appliance_->readFile("/tmp/hi"));
}

TEST_F(ShellRoutines, MountRootMountsOnceAndStacksOtherDevices) {
    disks_->addDisk("/dev/sda", 80000, {{1, 2048, 70000, "83"}});
    disks_->makeExt4("/dev/sda1", {{"/etc.defaults/VERSION", "buildnumber=\"1\"\n"}});
    // Removed first, so the test also covers the routine creating the mount point itself.
    appliance_->remove("/tmpRoot");  // made by the routine

    EXPECT_EQ("0\n", call({"mount-root", "/dev/sda1"}));
    EXPECT_EQ(std::vector<std::string>{"/dev/sda1"}, mountsAt("/tmpRoot"));
    EXPECT_EQ("buildnumber=\"1\"\n", appliance_->readFile("/tmpRoot/etc.defaults/VERSION"));
    EXPECT_EQ(std::vector<std::string>{}, messages());

    // Already mounted from that device: nothing more is mounted.
    EXPECT_EQ("0\n", call({"mount-root", "/dev/sda1"}));
    EXPECT_EQ(std::vector<std::string>{"/dev/sda1"}, mountsAt("/tmpRoot"));
    // The second call logs that it skipped the mount but still returns 0.
    EXPECT_EQ(std::vector<std::string>{"updater:N already mounted. dev=/dev/sda1, path=/tmpRoot"},
              messages());
}

TEST_F(ShellRoutines, MountRootMountsOverAnotherDevice) {
    disks_->addDisk("/dev/sda", 80000, {{1, 2048, 70000, "83"}});
    disks_->makeExt4("/dev/sda1", {});
    disks_->addTmpfsVolume("/tmpRoot", 64, false, "other");
    EXPECT_EQ("0\n", call({"mount-root", "/dev/sda1"}));
    // The routine mounts on top of the existing tmpfs instead of refusing; the table lists the
    // lower mount first.
    EXPECT_EQ((std::vector<std::string>{"other", "/dev/sda1"}), mountsAt("/tmpRoot"));
}

TEST_F(ShellRoutines, MountRootFailures) {
    // No such device: mount's own exit status.
    EXPECT_EQ("32\n", call({"mount-root", "/dev/sdz1"}));
    EXPECT_EQ(
        std::vector<std::string>{
            "updater:N mount root partition failed. devPath=/dev/sdz1, path=/tmpRoot"},
        messages());
    EXPECT_TRUE(mountsAt("/tmpRoot").empty());

    // The mount point cannot be made.
    appliance_->remove("/tmpRoot");
    // A regular file at /tmpRoot makes directory creation fail, and the routine then returns 1 and
    // logs the path.
    appliance_->writeFile("/tmpRoot", "a file\n");
    EXPECT_EQ("1\n", call({"mount-root", "/dev/sdz1"}));
    EXPECT_EQ("updater:N fail to make directory :/tmpRoot", messages().back());
}

// A path that, pasted into a command line as it is, ends the command at the blank and the ";"
// and runs "touch injected" in the working directory "/".
constexpr char kOddName[] = "x y;touch injected;'q'";

// A path as the mount table writes it: blanks as octal escapes.
std::string MountTableForm(std::string path) {
    // Each blank becomes the four characters \040. The next search starts at the inserted
    // backslash, which holds no blank, so nothing is replaced twice. Example: "x y;touch
    // injected;'q'" becomes "x\040y;touch\040injected;'q'".
    for (size_t at = path.find(' '); at != std::string::npos; at = path.find(' ', at)) {
        path.replace(at, 1, "\\040");
    }
    return path;
}

TEST_F(ShellRoutines, MountRootTakesADevicePathAsOneWord) {
    const std::string disk = std::string("/dev/") + kOddName;
    const std::string device = disk + "1";
    disks_->addDisk(disk, 80000, {{1, 2048, 70000, "83"}});
    disks_->makeExt4(device, {{"/etc.defaults/VERSION", "buildnumber=\"1\"\n"}});

    EXPECT_EQ("0\n", call({"mount-root", device}));
    // The table shows the full device name with its blanks escaped, so the whole name reached
    // mount as one argument.
    EXPECT_EQ(std::vector<std::string>{MountTableForm(device)}, mountsAt("/tmpRoot"));
    EXPECT_EQ("buildnumber=\"1\"\n", appliance_->readFile("/tmpRoot/etc.defaults/VERSION"));
    // The mount table's record of the device matches the path given.
    EXPECT_EQ("0\n", call({"mount-root", device}));
    EXPECT_EQ(std::vector<std::string>{MountTableForm(device)}, mountsAt("/tmpRoot"));
    EXPECT_EQ(
        std::vector<std::string>{"updater:N already mounted. dev=" + device + ", path=/tmpRoot"},
        messages());
    // The injected command would have created /injected in the working directory "/".
    EXPECT_FALSE(appliance_->exists("/injected"));
}

TEST_F(ShellRoutines, UmountTakesAPathAsOneWord) {
    const std::string mountPoint = std::string("/volume1/") + kOddName;
    // The third argument selects the unmount mode. Both modes are checked, each against a fresh
    // tmpfs made in its own round.
    for (const char *net : {"0", "1"}) {
        SCOPED_TRACE(net);
        disks_->addTmpfsVolume(mountPoint, 64, false, "odd");
        ASSERT_EQ(std::vector<std::string>{"odd"}, mountsAt(MountTableForm(mountPoint)));
        EXPECT_EQ("0\n", call({"umount", mountPoint, net}));
        EXPECT_TRUE(mountsAt(MountTableForm(mountPoint)).empty());
        EXPECT_FALSE(appliance_->exists("/injected"));
    }
}

TEST_F(ShellRoutines, UmountRecursiveOnTheRunningSystemForcedInNetworkInstall) {
    disks_->addTmpfsVolume("/tmpRoot", 64, false, "lower");
    disks_->addTmpfsVolume("/tmpRoot/sub", 64, false, "inner");
    // "-f" does not take the mount with a submount.
    EXPECT_NE("0\n", call({"umount", "/tmpRoot", "1"}));
    EXPECT_EQ(std::vector<std::string>{"lower"}, mountsAt("/tmpRoot"));
    // "-R" takes it with everything below it.
    EXPECT_EQ("0\n", call({"umount", "/tmpRoot", "0"}));
    EXPECT_TRUE(mountsAt("/tmpRoot").empty());
    EXPECT_TRUE(mountsAt("/tmpRoot/sub").empty());
    // "-f" alone takes a plain mount.
    disks_->addTmpfsVolume("/tmpRoot", 64, false, "again");
    EXPECT_EQ("0\n", call({"umount", "/tmpRoot", "1"}));
    EXPECT_TRUE(mountsAt("/tmpRoot").empty());
    // Nothing mounted: umount's own exit status comes back.
    const int recursive = appliance_->run({"/bin/umount", "-R", "/tmpRoot"}).exitCode;
    const int forced = appliance_->run({"/bin/umount", "-f", "/tmpRoot"}).exitCode;
    ASSERT_NE(0, recursive);
    ASSERT_NE(0, forced);
    // With "0" the routine's result matches umount -R, and with "1" it matches umount -f. These
    // failures add no log line.
    EXPECT_EQ(std::to_string(recursive) + "\n", call({"umount", "/tmpRoot", "0"}));
    EXPECT_EQ(std::to_string(forced) + "\n", call({"umount", "/tmpRoot", "1"}));
    EXPECT_EQ(std::vector<std::string>{}, messages());
}

}  // namespace
