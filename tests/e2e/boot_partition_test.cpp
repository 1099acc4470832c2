// The boot and EFI partitions mounted under the boot lock in the simulated appliance, on real
// loop devices. This kernel has no vfat: the vfat attempt's failure is seen here, its order and
// flags in the device suite.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;

constexpr char kDriver[] = "/drivers/boot-mount";

class BootPartition : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        disks_ = std::make_unique<ApplianceDisks>(*appliance_);
        appliance_->installBinary("boot-mount", kDriver);
        for (const char *dev : {"/dev/vexaboot1", "/dev/vexaboot2"}) {
            const std::string loop = disks_->addBlockDevice(dev, 8 << 20);
            ASSERT_EQ(0, testsupport::Shell("mkfs.ext2 -q " + loop + " >/dev/null 2>&1")) << dev;
        }
        disks_->addBlockDevice("/dev/vexaboot3", 8 << 20);  // zeros: no file system
    }

    std::string steps(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {kDriver};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = appliance_->run(argv);
        EXPECT_EQ(0, result.exitCode) << result.err;
        return result.out;
    }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<ApplianceDisks> disks_;
};

TEST_F(BootPartition, DefaultDeviceMountsAsExt2AndHoldsTheLockUntilUnmounted) {
    EXPECT_EQ("mount 0\nsem 0\nfstype ext2\numount 0\nsem 1\nfstype none\n",
              steps({"mount", "-", "sem", "fstype", "/tmp/bootmnt", "umount", "sem", "fstype",
                     "/tmp/bootmnt"}));
    EXPECT_TRUE(messages().empty());
}

TEST_F(BootPartition, DeviceWithoutExt2TriesVfatAndReleasesTheLock) {
    EXPECT_EQ("mount -1\nsem 1\nfstype none\n",
              steps({"mount", "/dev/vexaboot3", "sem", "fstype", "/tmp/bootmnt"}));
    // ENODEV: this kernel has no vfat.
    EXPECT_EQ(std::vector<std::string>{"boot/boot_mount(N): failed to mount boot device "
                                       "/dev/vexaboot3 /tmp/bootmnt (errno:N)"},
              messages());
    // The first attempt's EINVAL is not what is reported: the vfat attempt's ENODEV is.
    const auto raw = appliance_->syslogMessages();
    ASSERT_EQ(1u, raw.size());
    EXPECT_TRUE(raw[0].ends_with("(errno:19)")) << raw[0];
}

TEST_F(BootPartition, MountOnABusyMountPointEndsSilently) {
    EXPECT_EQ(
        "mount 0\ndevice-mount -1\numount 0\nsem 1\n",
        steps({"mount", "-", "device-mount", "/dev/vexaboot2", "/tmp/bootmnt", "umount", "sem"}));
    EXPECT_TRUE(messages().empty());
}

TEST_F(BootPartition, EfiPartitionMountsAtBootEfi) {
    EXPECT_EQ("efi-mount 0\nsem 0\nfstype ext2\nefi-umount 0\nsem 1\nfstype none\n",
              steps({"efi-mount", "sem", "fstype", "/boot/efi", "efi-umount", "sem", "fstype",
                     "/boot/efi"}));
}

TEST_F(BootPartition, UnmountWithoutAMountReleasesNothing) {
    // No take came before: the lock's set is not even made, let alone counted up.
    EXPECT_EQ("umount 0\nsem -1\nefi-umount 0\nsem -1\n",
              steps({"umount", "sem", "efi-umount", "sem"}));
}

TEST_F(BootPartition, MountPointNamedLikeAnOptionIsMade) {
    // A relative mount point, from the working directory "/", that begins with "-".
    EXPECT_EQ("device-mount 0\nfstype ext2\n",
              steps({"device-mount", "/dev/vexaboot1", "-mnt", "fstype", "/-mnt"}));
    EXPECT_TRUE(messages().empty());
}

TEST_F(BootPartition, DevicePathIsPassedOnWhole) {
    // 4096 characters, too long for a path; its first 4095 name "/dev/vexaboot1".
    const std::string dev = testsupport::PaddedPath("/dev//", "vexaboot10", 4096);
    ASSERT_EQ(4096u, dev.size());
    EXPECT_EQ("mount -1\nsem 1\nfstype none\n",
              steps({"mount", dev, "sem", "fstype", "/tmp/bootmnt"}));
    const auto raw = appliance_->syslogMessages();
    ASSERT_EQ(1u, raw.size());
    EXPECT_EQ(0u, raw[0].find("boot/boot_mount(")) << raw[0];
    EXPECT_NE(std::string::npos, raw[0].find("): failed to mount boot device /dev//./")) << raw[0];
}

}  // namespace
