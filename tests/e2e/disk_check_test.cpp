// The disk check (-d) of the network-install environment, run through the real binary.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;

// The updater binary is installed here in each appliance and run with "-d" and the update
// directory.
constexpr char kUpdater[] = "/bin-test/updater";
constexpr char kUpdateDir[] = "/tmp/upd@te";

using Fields = std::map<std::string, std::string>;

// The installed system's version record; cases change only its build and major version through
// With.
const Fields kSystem = {{"majorversion", "6"},
                        {"minorversion", "0"},
                        {"buildphase", "1"},
                        {"buildnumber", "7300"},
                        {"productversion", "6.0"}};
const Fields kModel = {{"unique", "vexa_board_d1"}};
// The update's version record. Its "unique" matches kModel's, and its build 7400 is what the
// disk's build is compared with: 7000 and 7400 give exit 0, while 7500 gives 10.
const Fields kUpdate = {{"unique", "vexa_board_d1"},    {"majorversion", "6"},
                        {"minorversion", "0"},        {"buildphase", "2"},
                        {"buildnumber", "7400"},      {"productversion", "6.0"},
                        {"extractsize", "1000"},      {"packageextractsize", "1000"},
                        {"indexdbextractsize", "10"}, {"vexahdpackimgextractsize", "20"}};

// One run of the disk check, with the exit code that the updater must return.
struct Case {
    const char *name;
    bool formatted;         // the system partition holds a file system
    const char *diskBuild;  // nullptr: no installed system on it
    const char *diskMajor;
    Fields update;
    int exitCode;
    // Defaults to false, so only the last case in the table needs to set it.
    bool staleMount = false;  // something else is mounted at "/tmpRoot" before the check
};

// Works on a copy taken by value and returns it, so kSystem and kUpdate stay unchanged. A null
// value removes the key, which leaves that field unreadable in the written record.
Fields With(Fields fields, const std::string &key, const char *value) {
    if (value == nullptr) {
        fields.erase(key);
    } else {
        fields[key] = value;
    }
    return fields;
}

TEST(DiskCheck, ChecksTheUpdateAgainstTheDisksSystem) {
    REQUIRE_ROOT();
    // With no installed system on the disk, the update's fields are not compared, so an unreadable
    // update build still exits 0.
    const std::vector<Case> cases = {
        {"older system on the disk", true, "7000", "6", kUpdate, 0},
        {"same build on the disk", true, "7400", "6", kUpdate, 0},
        {"newer system on the disk", true, "7500", "6", kUpdate, 10},
        {"major version 1 on the disk", true, "7000", "1", kUpdate, 13},
        {"no installed system on the disk", true, nullptr, "6", kUpdate, 0},
        {"no installed system, unreadable update", true, nullptr, "6",
         With(kUpdate, "buildnumber", nullptr), 0},
        {"update build unreadable", true, "7000", "6", With(kUpdate, "buildnumber", nullptr), 7},
        {"update identifier unreadable", true, "7000", "6", With(kUpdate, "unique", nullptr), 9},
        {"system partition cannot be mounted", false, nullptr, "6", kUpdate, 5},
        // the failed mount still unmounts "/tmpRoot"
        {"system partition cannot be mounted over another mount", false, nullptr, "6", kUpdate, 5,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh appliance, so the disks, mounts and files of one case cannot
        // reach the next.
        Appliance appliance(Appliance::Options{.initrd = false});
        ApplianceDisks disks(appliance);
        appliance.installBinary("updater", kUpdater);
        appliance.writeFile(std::string(kUpdateDir) + "/VERSION",
                            testsupport::KeyValueText(c.update));
        // The check mounts partition 1 of this disk as /dev/sda1. When c.formatted is false it
        // holds no file system, so the mount fails and the run exits 5.
        disks.addDisk("/dev/sda", 120000, {{1, 2048, 100000, "83"}});
        if (c.formatted) {
            std::map<std::string, std::string> files;
            // A formatted partition without these two files stands for a disk with no installed
            // system.
            if (c.diskBuild != nullptr) {
                Fields version =
                    With(With(kSystem, "buildnumber", c.diskBuild), "majorversion", c.diskMajor);
                files["/etc.defaults/VERSION"] = testsupport::KeyValueText(version);
                files["/etc.defaults/vexainfo.conf"] = testsupport::KeyValueText(kModel);
            }
            disks.makeExt4("/dev/sda1", files);
        }
        // Puts a mount at "/tmpRoot" before the run, so the check at 250 shows that the updater
        // unmounts it even when its own mount failed.
        if (c.staleMount) {
            disks.addTmpfsVolume("/tmpRoot", 64, false, "stale");
        }
        const auto result = appliance.run({kUpdater, "-d", kUpdateDir});
        EXPECT_EQ(c.exitCode, result.exitCode) << result.err;
        EXPECT_FALSE(disks.isMounted("/tmpRoot"));
        const auto messages = appliance.syslogMessages();
        // rfind at 0 tests for the "updater:" prefix. The mount-failure message must appear
        // exactly when the partition is unformatted.
        const bool mountFailure =
            std::any_of(messages.begin(), messages.end(), [](const std::string &m) {
                return m.rfind("updater:", 0) == 0 &&
                       m.find(" fail to mount root partition at /tmpRoot") != std::string::npos;
            });
        EXPECT_EQ(!c.formatted, mountFailure);
        // The disk check writes no progress record.
        EXPECT_FALSE(appliance.exists("/tmp/update.progress"));
    }
}

// Adds no /dev/sda, so exit 10 can only come from reading build 7500 off /dev/md0.
TEST(DiskCheck, RaidModelsCheckTheRaidDevice) {
    REQUIRE_ROOT();
    Appliance appliance(Appliance::Options{.initrd = false});
    ApplianceDisks disks(appliance);
    appliance.installBinary("updater", kUpdater);
    // The model's configuration says it supports RAID, which points the check at the RAID device.
    appliance.writeFile("/etc.defaults/vexainfo.conf", "supportraid=\"yes\"\n");
    appliance.writeFile(std::string(kUpdateDir) + "/VERSION", testsupport::KeyValueText(kUpdate));
    // 64 << 20 is 67108864.
    disks.addBlockDevice("/dev/md0", 64 << 20);
    disks.makeExt4(
        "/dev/md0",
        {{"/etc.defaults/VERSION", testsupport::KeyValueText(With(kSystem, "buildnumber", "7500"))},
         {"/etc.defaults/vexainfo.conf", testsupport::KeyValueText(kModel)}});
    EXPECT_EQ(10, appliance.run({kUpdater, "-d", kUpdateDir}).exitCode);
    EXPECT_FALSE(disks.isMounted("/tmpRoot"));
}

}  // namespace
