// The update analysis end to end in the simulated appliance: records, rules, room and the disk's
// own system in the network-install environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;

// Installed inside each fresh appliance by start(); analyze() runs it with "1" or "0" for the
// network-install flag and the update directory, and it prints one line: the result code, then the
// update's extract size and package extract size.
constexpr char kDriver[] = "/drivers/analyze";
// The update record is written here as VERSION, so the driver reads it from a directory whose name
// holds a character other than letters and slashes.
constexpr char kUpdateDir[] = "/tmp/upd@te";
// The exact message-file text every system-partition refusal below expects, whatever the sizes
// involved.
constexpr char kSystemFull[] =
    "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files "
    "and restore to "
    "factory default.\"\n";

using Fields = std::map<std::string, std::string>;

// Tests edit system_, model_ and update_ before calling start(), which turns them into files;
// start() builds a new appliance each time, so a loop gets a fresh one per case.
class Analysis : public ::testing::Test {
  protected:
    // Sets the appliance up: installed system, model, update and the partition lister.
    void start(bool netInstall = false) {
        netInstall_ = netInstall;
        // The network-install environment is the appliance without the initrd option.
        testsupport::RenewAppliance(appliance_, disks_, Appliance::Options{.initrd = !netInstall});
        appliance_->installBinary("analyze", kDriver);
        disks_->installSfdisk();
        // The installed system's two records go under "/", the root the driver reads when not in
        // network-install mode.
        writeSystem("/", system_, model_);
        appliance_->writeFile(std::string(kUpdateDir) + "/VERSION",
                              testsupport::KeyValueText(update_));
    }

    // A system root is two key=value files under etc.defaults: the VERSION record and the model's
    // vexainfo.conf.
    void writeSystem(const std::string &root, const Fields &version, const Fields &model) {
        appliance_->writeFile(root + "/etc.defaults/VERSION", testsupport::KeyValueText(version));
        appliance_->writeFile(root + "/etc.defaults/vexainfo.conf",
                              testsupport::KeyValueText(model));
    }

    // "/dev/sda" with partition 1 of part1 sectors and, when part3Start is set, a partition 3.
    void disk(uint64_t part1, uint64_t part3Start = 0) {
        // Partition 1 always starts at sector 2048; e.g. disk(100000) gives sectors 2048..102047,
        // so end is 102048 and the disk is 104096 sectors with a 2048-sector tail.
        std::vector<testsupport::PartitionSpec> parts = {{1, 2048, part1, "83"}};
        uint64_t end = 2048 + part1;
        if (part3Start != 0) {
            // Partition 3 is always 2048 sectors long; its start is what the resize rule looks at.
            parts.push_back({3, part3Start, 2048, "83"});
            end = part3Start + 2048;
        }
        disks_->addDisk("/dev/sda", end + 2048, parts);
    }

    // Runs the analysis; returns the driver's line.
    std::string analyze() {
        const auto result = appliance_->run({kDriver, netInstall_ ? "1" : "0", kUpdateDir});
        // EXPECT rather than ASSERT, so the output still reaches the caller's comparison when the
        // exit code is wrong.
        EXPECT_EQ(0, result.exitCode) << result.err;
        return result.out;
    }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    bool logged(const std::string &line) { return appliance_->logged(line); }

    // Refusals that carry a hint for the user leave it here as an extramsg line; its absence is
    // what the passing cases check.
    std::string messageFile() { return appliance_->readFile("/tmp/update.message"); }

    // Installed 6.0 build 7300; update_ below is build 7400, so by default the update is newer and
    // allowed.
    Fields system_ = {{"majorversion", "6"},
                      {"minorversion", "0"},
                      {"buildphase", "1"},
                      {"buildnumber", "7300"},
                      {"productversion", "6.0"}};
    // supportraid "no" makes the analysis measure /dev/sda's partitions; "yes" switches it to
    // /dev/md0.
    Fields model_ = {{"unique", "vexa_board_d1"}, {"supportraid", "no"}};
    // extractsize and packageextractsize are the two numbers echoed after the result code, so "0
    // 1000 1000" is a pass with the defaults.
    Fields update_ = {{"unique", "vexa_board_d1"},    {"majorversion", "6"},
                      {"minorversion", "0"},        {"buildphase", "2"},
                      {"buildnumber", "7400"},      {"productversion", "6.0"},
                      {"extractsize", "1000"},      {"packageextractsize", "1000"},
                      {"indexdbextractsize", "10"}, {"vexahdpackimgextractsize", "20"}};
    bool netInstall_ = false;
    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<ApplianceDisks> disks_;
};

// --- room on the system partition ------------------------------------------------------------

struct RoomCase {
    uint64_t part1;
    uint64_t part3Start;
    int64_t extractSize;
    const char *result;
    // Each case's room is need + 10240 KB against the counted size, e.g. 39760 + 10240 = 50000 KB
    // fits 100000 sectors of 512 bytes, while 39761 gives 50001 and code 16.
    const char *lastLine;  // the analysis's last log line about the partition, or nullptr
};

TEST_F(Analysis, SystemPartitionRoomBoundaries) {
    REQUIRE_ROOT();
    // 273042 and 530082 sectors with partition 3 at 1333332 or later count as 361431 KB; any other
    // size, or partition 3 earlier, counts half the sectors rounded down, e.g. 273043 / 2 = 136521
    // KB, and 273041 / 2 = 136520 fits 126280 + 10240.
    const RoomCase cases[] = {
        // 100000 sectors: 50000 KB; need + 10240 must not exceed it
        {100000, 200000, 39760, "0 39760 1000\n", nullptr},
        {100000, 200000, 39761, "16 39761 1000\n",
         "updater:N System Partition is not sufficient. (50000 < 50001)"},
        // resizeable: counted as 361431 KB
        {273042, 1333332, 351191, "0 351191 1000\n", nullptr},
        {273042, 1333332, 351192, "16 351192 1000\n",
         "updater:N System Partition is not sufficient. (361431 < 361432)"},
        {530082, 1333332, 351191, "0 351191 1000\n", nullptr},
        // partition 3 starting at 1333331 is not late enough: halved sectors
        {273042, 1333331, 126281, "0 126281 1000\n", nullptr},
        {273042, 1333331, 126282, "16 126282 1000\n",
         "updater:N System Partition is not sufficient. (136521 < 136522)"},
        // one sector off the resizeable sizes
        {273043, 1333332, 126282, "16 126282 1000\n",
         "updater:N System Partition is not sufficient. (136521 < 136522)"},
        {273041, 1333332, 126280, "0 126280 1000\n", nullptr},
        {530083, 1333332, 254801, "0 254801 1000\n", nullptr},
        {530083, 1333332, 254802, "16 254802 1000\n",
         "updater:N System Partition is not sufficient. (265041 < 265042)"},
        // no partition 3
        {100000, 0, 39760, "0 39760 1000\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.part1) + " sectors, partition 3 at " +
                     std::to_string(c.part3Start) + ", need " + std::to_string(c.extractSize));
        // Set before start(), which writes the VERSION record from update_.
        update_["extractsize"] = std::to_string(c.extractSize);
        start();
        disk(c.part1, c.part3Start);
        EXPECT_EQ(c.result, analyze());
        // A refusal must both log the compared sizes and write the fixed message; a pass must
        // leave no message file at all.
        if (c.lastLine != nullptr) {
            EXPECT_TRUE(logged(c.lastLine));
            EXPECT_EQ(kSystemFull, messageFile());
        } else {
            EXPECT_FALSE(appliance_->exists("/tmp/update.message"));
        }
        // Without partition 3 the probe of sda3 fails and is logged; with it at 1333331 or earlier
        // the start is logged as not resizeable, and at 1333332 neither line is checked.
        if (c.part3Start == 0) {
            EXPECT_TRUE(logged("updater:N RCPartitionConfigs(/dev/sda3) failed"));
        } else if (c.part3Start <= 1333331) {
            EXPECT_TRUE(logged("updater:N System Partition is not resizeable. (" +
                               std::to_string(c.part3Start) + ")"));
        }
    }
}

TEST_F(Analysis, RaidModelsMeasureTheRaidDevice) {
    REQUIRE_ROOT();
    model_["supportraid"] = "yes";
    for (const int64_t need : {51200, 51201}) {
        update_["extractsize"] = std::to_string(need);
        start();
        // 60 << 20 bytes is 61440 KB: 51200 + 10240 = 61440 fits exactly, 51201 is refused with
        // (61440 < 61441).
        disks_->addBlockDevice("/dev/md0", 60 << 20);  // 61440 KB; no "/dev/sda" at all
        EXPECT_EQ((need == 51200 ? "0 " : "16 ") + std::to_string(need) + " 1000\n", analyze());
        if (need == 51201) {
            EXPECT_TRUE(logged("updater:N System Partition is not sufficient. (61440 < 61441)"));
            EXPECT_EQ(kSystemFull, messageFile());
        }
    }
}

TEST_F(Analysis, UnmeasurableSystemPartitionIsTooSmall) {
    REQUIRE_ROOT();
    // Nothing to measure counts as too small: code 16 with the default sizes, on both the sda and
    // the RAID path.
    start();  // neither "/dev/sda" nor "/dev/md0"
    EXPECT_EQ("16 1000 1000\n", analyze());
    EXPECT_TRUE(logged("updater:N RCPartitionConfigs(/dev/sda1) failed"));
    EXPECT_EQ(kSystemFull, messageFile());

    // The second start() rebuilds the appliance, so the RAID run also has no device.
    model_["supportraid"] = "yes";
    start();
    EXPECT_EQ("16 1000 1000\n", analyze());
    EXPECT_TRUE(logged("updater:N Failed to open [/dev/md0]"));
    EXPECT_EQ(kSystemFull, messageFile());
}

TEST_F(Analysis, UnwritableMessageFileKeepsTheRefusal) {
    REQUIRE_ROOT();
    start();
    // A directory at the message file's path makes the write fail; the result must stay the
    // refusal, and the failure is logged.
    appliance_->mkdir("/tmp/update.message");
    EXPECT_EQ("16 1000 1000\n", analyze());
    const auto all = messages();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string &line) {
        // rfind with position 0 is a starts-with test, since the logged line goes on past "0x".
        return line.rfind("updater:N Failed to VLIBCFileSetKeyValue[0x", 0) == 0;
    }));
}

// --- records, rules and identity ---------------------------------------------------------------

struct RefusalCase {
    const char *name;
    // Edits the fixture's own fields; the test saves copies first and restores them after each
    // case, so cases don't leak into one another.
    void (*change)(Fields &system, Fields &model, Fields &update);
    const char *result;
};

TEST_F(Analysis, RefusalsOfRecordsRulesAndIdentity) {
    REQUIRE_ROOT();
    // Codes: 10 build not newer, 13 major version 1, 6 installed build missing, 8 installed
    // identifier missing, 9 and 7 update identifier or size missing (both sizes then print 0,
    // packageextractsize included), 12 identifiers differ; a case-only difference passes.
    const RefusalCase cases[] = {
        {"update build not newer", [](Fields &, Fields &, Fields &u) { u["buildnumber"] = "7300"; },
         "10 1000 1000\n"},
        {"update major version 1", [](Fields &, Fields &, Fields &u) { u["majorversion"] = "1"; },
         "13 1000 1000\n"},
        {"installed build unreadable",
         [](Fields &s, Fields &, Fields &) { s.erase("buildnumber"); }, "6 1000 1000\n"},
        {"installed identifier unreadable",
         [](Fields &, Fields &m, Fields &) { m.erase("unique"); }, "8 1000 1000\n"},
        {"update identifier unreadable", [](Fields &, Fields &, Fields &u) { u.erase("unique"); },
         "9 0 0\n"},
        {"update size unreadable", [](Fields &, Fields &, Fields &u) { u.erase("extractsize"); },
         "7 0 0\n"},
        {"identifiers differ", [](Fields &, Fields &, Fields &u) { u["unique"] = "vexa_board_r1"; },
         "12 1000 1000\n"},
        {"identifiers differ in case only",
         [](Fields &, Fields &, Fields &u) { u["unique"] = "VEXA_BOARD_D1"; }, "0 1000 1000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fields system = system_, model = model_, update = update_;
        c.change(system_, model_, update_);
        start();
        disk(100000);
        EXPECT_EQ(c.result, analyze());
        // None of these refusals writes a message file, unlike the room and old-release refusals.
        EXPECT_FALSE(appliance_->exists("/tmp/update.message"));
        system_ = system;
        model_ = model;
        update_ = update;
    }
    // A final run outside the loop checks that a mismatch logs both identifiers.
    update_["unique"] = "vexa_board_r1";
    start();
    disk(100000);
    EXPECT_EQ("12 1000 1000\n", analyze());
    EXPECT_TRUE(logged("updater:N Org Unique = [vexa_board_d1], New Unique=[vexa_board_r1]"));
}

TEST_F(Analysis, OldInstalledReleaseLeavesItsHint) {
    REQUIRE_ROOT();
    // An installed build of 5000 gets code 20 and a hint naming the release to install first.
    system_["buildnumber"] = "5000";
    start();
    disk(100000);
    EXPECT_EQ("20 1000 1000\n", analyze());
    EXPECT_EQ("extramsg=\"Please upgrade to VXM 5.2-5565 first.\"\n", messageFile());
}

TEST_F(Analysis, UpdateWithoutVersionFileIsRefused) {
    REQUIRE_ROOT();
    start();
    disk(100000);
    appliance_->remove(std::string(kUpdateDir) + "/VERSION");
    // A missing update record gives the same code and zero sizes as a record without extractsize.
    EXPECT_EQ("7 0 0\n", analyze());
}

// --- room for the package bundle ---------------------------------------------------------------

TEST_F(Analysis, PackageRoomBoundaries) {
    REQUIRE_ROOT();
    // 7277 turns the package rule on; 7278 turns it off, as the test further below shows.
    system_["buildnumber"] = "7277";
    // need = 2 x 1000 KB
    const std::string refusal =
        "extramsg=\"Insufficient capacity for update. Please make sure the volume has at least "
        "2.00 MB "
        "available.\"\n";
    // Need is 2 x 1000 = 2000 KB and free space must exceed it: 2001 passes, 2000 and 1999 are
    // refused; the message rounds as whole MB plus one, 2000 / 1024 = 1 so "2.00 MB".
    for (const uint64_t freeKb : {2001, 2000, 1999}) {
        SCOPED_TRACE(std::to_string(freeKb) + " KB free");
        start();
        disk(100000);
        disks_->addExactFreeVolume("/volume1", freeKb);
        if (freeKb > 2000) {
            EXPECT_EQ("0 1000 1000\n", analyze());
            EXPECT_TRUE(logged("updater:N CheckPackageSize, err=0"));
            EXPECT_TRUE(
                logged("updater:N [CheckPackageSize] Find [1] internal volume, external volume "
                       "count= [0]"));
            EXPECT_FALSE(appliance_->exists("/tmp/update.message"));
        } else {
            EXPECT_EQ("16 1000 1000\n", analyze());
            EXPECT_TRUE(
                logged("updater:N [CheckPackageSize] Find [1] internal volume, external volume "
                       "count= [0]"));
            EXPECT_TRUE(logged("updater:N CheckPackageSize, err=-1"));
            EXPECT_EQ(refusal, messageFile());
        }
    }
}

TEST_F(Analysis, PackageRoomAmongVolumes) {
    REQUIRE_ROOT();
    system_["buildnumber"] = "7277";
    // The first count in the Find line takes in every listed volume, USB included, the second only
    // the external ones; /volumeX1 counts as external, so its 8192 KB never satisfies the rule.
    update_["packageextractsize"] = "3000";  // need 6000 KB
    struct Volume {
        const char *mountPoint;
        uint64_t sizeKb;
        bool readOnly;
    };
    struct Case {
        const char *name;
        std::vector<Volume> volumes;
        const char *result;
        const char *findLine;  // nullptr: none
    };
    // With no writable internal volume the rule passes and logs no Find line at all, even when USB
    // or SATA volumes are mounted.
    const std::vector<Case> cases = {
        {"no volume mounted", {}, "0 1000 3000\n", nullptr},
        {"only USB and SATA volumes",
         {{"/volumeUSB1/usbshare", 64, false}, {"/volumeSATA1/satashare", 64, false}},
         "0 1000 3000\n",
         nullptr},
        {"the only internal volume is read-only",
         {{"/volume1", 64, true}},
         "0 1000 3000\n",
         nullptr},
        {"a later internal volume has room",
         {{"/volume1", 64, false}, {"/volumeUSB1/usbshare", 64, false}, {"/volume2", 8192, false}},
         "0 1000 3000\n",
         "updater:N [CheckPackageSize] Find [3] internal volume, external volume count= [1]"},
        {"no internal volume has room",
         {{"/volumeUSB1/usbshare", 8192, false}, {"/volume2", 64, false}},
         "16 1000 3000\n",
         "updater:N [CheckPackageSize] Find [2] internal volume, external volume count= [1]"},
        {"a volume class that is not internal",
         {{"/volumeX1", 8192, false}, {"/volume1", 64, false}},
         "16 1000 3000\n",
         "updater:N [CheckPackageSize] Find [2] internal volume, external volume count= [1]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        disk(100000);
        for (const auto &volume : c.volumes) {
            disks_->addTmpfsVolume(volume.mountPoint, volume.sizeKb, volume.readOnly);
        }
        EXPECT_EQ(c.result, analyze());
        const auto all = messages();
        const bool anyFind = std::any_of(all.begin(), all.end(), [](const std::string &line) {
            return line.find("[CheckPackageSize] Find") != std::string::npos;
        });
        if (c.findLine != nullptr) {
            EXPECT_TRUE(logged(c.findLine));
        } else {
            EXPECT_FALSE(anyFind);
        }
        // Only refused cases carry the capacity message; rfind at 0 tests that the result starts
        // with 16.
        if (std::string(c.result).rfind("16", 0) == 0) {
            // 6000 KB: 5 whole MB, plus one
            EXPECT_EQ(
                "extramsg=\"Insufficient capacity for update. Please make sure the volume has at "
                "least 6.00 MB "
                "available.\"\n",
                messageFile());
        }
    }
}

TEST_F(Analysis, NewerInstalledBuildSkipsThePackageRule) {
    REQUIRE_ROOT();
    system_["buildnumber"] = "7278";
    start();
    disk(100000);
    disks_->addTmpfsVolume("/volume1", 64);
    // Even a 64 KB volume passes, and no CheckPackageSize line of any kind may appear.
    EXPECT_EQ("0 1000 1000\n", analyze());
    const auto all = messages();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const std::string &line) {
        return line.find("CheckPackageSize") != std::string::npos;
    }));
}

// --- the network-install environment ----------------------------------------------------------

struct DiskSystemCase {
    const char *name;
    bool formatted;  // sda1 holds a file system
    bool hasSystem;  // and an installed system on it
    const char *diskBuild;
    const char *result;
};

// Here the build compared against the update's 7400 is the one on the disk's sda1, not the host's:
// older or equal pass, newer gives 10, a disk with no system passes, an unmountable one gives 5.
TEST_F(Analysis, NetworkInstallChecksTheDisksSystemAndUnmounts) {
    REQUIRE_ROOT();
    const DiskSystemCase cases[] = {
        {"older system on the disk", true, true, "7000", "0 1000 1000\n"},
        {"same build on the disk", true, true, "7400", "0 1000 1000\n"},
        {"newer system on the disk", true, true, "7500", "10 1000 1000\n"},
        {"no readable system on the disk", true, false, "", "0 1000 1000\n"},
        {"disk cannot be mounted", false, false, "", "5 1000 1000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(true);
        disk(100000);
        if (c.formatted) {
            std::map<std::string, std::string> files;
            if (c.hasSystem) {
                // The disk's record is the installed one with only the build changed.
                Fields version = system_;
                version["buildnumber"] = c.diskBuild;
                files["/etc.defaults/VERSION"] = testsupport::KeyValueText(version);
                files["/etc.defaults/vexainfo.conf"] = testsupport::KeyValueText(model_);
            }
            disks_->makeExt4("/dev/sda1", files);
        }
        EXPECT_EQ(c.result, analyze());
        // Every case, failing ones included, must leave /tmpRoot unmounted.
        EXPECT_FALSE(disks_->isMounted("/tmpRoot"));
        if (!c.formatted) {
            EXPECT_TRUE(logged("updater:N fail to mount root partition at /tmpRoot"));
        }
    }
}

TEST_F(Analysis, NetworkInstallUnmountsEvenAfterTheFirstStep) {
    REQUIRE_ROOT();
    start(true);
    disk(100000);
    disks_->makeExt4("/dev/sda1", {});
    // /tmpRoot is already mounted before the run and the update record is missing, so the analysis
    // fails at its first step; the unmount must still happen.
    disks_->mount("/dev/sda1", "/tmpRoot");
    ASSERT_TRUE(disks_->isMounted("/tmpRoot"));
    appliance_->remove(std::string(kUpdateDir) + "/VERSION");
    EXPECT_EQ("7 0 0\n", analyze());
    EXPECT_FALSE(disks_->isMounted("/tmpRoot"));
}

TEST_F(Analysis, NetworkInstallOnRaidMountsTheRaidDevice) {
    REQUIRE_ROOT();
    model_["supportraid"] = "yes";
    start(true);
    // No /dev/sda exists, so the build 7500 can only be found by mounting /dev/md0.
    disks_->addBlockDevice("/dev/md0", 64 << 20);
    Fields version = system_;
    version["buildnumber"] = "7500";
    disks_->makeExt4("/dev/md0",
                     {{"/etc.defaults/VERSION", testsupport::KeyValueText(version)},
                      {"/etc.defaults/vexainfo.conf", testsupport::KeyValueText(model_)}});
    EXPECT_EQ("10 1000 1000\n", analyze());
    EXPECT_FALSE(disks_->isMounted("/tmpRoot"));
}

}  // namespace
