// Boot files of eMMC models in the simulated appliance: the eMMC step of the flash phase with its
// backup, install, verification and restore on a real ext2 boot partition, and the recover-patch
// check of the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"
#include "boot_partition.h"
#include "flash_emulator.h"
#include "progress_recorder.h"
#include "test_support.h"
#include "update_dir.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;
using testsupport::BootFile;
using testsupport::BootFiles;
using testsupport::BootListEntry;
using testsupport::BootListText;
using testsupport::ImageBytes;

constexpr char kDriver[] = "/drivers/emmc-boot";
constexpr char kUpdateDir[] = "/volume1/upd@te";
constexpr char kBackupDir[] = "/volume1/vexab@ckup";

class EmmcBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        disks_ = std::make_unique<ApplianceDisks>(*appliance_);
        appliance_->installBinary("emmc-boot", kDriver);
        appliance_->writeFile("/etc.defaults/VERSION",
                              testsupport::KeyValueText({{"majorversion", "6"},
                                                         {"minorversion", "0"},
                                                         {"buildphase", "1"},
                                                         {"buildnumber", "7300"},
                                                         {"productversion", "6.0"}}));
        appliance_->writeFile(
            "/etc.defaults/vexainfo.conf",
            testsupport::KeyValueText({{"unique", "vexa_board_d1"}, {"support_emmc_boot", "yes"}}));
        appliance_->writeFile(std::string(kUpdateDir) + "/VERSION",
                              testsupport::KeyValueText({{"unique", "vexa_board_d1"},
                                                         {"majorversion", "6"},
                                                         {"minorversion", "0"},
                                                         {"buildphase", "2"},
                                                         {"buildnumber", "7400"},
                                                         {"productversion", "6.0"},
                                                         {"extractsize", "1000"},
                                                         {"packageextractsize", "1000"},
                                                         {"indexdbextractsize", "10"},
                                                         {"vexahdpackimgextractsize", "20"}}));
        old_ = {{"zImage", {ImageBytes(40000, 1), 0644}},
                {"rd.gz", {ImageBytes(30000, 2), 0600}},
                {"vendor", {ImageBytes(700, 3), 0640}}};
        old_["checksum.vexa"] = {BootListText(old_), 0644};
        images_ = {{"zImage", ImageBytes(45000, 11)},
                   {"rd.bin", ImageBytes(33000, 12)},
                   {"vendor", ImageBytes(800, 13)}};
    }

    // The update directory: the images, and the list lines of the parts listed (by the name the
    // image has in the boot partition), followed by a line the boot files never take.
    void writeUpdate(const std::vector<std::string> &listed = {"zImage", "rd.gz", "vendor"}) {
        for (const auto &[name, content] : images_) {
            appliance_->writeFile(std::string(kUpdateDir) + "/" + name, content);
        }
        std::string list;
        for (const std::string &part : listed) {
            list += entry(part).Line();
        }
        list += BootListEntry("hda1.tgz", "archive").Line();
        appliance_->writeFile(std::string(kUpdateDir) + "/checksum.vexa", list);
    }

    // The update's list line for a part, made from the image that the part is installed from
    // (once per content: the sample's offset is drawn at random).
    testsupport::ChecksumEntry entry(const std::string &part) {
        const std::string &content = images_.at(part == "rd.gz" ? "rd.bin" : part);
        const auto key = std::make_pair(part, content);
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            it = entries_.emplace(key, BootListEntry(part, content)).first;
        }
        return it->second;
    }

    // The boot partition as a successful install leaves it: the new images under the old files'
    // modes and the update's lines of the installed parts, in table order.
    BootFiles installed(const std::vector<std::string> &parts = {"zImage", "rd.gz", "vendor"}) {
        BootFiles expected = old_;
        std::string list;
        for (const std::string &part : parts) {
            expected[part].content = images_.at(part == "rd.gz" ? "rd.bin" : part);
            list += entry(part).Line();
        }
        expected["checksum.vexa"].content = list;
        return expected;
    }

    // Runs the driver from the update directory; its output lines.
    std::vector<std::string> driver(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {kDriver};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = appliance_->run(argv, kUpdateDir);
        EXPECT_EQ(0, result.exitCode) << result.err;
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < result.out.size()) {
            const size_t end = result.out.find('\n', pos);
            lines.push_back(result.out.substr(pos, end - pos));
            pos = end == std::string::npos ? result.out.size() : end + 1;
        }
        return lines;
    }

    std::string step(const std::string &small = "0", const std::string &group = "0",
                     const std::string &volume = "/volume1") {
        const auto out = driver({"step", small, group, volume});
        return out.empty() ? "" : out[0];
    }

    BootFiles bootFiles() { return testsupport::ReadBootPartition(*appliance_, *disks_); }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    bool logged(const std::string &line) { return appliance_->logged(line); }

    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<ApplianceDisks> disks_;
    BootFiles old_;
    std::map<std::string, std::string> images_;
    std::map<std::pair<std::string, std::string>, testsupport::ChecksumEntry> entries_;
};

TEST_F(EmmcBoot, InstallsTheImagesUnderTheirBootNamesWithTheUpdatesLines) {
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate();
    // A list that an earlier run left half-made does not reach the partition.
    appliance_->writeFile("/tmp/checksum.vexa.tmp", old_["checksum.vexa"].content);
    testsupport::ProgressRecorder progress(*appliance_);

    EXPECT_EQ("0", step());

    EXPECT_EQ((std::vector<std::string>{"P:10", "P:20", "P:30", "P:40", "P:50"}),
              progress.records());
    // The ramdisk is "rd.gz" with the new bytes; no "rd.bin" is left in the partition.
    EXPECT_EQ(installed(), bootFiles());
    EXPECT_FALSE(disks_->isMounted("/tmp/bootmnt"));
    // The backup holds the earlier files and their list.
    for (const char *name : {"zImage", "rd.gz", "vendor", "checksum.vexa"}) {
        EXPECT_EQ(old_[name].content, appliance_->readFile(std::string(kBackupDir) + "/" + name))
            << name;
    }
    EXPECT_EQ((std::vector<std::string>{
                  "updater:N checksum generated by [/bin/grep -i zImage checksum.vexa >> "
                  "/tmp/checksum.vexa.tmp]",
                  "updater:N file [zImage] is being copied to [/tmp/bootmnt]",
                  "updater:N file [/tmp/bootmnt/zImage] process done.",
                  "updater:N checksum generated by [/bin/grep -i rd.gz checksum.vexa >> "
                  "/tmp/checksum.vexa.tmp]",
                  "updater:N file [rd.bin] is being copied to [/tmp/bootmnt]",
                  "updater:N file [/tmp/bootmnt/rd.bin] process done.",
                  "updater:N checksum generated by [/bin/grep -i vendor checksum.vexa >> "
                  "/tmp/checksum.vexa.tmp]",
                  "updater:N file [vendor] is being copied to [/tmp/bootmnt]",
                  "updater:N file [/tmp/bootmnt/vendor] process done.",
                  "updater:N checksum file updated by [/bin/cp -f /tmp/checksum.vexa.tmp "
                  "/tmp/bootmnt/checksum.vexa]",
              }),
              messages());
}

TEST_F(EmmcBoot, UpdateWithoutVendorLeavesTheOldVendorAndDropsItsLine) {
    testsupport::AddBootPartition(*disks_, old_);
    images_.erase("vendor");
    writeUpdate({"zImage", "rd.gz"});
    EXPECT_EQ("0", step());
    EXPECT_EQ(installed({"zImage", "rd.gz"}), bootFiles());
    // The vendor file was not backed up either: the update does not touch it.
    EXPECT_TRUE(appliance_->exists(std::string(kBackupDir) + "/zImage"));
    EXPECT_FALSE(appliance_->exists(std::string(kBackupDir) + "/vendor"));
}

// Each failure of the step: its error number, its messages, and the boot partition exactly as it
// was before the run (every file's bytes and mode, and the list).
TEST_F(EmmcBoot, EachFailureLeavesTheBootPartitionAsItWas) {
    struct Case {
        const char *name;
        std::function<void()> arrange;  // runs after the update is written
        const char *result;
        std::vector<std::string> progress;
        std::vector<std::string> lines;  // logged, in this order among the run's messages
        bool restored;                   // the restore ran
    };
    const std::vector<std::string> toInstall = {"P:10", "P:20", "P:30"};
    const std::string updateDir = kUpdateDir;
    const Case cases[] = {
        {"no ramdisk in the update",
         [&] { appliance_->remove(updateDir + "/rd.bin"); },
         "19",
         {"P:10"},
         {"updater:N Lake of rd.bin for upgrade", "updater:N Fail to initialize patch info"},
         false},
        {"backup directory cannot be made",
         [&] { appliance_->writeFile(kBackupDir, "a file\n"); },
         "15",
         {"P:10", "P:20"},
         {"updater:N fail to create vexab@ckup.", "updater:N failed to backup images"},
         false},
        {"no list line for the kernel",
         [&] {
             writeUpdate({"rd.gz", "vendor"});
         },
         "16",
         toInstall,
         {"updater:N Fail to get checksum. [/bin/grep -i zImage checksum.vexa >> "
          "/tmp/checksum.vexa.tmp]",
          "updater:N failed to install images", "updater:N Restoring [zImage]"},
         true},
        {"no list line for the vendor file, after two images went in",
         [&] {
             writeUpdate({"zImage", "rd.gz"});
         },
         "16",
         toInstall,
         {"updater:N file [/tmp/bootmnt/rd.bin] process done.",
          "updater:N Fail to get checksum. [/bin/grep -i vendor checksum.vexa >> "
          "/tmp/checksum.vexa.tmp]",
          "updater:N failed to install images",
          "updater:N Copying file [/volume1/vexab@ckup/zImage] as [/tmp/bootmnt/zImage], "
          "result[0]",
          "updater:N Copying file [/volume1/vexab@ckup/checksum.vexa] as "
          "[/tmp/bootmnt/checksum.vexa], result[0]"},
         true},
        {"update's version record unreadable",
         [&] { appliance_->remove(updateDir + "/VERSION"); },
         "16",
         toInstall,
         {"updater:N Failed to get patch (/volume1/upd@te) info",
          "updater:N failed to install images"},
         true},
        {"installed vendor file does not verify",
         [&] {
             std::string list;
             for (const char *part : {"zImage", "rd.gz", "vendor"}) {
                 auto e = entry(part);
                 if (std::string(part) == "vendor") {
                     e.sum += 1;
                 }
                 list += e.Line();
             }
             appliance_->writeFile(updateDir + "/checksum.vexa", list);
         },
         "21",
         {"P:10", "P:20", "P:30", "P:40"},
         {"VEXABootVerifyPatch(N): fail to copy checksum file.",
          "updater:N failed to verify images", "updater:N Restoring [vendor]"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh appliance per case; the previous one goes first.
        disks_.reset();
        appliance_.reset();
        SetUp();
        testsupport::AddBootPartition(*disks_, old_);
        writeUpdate();
        c.arrange();
        testsupport::ProgressRecorder progress(*appliance_);

        EXPECT_EQ(c.result, step());

        EXPECT_EQ(c.progress, progress.records());
        EXPECT_EQ(old_, bootFiles());
        EXPECT_FALSE(disks_->isMounted("/tmp/bootmnt"));
        const auto all = messages();
        auto at = all.begin();
        for (const std::string &line : c.lines) {
            at = std::find(at, all.end(), line);
            EXPECT_NE(all.end(), at) << "not logged in order: " << line;
        }
        EXPECT_EQ(c.restored, logged("updater:N Restoring [rd.gz]"));
    }
}

TEST_F(EmmcBoot, BootPartitionFillingUpFailsWith16AndKeepsTheEarlierFiles) {
    // About 1 MB of partition: the earlier files fit, the new kernel does not.
    testsupport::AddBootPartition(*disks_, old_, 2048);
    images_["zImage"] = ImageBytes(3 * 1024 * 1024, 21);
    writeUpdate();
    EXPECT_EQ("16", step());
    EXPECT_TRUE(logged("updater:N fail to install patch."));
    EXPECT_EQ(old_, bootFiles());
}

TEST_F(EmmcBoot, RestoreIntoANearlyFullPartitionSwappingSizesBringsBackTheEarlierFiles) {
    // About 1 MB of partition, most of it taken. The new kernel is smaller than the old one and
    // the new ramdisk larger, by more than the room left: the old kernel does not fit beside the
    // new ramdisk, while each set fits on its own.
    old_["zImage"].content = ImageBytes(560000, 1);
    old_["rd.gz"].content = ImageBytes(300000, 2);
    old_["checksum.vexa"].content = BootListText(
        {{"zImage", old_["zImage"]}, {"rd.gz", old_["rd.gz"]}, {"vendor", old_["vendor"]}});
    testsupport::AddBootPartition(*disks_, old_, 2048);
    images_["zImage"] = ImageBytes(300000, 11);
    images_["rd.bin"] = ImageBytes(560000, 12);
    writeUpdate({"zImage", "rd.gz"});  // fails at the vendor file, after both images went in

    EXPECT_EQ("16", step());

    EXPECT_TRUE(logged("updater:N file [/tmp/bootmnt/rd.bin] process done."));
    EXPECT_EQ(old_, bootFiles());
}

TEST_F(EmmcBoot, RestoreIntoANearlyFullPartitionMakesRoomOfANewFileFirst) {
    // The partition had no vendor file; the update brings a large one after a smaller ramdisk.
    // The earlier ramdisk only fits back once the new vendor file has given back its room.
    old_.erase("vendor");
    old_["rd.gz"].content = ImageBytes(560000, 2);
    old_["checksum.vexa"].content =
        BootListText({{"zImage", old_["zImage"]}, {"rd.gz", old_["rd.gz"]}});
    testsupport::AddBootPartition(*disks_, old_, 2048);
    images_["rd.bin"] = ImageBytes(100000, 12);
    images_["vendor"] = ImageBytes(450000, 13);
    std::string list;
    for (const char *part : {"zImage", "rd.gz", "vendor"}) {
        auto e = entry(part);
        if (std::string(part) == "vendor") {
            e.sum += 1;  // the installed vendor file does not verify
        }
        list += e.Line();
    }
    writeUpdate();
    appliance_->writeFile(std::string(kUpdateDir) + "/checksum.vexa", list);

    EXPECT_EQ("21", step());

    EXPECT_EQ(old_, bootFiles());
}

TEST_F(EmmcBoot, PartitionWithoutKernelKeepsRamdiskAndVendorThroughAFailedInstall) {
    old_.erase("zImage");
    old_["checksum.vexa"].content =
        BootListText({{"rd.gz", old_["rd.gz"]}, {"vendor", old_["vendor"]}});
    testsupport::AddBootPartition(*disks_, old_);
    // An earlier run's copies in the backup directory are not this partition's files.
    appliance_->writeFile(std::string(kBackupDir) + "/zImage", "stale kernel\n");
    appliance_->writeFile(std::string(kBackupDir) + "/rd.gz", "stale ramdisk\n");
    // The vendor file has no line: the install fails after the kernel and the ramdisk went in.
    writeUpdate({"zImage", "rd.gz"});

    EXPECT_EQ("16", step());

    EXPECT_EQ(old_, bootFiles());
    const auto all = messages();
    for (const char *line : {
             "updater:N fail to backup images. cp -f -- /tmp/bootmnt/zImage '/volume1/vexab@ckup'",
             "updater:N file [/tmp/bootmnt/rd.bin] process done.",
             "updater:N Removing file [/tmp/bootmnt/zImage], result[0]",
             "updater:N Copying file [/volume1/vexab@ckup/rd.gz] as [/tmp/bootmnt/rd.gz], "
             "result[0]",
         }) {
        EXPECT_NE(all.end(), std::find(all.begin(), all.end(), line)) << line;
    }
    EXPECT_FALSE(logged("updater:N Restore [zImage] fail, remove it from vexaboot"));
}

TEST_F(EmmcBoot, RollbackTailRestoresAfterASuccessfulStep) {
    testsupport::AddBootPartition(*disks_, old_);
    images_.erase("vendor");
    writeUpdate({"zImage", "rd.gz"});
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), driver({"rollback", "0", "0", "/volume1"}));
    // The list too is back: it had lost the vendor file's line.
    EXPECT_EQ(old_, bootFiles());
    EXPECT_FALSE(disks_->isMounted("/tmp/bootmnt"));
    EXPECT_TRUE(logged("updater:N Skip restoring [vendor]"));
}

TEST_F(EmmcBoot, FileThatCouldNotBeSavedIsNeverRemoved) {
    testsupport::AddBootPartition(*disks_, old_);
    // A volume with room for the kernel's copy but not for the ramdisk's.
    disks_->addTmpfsVolume("/small", 48);
    writeUpdate({"zImage", "rd.gz"});  // fails at the vendor file, after the ramdisk went in
    EXPECT_EQ("16", step("0", "0", "/small"));
    const BootFiles now = bootFiles();
    EXPECT_EQ(old_.at("zImage"), now.at("zImage"));
    EXPECT_EQ(old_.at("checksum.vexa"), now.at("checksum.vexa"));
    // The ramdisk has no copy to come back from, but it is not taken away either.
    EXPECT_EQ(images_.at("rd.bin"), now.at("rd.gz").content);
    EXPECT_TRUE(
        logged("updater:N fail to backup images. cp -f -- /tmp/bootmnt/rd.gz '/small/vexab@ckup'"));
    EXPECT_TRUE(logged("updater:N Restore [rd.gz] fail, remove it from vexaboot"));
    EXPECT_FALSE(logged("updater:N Removing file [/tmp/bootmnt/rd.gz], result[0]"));
}

TEST_F(EmmcBoot, GroupUpdateMakesNoBackupAndRestoresNothing) {
    testsupport::AddBootPartition(*disks_, old_);
    std::string list;
    for (const char *part : {"zImage", "rd.gz", "vendor"}) {
        auto e = entry(part);
        e.crc = e.crc == "1" ? "2" : "1";  // every line's checksum wrong: the verification fails
        list += e.Line();
    }
    writeUpdate();
    appliance_->writeFile(std::string(kUpdateDir) + "/checksum.vexa", list);

    EXPECT_EQ("21", step("0", "1", "/tmp"));

    BootFiles expected = installed();
    expected["checksum.vexa"].content = list;
    EXPECT_EQ(expected, bootFiles());
    EXPECT_FALSE(appliance_->exists("/tmp/vexab@ckup"));
    EXPECT_FALSE(logged("updater:N Restoring [zImage]"));
}

TEST_F(EmmcBoot, SmallUpdateKeepsTheOldList) {
    // The partition's list already describes the new images: -r copies them and verifies.
    writeUpdate();
    old_["checksum.vexa"].content =
        entry("zImage").Line() + entry("rd.gz").Line() + entry("vendor").Line();
    testsupport::AddBootPartition(*disks_, old_);
    EXPECT_EQ("0", step("1"));
    BootFiles expected = installed();
    expected["checksum.vexa"] = old_["checksum.vexa"];
    EXPECT_EQ(expected, bootFiles());
    EXPECT_FALSE(
        logged("updater:N checksum generated by [/bin/grep -i zImage checksum.vexa >> "
               "/tmp/checksum.vexa.tmp]"));
}

TEST_F(EmmcBoot, SmallUpdateAgainstAnOldListThatDoesNotFitIsRestored) {
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate();
    EXPECT_EQ("21", step("1"));
    EXPECT_EQ(old_, bootFiles());
}

TEST_F(EmmcBoot, AlreadyMountedBootPartitionIsNotMountedTwice) {
    testsupport::AddBootPartition(*disks_, old_);
    disks_->mount("/dev/sda4", "/tmp/bootmnt");
    writeUpdate();
    EXPECT_EQ("0", step());
    EXPECT_TRUE(logged("updater:N root [/dev/sda4] is already mounted on [/tmp/bootmnt]"));
    EXPECT_FALSE(disks_->isMounted("/tmp/bootmnt"));
    EXPECT_EQ(installed(), bootFiles());
}

TEST_F(EmmcBoot, BootPartitionMountedOverAnotherFileSystem) {
    testsupport::AddBootPartition(*disks_, old_);
    disks_->addTmpfsVolume("/tmp/bootmnt", 64, false, "other");
    writeUpdate();
    EXPECT_EQ("0", step());
    EXPECT_FALSE(logged("updater:N root [/dev/sda4] is already mounted on [/tmp/bootmnt]"));
    EXPECT_EQ(installed(), bootFiles());
    // What was mounted there before is still there, untouched.
    EXPECT_FALSE(appliance_->exists("/tmp/bootmnt/zImage"));
}

TEST_F(EmmcBoot, WithoutABootPartitionTheStepWorksOnThePlainDirectory) {
    writeUpdate();
    EXPECT_EQ("0", step());
    EXPECT_TRUE(logged("updater:N Fail to mount volume [/dev/sda4] on [/tmp/bootmnt]"));
    EXPECT_EQ(images_["rd.bin"], appliance_->readFile("/tmp/bootmnt/rd.gz"));
}

TEST_F(EmmcBoot, VolumePathReachesTheShellAsOneOperand) {
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate({"zImage", "rd.gz"});  // fails at the vendor file: backup and restore both run
    // Shell characters, and a relative volume (from the update directory) that begins with "-".
    const std::pair<std::string, std::string> volumes[] = {
        {"/vol 'a' $(touch /tmp/ran)", "/vol 'a' $(touch /tmp/ran)"},
        {"-vol", std::string(kUpdateDir) + "/-vol"},
    };
    for (const auto &[volume, where] : volumes) {
        SCOPED_TRACE(volume);
        EXPECT_EQ("16", step("0", "0", volume));
        EXPECT_EQ(old_, bootFiles());
        EXPECT_EQ(old_["rd.gz"].content, appliance_->readFile(where + "/vexab@ckup/rd.gz"));
    }
    EXPECT_FALSE(appliance_->exists("/tmp/ran"));
}

TEST_F(EmmcBoot, MountPointThatCannotBeMadeIsOnlyLogged) {
    appliance_->writeFile("/tmp/bootmnt", "a file\n");
    images_.erase("vendor");
    writeUpdate({"zImage", "rd.gz"});
    // The optional vendor file is looked for under the mount point, which is no directory.
    EXPECT_EQ("19", step());
    EXPECT_EQ((std::vector<std::string>{
                  "updater:N Fail to make directory [/tmp/bootmnt]",
                  "updater:N Failed to stat file /tmp/bootmnt/vendor",
                  "updater:N Fail to initialize patch info",
              }),
              messages());
}

TEST_F(EmmcBoot, ListThatCannotBeWrittenFailsWith16AndTheFilesComeBack) {
    testsupport::AddBootPartition(*disks_, old_);
    // An immutable list: even root cannot write it.
    disks_->mount("/dev/sda4", "/mnt/prep");
    appliance_->mustInNamespace("chattr +i \"$ROOT/mnt/prep/checksum.vexa\"");
    disks_->umount("/mnt/prep");
    writeUpdate();

    EXPECT_EQ("16", step());

    // The message ends with the text of whatever errno the copy left.
    const std::string failed =
        "updater:N Cmd [/bin/cp -f /tmp/checksum.vexa.tmp /tmp/bootmnt/checksum.vexa] fail, "
        "ret = -1 [";
    const auto all = messages();
    EXPECT_NE(all.end(), std::find_if(all.begin(), all.end(), [&](const std::string &m) {
                  return m.rfind(failed, 0) == 0;
              }));
    EXPECT_TRUE(logged("updater:N failed to install images"));
    EXPECT_EQ(old_, bootFiles());
}

TEST_F(EmmcBoot, RestoreWithoutThisRunsBackupTakesTheBackupDirectory) {
    BootFiles changed = old_;
    changed["zImage"].content = "changed\n";
    testsupport::AddBootPartition(*disks_, changed);
    writeUpdate();
    appliance_->writeFile(std::string(kBackupDir) + "/zImage", old_["zImage"].content);
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), driver({"restore", "/volume1"}));
    const BootFiles now = bootFiles();
    EXPECT_EQ(old_.at("zImage").content, now.at("zImage").content);
    // No copy of the others: they are removed, as a restore of files without backup does.
    EXPECT_EQ(0u, now.count("rd.gz"));
    EXPECT_TRUE(logged("updater:N Removing file [/tmp/bootmnt/rd.gz], result[0]"));
}

TEST_F(EmmcBoot, RestoreOfAMissingFileFailsAndGoesOn) {
    // No backup directory at all, and no kernel in the partition to remove.
    old_.erase("zImage");
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate();
    EXPECT_EQ((std::vector<std::string>{"0", "-1"}), driver({"restore", "/volume1"}));
    EXPECT_EQ((std::vector<std::string>{
                  "updater:N Restoring [zImage]",
                  "updater:N Removing file [/tmp/bootmnt/zImage], result[-1]",
                  "updater:N Restore [zImage] fail, remove it from vexaboot",
                  "updater:N Restoring [rd.gz]",
                  "updater:N Removing file [/tmp/bootmnt/rd.gz], result[0]",
                  "updater:N Restoring [vendor]",
                  "updater:N Removing file [/tmp/bootmnt/vendor], result[0]",
              }),
              messages());
}

// --- recover-patch check (-a) of the real binary ----------------------------------------------

class RecoverPatchCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        appliance_->installBinary("updater", "/volume1/upd@te/updater");
        files_ = {{"zImage", ImageBytes(5000, 31)}, {"rd.gz", ImageBytes(3000, 32)}};
        for (const auto &[name, content] : files_) {
            appliance_->writeFile(std::string(kPatch) + "/" + name, content);
        }
    }

    void writeList(const std::vector<testsupport::ChecksumEntry> &entries) {
        testsupport::WriteChecksumList(appliance_->host(kPatch), entries);
    }

    std::vector<testsupport::ChecksumEntry> entries() {
        std::vector<testsupport::ChecksumEntry> out;
        for (const auto &[name, content] : files_) {
            out.push_back(testsupport::MakeChecksumEntry(appliance_->host(kPatch), name));
        }
        return out;
    }

    testsupport::RunResult check() {
        return appliance_->run({"/volume1/upd@te/updater", "-a", "/tmpRoot"}, "/volume1/upd@te");
    }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    static constexpr char kPatch[] = "/tmpRoot/.vexa/patch";
    std::unique_ptr<Appliance> appliance_;
    std::map<std::string, std::string> files_;
};

TEST_F(RecoverPatchCheck, GoodPatchExitsZero) {
    writeList(entries());
    const auto result = check();
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{"updater:N Start of the updater..."}, messages());
    EXPECT_FALSE(appliance_->exists("/tmp/update.progress"));
}

TEST_F(RecoverPatchCheck, DamagedPatchExits255) {
    struct Case {
        const char *name;
        std::function<void(std::vector<testsupport::ChecksumEntry> &)> damage;
        std::string removeFile;
    };
    const Case cases[] = {
        {"wrong sample sum", [](auto &e) { e[1].sum += 1; }, ""},
        {"a listed file missing", [](auto &) {}, "zImage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance_.reset();
        SetUp();
        auto list = entries();
        c.damage(list);
        writeList(list);
        if (!c.removeFile.empty()) {
            appliance_->remove(std::string(kPatch) + "/" + c.removeFile);
        }
        const auto result = check();
        EXPECT_EQ(255, result.exitCode);
        EXPECT_EQ((std::vector<std::string>{
                      "updater:N Start of the updater...",
                      "VEXABootVerifyPatch(N): fail to copy checksum file.",
                      "updater:N fail to verify recover patch at /tmpRoot/.vexa/patch",
                  }),
                  messages());
        EXPECT_FALSE(appliance_->exists("/tmp/update.progress"));
    }
}

TEST_F(RecoverPatchCheck, RootNamedLikeAnOptionIsChecked) {
    writeList(entries());
    // A relative root that begins with "-", here a link to the mounted root from "/".
    appliance_->mustInNamespace("ln -s /tmpRoot \"$ROOT/-root\"");
    const auto result = appliance_->run({"/volume1/upd@te/updater", "-a", "-root"}, "/");
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(std::vector<std::string>{"updater:N Start of the updater..."}, messages());
}

// --- the full update of the real binary on an eMMC model --------------------------------------

// Records of the preparation and of the eMMC step, and those of a successful end without
// "hda1.tgz" on a usbcradle model.
const std::vector<std::string> kEmmcRecords = {"A:10", "P:0",  "P:10", "P:20", "P:30",
                                               "P:40", "P:50", "P:60", "P:70"};
const std::vector<std::string> kSuccessEnd = {"P:100", "C:0", "C:70", "C:100", "R:0", "R:0"};

class EmmcUpdate : public EmmcBoot {
  protected:
    void SetUp() override {
        EmmcBoot::SetUp();
        REQUIRE_FUSE();
        disks_->installSfdisk();
        appliance_->installBinary("updater", kUpdater);
        // A usbcradle model without "hda1.tgz" in the update: the post-action stages nothing.
        appliance_->writeFile("/etc.defaults/vexainfo.conf",
                              testsupport::KeyValueText({{"unique", "vexa_board_d1"},
                                                         {"support_emmc_boot", "yes"},
                                                         {"usbcradle", "yes"},
                                                         {"supportraid", "no"}}));
        progress_ = std::make_unique<testsupport::ProgressRecorder>(*appliance_);
    }

    // Serves the flash, with the emulator's faults given.
    void startFlash(const std::vector<std::string> &faults = {}) {
        testsupport::FlashEmulator::Options options;
        options.layout = testsupport::ApplianceFlashLayout();
        options.faults = faults;
        flash_ = std::make_unique<testsupport::FlashEmulator>(*appliance_, options);
        original_ = testsupport::ReadFile(flash_->chipImage());
    }

    void TearDown() override {
        progress_.reset();
        flash_.reset();
        disks_.reset();
        appliance_.reset();
    }

    testsupport::RunResult update(std::vector<std::string> args = {}) {
        args.insert(args.begin(), kUpdater);
        return appliance_->run(args, "/");
    }

    // The records from the first on, and whether they begin and end as given.
    void expectRecords(const std::vector<std::string> &begin, const std::vector<std::string> &end) {
        const auto records = progress_->records();
        ASSERT_GE(records.size(), begin.size() + end.size()) << testing::PrintToString(records);
        EXPECT_EQ(begin, std::vector<std::string>(
                             records.begin(), records.begin() + static_cast<long>(begin.size())))
            << testing::PrintToString(records);
        EXPECT_EQ(end, std::vector<std::string>(records.end() - static_cast<long>(end.size()),
                                                records.end()))
            << testing::PrintToString(records);
    }

    static constexpr char kUpdater[] = "/volume1/upd@te/updater";
    std::unique_ptr<testsupport::FlashEmulator> flash_;
    std::unique_ptr<testsupport::ProgressRecorder> progress_;
    std::string original_;  // the chip as the flash started
};

TEST_F(EmmcUpdate, SuccessfulUpdateInstallsTheBootFiles) {
    startFlash();
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate();
    const auto result = update();
    EXPECT_EQ(0, result.exitCode) << result.err;
    // After the boot files, the backup of the six partitions, then 80 before the flash is written.
    std::vector<std::string> begin = kEmmcRecords;
    begin.insert(begin.end(), {"P:30", "P:35", "P:40", "P:45", "P:50", "P:55", "P:80"});
    expectRecords(begin, kSuccessEnd);
    // "rd.gz" holds the new ramdisk, and no "rd.bin" is left beside it.
    EXPECT_EQ(installed(), bootFiles());
    EXPECT_FALSE(disks_->isMounted("/tmp/bootmnt"));
    EXPECT_TRUE(logged("updater:N The Emmc exist."));
}

TEST_F(EmmcUpdate, EachBootFileFailureEndsWithItsNumberAndTheEarlierFiles) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        int exitCode;
        std::vector<std::string> records;
    };
    const std::string updateDir = kUpdateDir;
    const Case cases[] = {
        {"no ramdisk",
         [&] { appliance_->remove(updateDir + "/rd.bin"); },
         19,
         {"A:10", "P:0", "P:10", "P:-19"}},
        {"backup directory cannot be made",
         [&] { appliance_->writeFile(kBackupDir, "a file\n"); },
         15,
         {"A:10", "P:0", "P:10", "P:20", "P:-15"}},
        {"no list line for the kernel",
         [&] {
             writeUpdate({"rd.gz", "vendor"});
         },
         16,
         {"A:10", "P:0", "P:10", "P:20", "P:30", "P:-16"}},
        {"vendor file does not verify",
         [&] {
             std::string list;
             for (const char *part : {"zImage", "rd.gz", "vendor"}) {
                 auto e = entry(part);
                 e.sum += std::string(part) == "vendor" ? 1 : 0;
                 list += e.Line();
             }
             appliance_->writeFile(updateDir + "/checksum.vexa", list);
         },
         21,
         {"A:10", "P:0", "P:10", "P:20", "P:30", "P:40", "P:-21"}},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        testsupport::AddBootPartition(*disks_, old_);
        startFlash();
        writeUpdate();
        c.arrange();
        const auto result = update();
        EXPECT_EQ(c.exitCode, result.exitCode) << result.err;
        EXPECT_EQ(c.records, progress_->records());
        EXPECT_EQ(old_, bootFiles());
        EXPECT_FALSE(disks_->isMounted("/tmp/bootmnt"));
        EXPECT_TRUE(logged("updater:N Failed to accomplish the update! (errno = " +
                           std::to_string(c.exitCode) + ")"));
    }
}

TEST_F(EmmcUpdate, FailedFlashWriteRestoresTheBootFilesAsWellAsTheFlash) {
    // Every attempt at the ramdisk's partition fails; the rollback's writes succeed.
    startFlash({"fail-write mtd2 1 3"});
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate();
    const auto result = update();
    EXPECT_EQ(20, result.exitCode) << result.err;
    EXPECT_EQ("P:-20", progress_->records().back());
    EXPECT_TRUE(testsupport::ReadFile(flash_->chipImage()) == original_);
    EXPECT_EQ(old_, bootFiles());
    EXPECT_FALSE(disks_->isMounted("/tmp/bootmnt"));
    EXPECT_TRUE(logged("updater:N Restoring [rd.gz]"));
}

TEST_F(EmmcUpdate, FullBootPartitionFailsWith16AndKeepsTheEarlierFiles) {
    startFlash();
    testsupport::AddBootPartition(*disks_, old_, 2048);
    images_["zImage"] = ImageBytes(3 * 1024 * 1024, 21);
    writeUpdate();
    EXPECT_EQ(16, update().exitCode);
    EXPECT_EQ(old_, bootFiles());
}

TEST_F(EmmcUpdate, PartitionWithoutKernelKeepsRamdiskAndVendorThroughAFailedInstall) {
    startFlash();
    old_.erase("zImage");
    old_["checksum.vexa"].content =
        BootListText({{"rd.gz", old_["rd.gz"]}, {"vendor", old_["vendor"]}});
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate({"zImage", "rd.gz"});
    EXPECT_EQ(16, update().exitCode);
    EXPECT_EQ(old_, bootFiles());
}

TEST_F(EmmcUpdate, GroupUpdateWritesWithoutBackupAndRestoresNothing) {
    startFlash();
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate();
    std::string list;
    for (const char *part : {"zImage", "rd.gz", "vendor"}) {
        auto e = entry(part);
        e.sum += 1;
        list += e.Line();
    }
    appliance_->writeFile(std::string(kUpdateDir) + "/checksum.vexa", list);
    EXPECT_EQ(21, update({"-g"}).exitCode);
    BootFiles expected = installed();
    expected["checksum.vexa"].content = list;
    EXPECT_EQ(expected, bootFiles());
    EXPECT_FALSE(appliance_->exists("/tmp/vexab@ckup"));
    EXPECT_FALSE(appliance_->exists(kBackupDir));
}

TEST_F(EmmcUpdate, GroupUpdateSucceedsWithoutBackup) {
    startFlash();
    testsupport::AddBootPartition(*disks_, old_);
    writeUpdate();
    EXPECT_EQ(0, update({"-g"}).exitCode);
    EXPECT_EQ(installed(), bootFiles());
    EXPECT_FALSE(appliance_->exists("/tmp/vexab@ckup"));
}

TEST_F(EmmcUpdate, SmallUpdateKeepsTheOldList) {
    startFlash();
    writeUpdate();
    old_["checksum.vexa"].content =
        entry("zImage").Line() + entry("rd.gz").Line() + entry("vendor").Line();
    testsupport::AddBootPartition(*disks_, old_);
    const auto result = update({"-r", "/volume1"});
    EXPECT_EQ(0, result.exitCode) << result.err;
    BootFiles expected = installed();
    expected["checksum.vexa"] = old_["checksum.vexa"];
    EXPECT_EQ(expected, bootFiles());
}

}  // namespace
