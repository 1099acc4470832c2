// The full update run for real in the simulated appliance: its road, progress records, finish
// and failure tail.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"
#include "flash_emulator.h"
#include "flash_image.h"
#include "progress_recorder.h"
#include "test_support.h"
#include "update_dir.h"

namespace {

using testsupport::Appliance;
using testsupport::RunResult;
using Fields = std::map<std::string, std::string>;
using Records = std::vector<std::string>;

constexpr char kUpdateDir[] = "/volume1/upd@te";
constexpr char kUpdater[] = "/volume1/upd@te/updater";
constexpr char kHookDriver[] = "/volume1/upd@te/mtd-buffer-hook";
constexpr char kCalls[] = "/tmp/mtd_buffer.calls";
constexpr char kUpdateLog[] = "/var/log/vexaupdate.log";
constexpr char kRebootMessage[] =
    "extramsg=\"Please reboot the system and upgrade immediately.\"\n";
// The release at the finish, as a kernel without the call answers it.
constexpr char kNoCallLine[] =
    "updater:N fail to malloc mtd driver buffer, error = 38, Function not implemented";

// Records of a run without failures up to the end of the flash phase, and those of the
// post-action without "hda1.tgz" and of the success.
// (An update without images backs the six partitions up and writes none.)
const Records kBackupRecords = {"P:30", "P:35", "P:40", "P:45", "P:50", "P:55"};
const Records kFlashRecords = {"A:10", "P:0",  "P:10", "P:20", "P:30", "P:35",
                               "P:40", "P:45", "P:50", "P:55", "P:60", "P:100"};
const Records kPostRecords = {"C:0", "C:70", "C:100", "R:0", "R:0"};

Records Join(std::initializer_list<Records> parts) {
    Records all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A FIS directory entry as fisEntries() shows it: name, flash address, size, data length.
std::string EntryLine(const std::string &name, uint32_t flashBase, uint32_t size,
                      uint32_t dataLength) {
    char line[96];
    snprintf(line, sizeof(line), "%s 0x%08X 0x%08X 0x%08X", name.c_str(), flashBase, size,
             dataLength);
    return line;
}

class FullUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        REQUIRE_FUSE();
        appliance_ = std::make_unique<Appliance>();
        disks_ = std::make_unique<testsupport::ApplianceDisks>(*appliance_);
        disks_->installSfdisk();
        // 50000 KB of system partition: room for the update's 1000 KB.
        disks_->addDisk("/dev/sda", 120000, {{1, 2048, 100000, "83"}});
        appliance_->installBinary("updater", kUpdater);
        appliance_->installBinary("mtd-buffer-hook", kHookDriver);
        appliance_->writeFile("/etc.defaults/VERSION", testsupport::KeyValueText(system_));
        appliance_->writeFile("/etc.defaults/vexainfo.conf", testsupport::KeyValueText(model_));
        writeUpdate(kUpdateDir);
        progress_ = std::make_unique<testsupport::ProgressRecorder>(*appliance_);
    }

    // Serves the flash; the directory partition's contents can be replaced first.
    void startFlash(const std::string *directoryData = nullptr) {
        testsupport::FlashLayout layout = testsupport::ApplianceFlashLayout();
        if (directoryData != nullptr) {
            layout.parts.back().data = *directoryData;
        }
        startFlash(layout);
    }
    void startFlash(const testsupport::FlashLayout &layout,
                    const std::vector<std::string> &faults = {}) {
        testsupport::FlashEmulator::Options options;
        options.layout = layout;
        options.faults = faults;
        layout_ = layout;
        flash_ = std::make_unique<testsupport::FlashEmulator>(*appliance_, options);
        original_ = chip();
    }

    std::string chip() const { return testsupport::ReadFile(flash_->chipImage()); }
    // A partition's bytes in the chip as it was at start.
    std::string originalPart(size_t i) const {
        return original_.substr(layout_.parts[i].offset, layout_.parts[i].size);
    }

    // The FIS directory as the flash holds it now: name, flash address, size, data length.
    std::vector<std::string> fisEntries() {
        std::vector<std::string> out;
        const std::string dir = testsupport::ReadFile(flash_->device("mtd5"));
        for (size_t off = 0; off + 256 <= dir.size() && dir[off] != '\xFF'; off += 256) {
            uint32_t words[5];
            memcpy(words, dir.data() + off + 16, sizeof(words));
            out.push_back(EntryLine(std::string(dir.data() + off, strnlen(dir.data() + off, 16)),
                                    words[0], words[2], words[4]));
        }
        return out;
    }

    // The images of an update whose ramdisk needs one erase block more than its partition: the
    // kernel partition (the one with the most to spare) gives it one.
    void resizingImages() {
        zImage_ = testsupport::ImageBytes(0x180000, 21);
        ramdisk_ = testsupport::ImageBytes(0x580000 + 0x8000, 22);
        appliance_->writeFile(std::string(kUpdateDir) + "/zImage", zImage_);
        appliance_->writeFile(std::string(kUpdateDir) + "/rd.bin", ramdisk_);
    }

    void writeUpdate(const std::string &dir) {
        appliance_->writeFile(dir + "/VERSION", testsupport::KeyValueText(update_));
        // Left by an earlier run; a finished update removes it.
        appliance_->writeFile(dir + "/b@ckup/mtd_zImage", "old kernel");
    }

    RunResult run(std::vector<std::string> args, const std::string &program = kUpdater,
                  const std::map<std::string, std::string> &env = {}) {
        args.insert(args.begin(), program);
        return appliance_->run(args, "/", env);
    }

    // Runs a shell command line inside the appliance (for runs that need a prepared process).
    RunResult shell(const std::string &command) {
        return appliance_->run({"/bin/sh", "-c", command}, "/");
    }

    std::vector<std::string> messages() {
        auto out = appliance_->messagesAsN();
        for (auto &m : out) {
            while (!m.empty() && m.back() == '\n') {
                m.pop_back();
            }
        }
        return out;
    }
    bool logged(const std::string &line) {
        const auto all = messages();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    size_t countLogged(const std::string &line) {
        const auto all = messages();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }

    // The update log's messages, dates cut off.
    std::vector<std::string> updateLog() {
        std::vector<std::string> out;
        const std::string text = appliance_->readFile(kUpdateLog);
        const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\t([^\n]*)\n)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
             it != std::sregex_iterator(); ++it) {
            out.push_back((*it)[1]);
        }
        return out;
    }

    bool backupKept(const std::string &dir = kUpdateDir) {
        return appliance_->readFile(dir + "/b@ckup/mtd_zImage") == "old kernel";
    }

    Fields system_ = {{"majorversion", "6"},
                      {"minorversion", "0"},
                      {"buildphase", "1"},
                      {"buildnumber", "7300"},
                      {"productversion", "6.0"}};
    Fields model_ = {{"unique", "vexa_arm_cradle"}, {"usbcradle", "yes"}, {"supportraid", "no"}};
    Fields update_ = {{"unique", "vexa_arm_cradle"}, {"majorversion", "6"},
                      {"minorversion", "0"},         {"buildphase", "2"},
                      {"buildnumber", "7400"},       {"productversion", "6.0"},
                      {"extractsize", "1000"},       {"packageextractsize", "1000"},
                      {"indexdbextractsize", "10"},  {"vexahdpackimgextractsize", "20"}};
    testsupport::FlashLayout layout_;
    std::string original_;
    std::string zImage_;
    std::string ramdisk_;
    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<testsupport::ApplianceDisks> disks_;
    std::unique_ptr<testsupport::FlashEmulator> flash_;
    std::unique_ptr<testsupport::ProgressRecorder> progress_;

    void TearDown() override {
        progress_.reset();
        flash_.reset();
        disks_.reset();
        appliance_.reset();
    }
};

TEST_F(FullUpdate, SuccessRunsTheRoadInOrder) {
    startFlash();
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(progress_->records(), Join({kFlashRecords, kPostRecords}));
    EXPECT_FALSE(appliance_->exists("/volume1/upd@te/b@ckup"));
    const auto all = messages();
    const std::vector<std::string> road = {
        "updater:N ==== Start flash update ====",
        "updater:N This is brisel, gszDevMtdPartition=[/dev/mtd5]",
        "updater:N VEXARedBootUpdCheckAndApply(N): Skip bootloader update, no uboot_do_upd.sh "
        "exists",
        "updater:N number of partitions = [6]",
        "updater:N [RedBoot]  0x00000000  0x00040000  0x00020000",
        "updater:N [zImage]  0x00040000  0x00200000  0x00100000",
        "updater:N [rd.gz]  0x00240000  0x00580000  0x002C0000",
        "updater:N [vendor]  0x007C0000  0x00010000  0x00008000",
        "updater:N [RedBoot Config]  0x007D0000  0x00010000  0x00008000",
        "updater:N [FIS Directory]  0x007E0000  0x00020000  0x00000000",
        "updater:N ==== Finish flash update ====",
        "updater:N ==== Finish updater post-action ====",
        "updater:N Congratulations!! The update has been completed!!",
        kNoCallLine,
    };
    // In this order, with only the steps' own lines between them.
    auto from = all.begin();
    for (const auto &line : road) {
        const auto it = std::find(from, all.end(), line);
        ASSERT_NE(it, all.end()) << "missing or out of order: " << line;
        from = it + 1;
    }
    EXPECT_EQ(countLogged(kNoCallLine), 2u);  // the allocation and the release
    EXPECT_FALSE(logged("updater:N Failed to accomplish the update! (errno = 0)"));
    EXPECT_EQ(updateLog(),
              (std::vector<std::string>{"Start of the update...",
                                        "Upgrade from version 6.0.7300 to version 6.0.7400",
                                        "Congratulations!! The update has been completed!!"}));
    EXPECT_FALSE(appliance_->exists("/tmp/update.message"));
}

TEST_F(FullUpdate, ProgramFoundThroughTheSearchPathUsesTheVolumesUpdateDirectory) {
    startFlash();
    // A program path without "/" means "upd@te" on the volume.
    auto result = shell("PATH=/volume1/upd@te exec updater");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(progress_->records(), Join({kFlashRecords, kPostRecords}));

    progress_->clear();
    result = shell("PATH=/volume1/upd@te exec updater -v /volume9");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(progress_->records(), Records{"A:-3"});
    EXPECT_TRUE(logged("updater:N fail to chdir, errno = 2, No such file or directory"));
}

struct FailureCase {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // answers of the driver-buffer calls
    int exitCode;
    Records records;
    std::vector<std::string> lines;  // logged, line numbers as N
    const char *calls;               // the driver-buffer calls made, one argument a line
    bool backupKept;
    const char *message;  // the message file afterwards
};

TEST_F(FullUpdate, FailuresEndWithTheirNumberStageAndTail) {
    startFlash();
    const FailureCase cases[] = {
        {"allocation refused",
         {},
         {{"MTD_BUFFER_ALLOC", "5"}},
         23,
         {"A:10", "A:-23"},
         {"updater:N fail to malloc mtd driver buffer, error = 5, Input/output error", kNoCallLine},
         "1\n0\n",
         true,
         kRebootMessage},
        {"release refused after a success",
         {},
         {{"MTD_BUFFER_ALLOC", "0"}, {"MTD_BUFFER_RELEASE", "5"}},
         23,
         {},
         {"updater:N Congratulations!! The update has been completed!!",
          "updater:N fail to malloc mtd driver buffer, error = 5, Input/output error"},
         "1\n0\n",
         false,
         kRebootMessage},
        {"release refused after a success with -s",
         {"-s"},
         {{"MTD_BUFFER_ALLOC", "0"}, {"MTD_BUFFER_RELEASE", "5"}},
         23,
         {},
         {"updater:N Congratulations!! The update has been completed!!"},
         "1\n0\n",
         false,
         kRebootMessage},
        {"analysis refusal",
         {},
         {{"MTD_BUFFER_ALLOC", "0"}, {"MTD_BUFFER_RELEASE", "0"}},
         10,
         {"A:-10"},
         {},
         "0\n",
         true,
         ""},
        {"small update for another model",
         {"-r", "/volume1"},
         {{"MTD_BUFFER_ALLOC", "0"}, {"MTD_BUFFER_RELEASE", "0"}},
         12,
         {"A:-12"},
         {"updater:N Org Unique = [vexa_arm_cradle], New Unique=[vexa_arm_other]",
          "updater:N fail to analyze smallupdate Unique"},
         "0\n",
         true,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appliance_->remove(kCalls);
        appliance_->remove("/tmp/update.message");
        appliance_->remove(kUpdateLog);
        progress_->clear();
        const size_t seen = appliance_->syslogMessages().size();
        update_["buildnumber"] = std::string(c.name) == "analysis refusal" ? "7300" : "7400";
        update_["unique"] = c.exitCode == 12 ? "vexa_arm_other" : "vexa_arm_cradle";
        writeUpdate(kUpdateDir);

        const auto result = run(c.args, kHookDriver, c.env);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        Records expected = c.records;
        if (expected.empty()) {  // a success turned into a failure by the release
            const char letter = c.args.empty() ? 'R' : 'S';
            expected = Join({kFlashRecords, kPostRecords});
            expected[expected.size() - 2] = std::string(1, letter) + ":0";
            expected.back() = std::string(1, letter) + ":-23";
        }
        EXPECT_EQ(progress_->records(), expected);
        const auto all = messages();
        const std::vector<std::string> run(all.begin() + static_cast<long>(seen), all.end());
        for (const auto &line : c.lines) {
            EXPECT_NE(std::find(run.begin(), run.end(), line), run.end()) << line;
        }
        const std::string failed =
            "Failed to accomplish the update! (errno = " + std::to_string(c.exitCode) + ")";
        EXPECT_NE(std::find(run.begin(), run.end(), "updater:N " + failed), run.end());
        EXPECT_NE(
            std::find(run.begin(), run.end(), "updater:N No need to reset reason for v.7300 "),
            run.end());
        EXPECT_EQ(updateLog().back(), failed);
        EXPECT_EQ(appliance_->readFile(kCalls), c.calls);
        EXPECT_EQ(backupKept(), c.backupKept);
        EXPECT_EQ(appliance_->readFile("/tmp/update.message"), c.message);
    }
}

TEST_F(FullUpdate, UnreadableStartDirectoryEndsWithoutTheFinish) {
    startFlash();
    appliance_->mkdir("/start", 0711);  // others may pass through but not read it
    appliance_->writeFile(kUpdateLog, "", 0666);
    const auto result = shell(
        "cd /start && exec setpriv --reuid=65534 --regid=65534 --clear-groups "
        "/volume1/upd@te/updater");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(progress_->records(), Records{"A:-1"});
    EXPECT_TRUE(logged("updater:N fail to open current directory. errno=13, Permission denied"));
    EXPECT_TRUE(logged("updater:N Failed to accomplish the update! (errno = 1)"));
    EXPECT_EQ(countLogged(kNoCallLine), 0u);  // no release call
    EXPECT_TRUE(backupKept());
}

TEST_F(FullUpdate, FailedReturnToTheStartDirectoryTurnsASuccessIntoError2) {
    startFlash();
    // The run's own start directory; the update's program shuts it while the update runs.
    appliance_->mkdir("/start", 0755);
    ASSERT_EQ(chown(appliance_->host("/start").c_str(), 65534, 65534), 0);
    appliance_->writeFile("/volume1/upd@te/updater_manutil", "#!/bin/sh\nchmod 0 /start\n", 0755);
    appliance_->writeFile(kUpdateLog, "", 0666);
    appliance_->writeFile("/volume1/upd@te/noflashupdate", "");
    appliance_->remove("/volume1/upd@te/b@ckup");
    const auto result = shell(
        "cd /start && exec setpriv --reuid=65534 --regid=65534 --clear-groups "
        "/volume1/upd@te/updater -g");
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(progress_->records(), (Records{"C:0", "C:100", "R:0", "R:-2"}));
    EXPECT_TRUE(logged("updater:N updater_manutil exist, execute updater_manutil"));
    EXPECT_TRUE(logged("updater:N Congratulations!! The update has been completed!!"));
    EXPECT_TRUE(logged("updater:N Failed to accomplish the update! (errno = 2)"));
}

TEST_F(FullUpdate, BootLoaderScriptOutcome) {
    startFlash();
    // Its exit status is accepted whatever it is.
    appliance_->writeFile("/volume1/upd@te/uboot_do_upd.sh", "touch /tmp/script-ran\nexit 1\n");
    auto result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(appliance_->exists("/tmp/script-ran"));
    EXPECT_EQ(progress_->records(), Join({kFlashRecords, kPostRecords}));

    // A shell that cannot be waited for (the child is reaped behind the updater's back) is a
    // script that could not be run. A group update, so that no analysis needs the shell first.
    progress_->clear();
    writeUpdate(kUpdateDir);
    result =
        appliance_->run({"/bin/bash", "-c", "trap '' CHLD; exec /volume1/upd@te/updater -g"}, "/");
    EXPECT_EQ(result.exitCode, 19) << result.err;
    EXPECT_EQ(progress_->records(), (Records{"A:10", "P:0", "P:-19"}));
    EXPECT_TRUE(
        logged("updater:N VEXARedBootUpdCheckAndApply(N):Execute /bin/sh uboot_do_upd.sh Error"));
    EXPECT_TRUE(logged("updater:N fail to check if the uboot update is needed"));
    EXPECT_TRUE(backupKept());
}

TEST_F(FullUpdate, UnreadableFisDirectoryIsError18) {
    // A directory partition without an end record: the read runs off the device's end.
    const std::string noEnd(0x20000, 'A');
    startFlash(&noEnd);
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 18) << result.err;
    EXPECT_EQ(progress_->records(), (Records{"A:10", "P:0", "P:-18"}));
    EXPECT_TRUE(logged("updater:N fail to get partition info"));
    EXPECT_EQ(countLogged(kNoCallLine), 2u);
    EXPECT_TRUE(backupKept());
}

// A partition of the table that the directory lacks fails the plan: error 19, and the backup
// of an earlier run stays.
TEST_F(FullUpdate, PlanFailureIsError19) {
    testsupport::FlashLayout layout = testsupport::ApplianceFlashLayout();
    layout.parts[3].name = "vend0r";
    startFlash(layout);
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 19) << result.err;
    EXPECT_EQ(progress_->records(), (Records{"A:10", "P:0", "P:10", "P:-19"}));
    EXPECT_TRUE(logged("updater:N fail to initialize patch info "));
    EXPECT_TRUE(logged("updater:N Failed to accomplish the update! (errno = 19)"));
    EXPECT_TRUE(backupKept());
}

// The update's own program gets the update directory and the volume; its failure is only logged.
TEST_F(FullUpdate, FailingUpdateProgramIsOnlyLogged) {
    startFlash();
    appliance_->writeFile("/volume1/upd@te/updater_manutil",
                          "#!/bin/sh\necho \"$1|$2\" > /tmp/manutil.args\nexit 3\n", 0755);
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(appliance_->readFile("/tmp/manutil.args"), "/volume1/upd@te|/volume1\n");
    EXPECT_TRUE(logged("updater:N updater_manutil exist, execute updater_manutil"));
    EXPECT_TRUE(logged("updater:N Fail to execute /volume1/upd@te/updater_manutil"));
    EXPECT_EQ(progress_->records(), Join({kFlashRecords, kPostRecords}));
}

TEST_F(FullUpdate, NoFlashUpdateSkipsTheAllocationButNotTheRelease) {
    startFlash();
    appliance_->writeFile("/volume1/upd@te/noflashupdate", "");
    const auto result = run({}, kHookDriver, {{"MTD_BUFFER_RELEASE", "0"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(progress_->records(), kPostRecords);
    EXPECT_TRUE(logged("updater:N ==== Skip flash update ===="));
    EXPECT_FALSE(logged("updater:N ==== Start flash update ===="));
    EXPECT_EQ(appliance_->readFile(kCalls), "0\n");
}

TEST_F(FullUpdate, SmallUpdateSkipsThePostAction) {
    startFlash();
    // An installed build that the full analysis would refuse: the small update only checks the
    // model, in any letter case.
    update_["buildnumber"] = "7000";
    update_["unique"] = "VEXA_ARM_CRADLE";
    writeUpdate(kUpdateDir);
    const auto result = run({"-r", "/volume1"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(progress_->records(), Join({kFlashRecords, Records{"C:0", "C:100", "R:0", "R:0"}}));
}

TEST_F(FullUpdate, FailureOnTheResetBuildResetsTheUpgradeReasons) {
    startFlash();
    system_["buildnumber"] = "7135";
    appliance_->writeFile("/etc.defaults/VERSION", testsupport::KeyValueText(system_));
    update_["unique"] = "vexa_arm_other";
    writeUpdate(kUpdateDir);
    const auto result = run({"-r", "/volume1"});
    EXPECT_EQ(result.exitCode, 12);
    EXPECT_TRUE(logged("updater:N Start reset reason for v.7135 "));
    EXPECT_FALSE(logged("updater:N No need to reset reason for v.7135 "));

    // Without a readable installed record the reset is not even considered.
    appliance_->remove("/etc.defaults/VERSION");
    run({"-r", "/volume1"});
    const auto all = messages();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string &m) {
        return m.rfind("updater:N Failed to get build number [0x0900 file_get_key_value:N]", 0) ==
               0;
    }));
}

// An update directory whose absolute path does not fit ends the run before anything is read,
// also where a shorter cut of the path would name a real directory with an update in it.
TEST_F(FullUpdate, OverlongUpdateDirectoryPathIsError3) {
    startFlash();
    std::string deep = "/volume1/upd@te";
    while (deep.size() <= 300) {
        deep += "/" + std::string(40, 'd');
    }
    appliance_->installBinary("updater", deep + "/updater");
    writeUpdate(deep);
    // The directory that the program path cut to 255 characters would name holds an update too,
    // with a program that the run must never start.
    const std::string cut = (deep + "/updater").substr(0, 255);
    const std::string cutDir = cut.substr(0, cut.rfind('/'));
    writeUpdate(cutDir);
    appliance_->writeFile(cutDir + "/updater_manutil", "#!/bin/sh\ntouch /tmp/manutil-ran\n", 0755);
    struct Run {
        std::string program;
        std::string cwd;
        const char *message;
    } runs[] = {
        {"./updater", deep,
         "updater:N fail to get the path of the update directory, errno = 34, Numerical result "
         "out of range"},
        {deep + "/updater", "/",
         "updater:N fail to get the path of the update directory, errno = 36, File name too "
         "long"},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.program);
        progress_->clear();
        const auto result = appliance_->run({r.program}, r.cwd);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_EQ(progress_->records(), Records{"A:-3"});
        EXPECT_TRUE(logged(r.message));
        EXPECT_FALSE(appliance_->exists("/tmp/manutil-ran"));
        EXPECT_TRUE(backupKept(deep));
    }
}

// Blanks, quotes and shell syntax in the update directory's path are only names.
TEST_F(FullUpdate, HostileUpdateDirectoryNameRunsAsAPlainOne) {
    startFlash();
    const std::string dir =
        "/volume1/a b'c\"d$(touch /tmp/injected)`touch /tmp/injected`;touch /tmp/injected;x";
    appliance_->installBinary("updater", dir + "/updater");
    writeUpdate(dir);
    const auto result = appliance_->run({dir + "/updater"}, "/");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(progress_->records(), Join({kFlashRecords, kPostRecords}));
    EXPECT_FALSE(appliance_->exists(dir + "/b@ckup"));
    EXPECT_FALSE(appliance_->exists("/tmp/injected"));
    EXPECT_FALSE(appliance_->exists("/injected"));
}

// The records of a run that writes partitions: the set-up and backups, the write's own values
// from 60 to 100 (rising unless an attempt was repeated, which counts its erase again), then the
// given tail.
void ExpectWriteRecords(const Records &records, const Records &tail, bool rising = true) {
    const Records head = {"A:10", "P:0",  "P:10", "P:20", "P:30", "P:35",
                          "P:40", "P:45", "P:50", "P:55", "P:60"};
    ASSERT_GE(records.size(), head.size() + tail.size());
    EXPECT_EQ(Records(records.begin(), records.begin() + long(head.size())), head);
    EXPECT_EQ(Records(records.end() - long(tail.size()), records.end()), tail);
    int last = 60;
    for (size_t i = head.size(); i < records.size() - tail.size(); ++i) {
        ASSERT_EQ(records[i].rfind("P:", 0), 0u) << records[i];
        const int value = std::stoi(records[i].substr(2));
        EXPECT_LE(value, 100);
        EXPECT_GE(value, rising ? last : 60) << "progress went back at record " << i;
        last = value;
    }
}

TEST_F(FullUpdate, SuccessWithAResizeWritesEachImageAndItsEntry) {
    startFlash(testsupport::ApplianceFlashLayout());
    resizingImages();
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ExpectWriteRecords(progress_->records(), Join({Records{"P:100"}, kPostRecords}));
    // The kernel gives its last block to the ramdisk, which starts one block earlier.
    EXPECT_EQ(fisEntries(), (std::vector<std::string>{
                                "RedBoot 0x00000000 0x00040000 0x00020000",
                                "zImage 0x00040000 0x001F0000 0x00180000",
                                "rd.gz 0x00230000 0x00590000 0x00588000",
                                "vendor 0x007C0000 0x00010000 0x00008000",
                                "RedBoot Config 0x007D0000 0x00010000 0x00008000",
                                "FIS Directory 0x007E0000 0x00020000 0x00000000",
                            }));
    const std::string now = chip();
    EXPECT_TRUE(now.substr(0x40000, 0x1F0000) == zImage_ + std::string(0x70000, '\xFF'));
    EXPECT_TRUE(now.substr(0x230000, 0x590000) == ramdisk_ + std::string(0x8000, '\xFF'));
    for (const size_t untouched : {0u, 3u, 4u}) {
        EXPECT_TRUE(now.substr(layout_.parts[untouched].offset, layout_.parts[untouched].size) ==
                    originalPart(untouched))
            << layout_.parts[untouched].name;
    }
    EXPECT_FALSE(appliance_->exists("/volume1/upd@te/b@ckup"));
}

TEST_F(FullUpdate, BootLoaderEqualToTheFlashIsSkipped) {
    startFlash(testsupport::ApplianceFlashLayout());
    std::string loader = layout_.parts[0].data;  // the rest of the partition is erased
    appliance_->writeFile("/volume1/upd@te/RedBoot.msys", loader);
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(logged("Skipping RedBoot.msys due to the checksum matches"));
    EXPECT_TRUE(chip() == original_);
}

TEST_F(FullUpdate, BootLoaderThatDiffersByOneByteIsWritten) {
    startFlash(testsupport::ApplianceFlashLayout());
    std::string loader = layout_.parts[0].data;
    loader[0x1234] = char(loader[0x1234] ^ 0x01);
    appliance_->writeFile("/volume1/upd@te/RedBoot.msys", loader);
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(logged("Skipping RedBoot.msys due to the checksum matches"));
    const std::string now = chip();
    EXPECT_TRUE(now.substr(0, 0x40000) == loader + std::string(0x40000 - loader.size(), '\xFF'));
    EXPECT_TRUE(now.substr(0x40000) == original_.substr(0x40000));
}

TEST_F(FullUpdate, FailedWriteRollsTheWholeChipBack) {
    // Every attempt at the ramdisk fails at its first write; the rollback's writes succeed.
    startFlash(testsupport::ApplianceFlashLayout(), {"fail-write mtd2 1 3"});
    resizingImages();
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 20) << result.err;
    ExpectWriteRecords(progress_->records(), Records{"P:-20"}, false);
    EXPECT_TRUE(logged("updater:N fail to patch new binaries!!"));
    EXPECT_FALSE(logged("updater:N UPDTRollBack() fail"));
    EXPECT_TRUE(chip() == original_) << "the chip differs from the one before the update";
    EXPECT_FALSE(appliance_->exists("/volume1/upd@te/b@ckup"));
    EXPECT_TRUE(logged("updater:N Failed to accomplish the update! (errno = 20)"));
}

TEST_F(FullUpdate, FailedRollbackKeepsTheWholeBackup) {
    // The ramdisk's partition cannot be erased at all: its write fails its verify three times,
    // and the rollback stops at its erase.
    startFlash(testsupport::ApplianceFlashLayout(), {"fail-erase mtd2 1 0"});
    resizingImages();
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 20) << result.err;
    ExpectWriteRecords(progress_->records(), Records{"P:-20"}, false);
    EXPECT_TRUE(logged("updater:N UPDTRollBack() fail"));
    EXPECT_TRUE(logged(
        "updater:N keep /volume1/upd@te/b@ckup: the rollback did not restore every partition"));
    for (size_t i = 0; i < layout_.parts.size(); ++i) {
        const std::string name = layout_.parts[i].name;
        EXPECT_TRUE(appliance_->readFile("/volume1/upd@te/b@ckup/mtd_" + name) == originalPart(i))
            << name;
    }
    EXPECT_TRUE(logged("updater:N Failed to accomplish the update! (errno = 20)"));
}

TEST_F(FullUpdate, FailedBackupIsError15AndKeepsWhatWasCopied) {
    // A seventh directory entry that no device serves stops the backup after the six.
    testsupport::FlashLayout layout = testsupport::ApplianceFlashLayout();
    layout.chipSize = 0x810000;
    testsupport::FlashPart extra;
    extra.name = "extra";
    extra.offset = 0x800000;
    extra.size = 0x10000;
    layout.parts.push_back(extra);
    startFlash(layout);
    resizingImages();
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 15) << result.err;
    EXPECT_EQ(progress_->records(),
              Join({Records{"A:10", "P:0", "P:10", "P:20"}, kBackupRecords, Records{"P:-15"}}));
    EXPECT_TRUE(logged("updater:N fail to backup old patch info "));
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(appliance_->readFile("/volume1/upd@te/b@ckup/mtd_" + layout_.parts[i].name) ==
                    originalPart(i))
            << layout_.parts[i].name;
    }
    EXPECT_TRUE(chip() == original_);
}

// A group update writes without any backup, skips the post-action, and a failed write is not
// rolled back.
TEST_F(FullUpdate, GroupUpdateWritesWithoutBackupAndUndoesNothing) {
    startFlash(testsupport::ApplianceFlashLayout(), {"fail-write mtd2 1 3"});
    resizingImages();
    const auto result = run({"-g"});
    EXPECT_EQ(result.exitCode, 20) << result.err;
    const Records records = progress_->records();
    EXPECT_EQ(Records(records.begin(), records.begin() + 5),
              (Records{"A:10", "P:0", "P:10", "P:20", "P:60"}));
    EXPECT_EQ(records.back(), "P:-20");
    EXPECT_EQ(std::count(records.begin(), records.end(), "P:30"), 0);
    const auto all = messages();
    EXPECT_FALSE(std::any_of(all.begin(), all.end(), [](const std::string &m) {
        return m.find("UPDTBackupOldPartition") != std::string::npos ||
               m.find("recoverying") != std::string::npos;
    }));
    // The kernel partition was written at its new size, and it stays so.
    const std::string now = chip();
    EXPECT_TRUE(now.substr(0x40000, 0x180000) == zImage_);
    EXPECT_FALSE(now == original_);
    EXPECT_FALSE(appliance_->exists("/volume1/upd@te/b@ckup"));
}

TEST_F(FullUpdate, GroupUpdateSkipsThePostAction) {
    startFlash(testsupport::ApplianceFlashLayout());
    resizingImages();
    const auto result = run({"-g"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const Records records = progress_->records();
    const Records tail = {"P:100", "C:0", "C:100", "R:0", "R:0"};
    ASSERT_GE(records.size(), tail.size());
    EXPECT_EQ(Records(records.end() - long(tail.size()), records.end()), tail);
    EXPECT_EQ(std::count(records.begin(), records.end(), "P:30"), 0);
    EXPECT_TRUE(chip().substr(0x230000, ramdisk_.size()) == ramdisk_);
}

// A partition that fails every attempt, with a rollback that cannot restore another one: the
// rollback still restores the partitions after it, and the backup stays.
TEST_F(FullUpdate, RollbackGoesOnPastAPartitionItCannotRestore) {
    // The kernel's write erases its four 512 KiB chunks; from the fifth request on, the
    // rollback's, every erase of it fails. Every attempt at the ramdisk fails at its write.
    startFlash(testsupport::ApplianceFlashLayout(), {"fail-erase mtd1 5 0", "fail-write mtd2 1 3"});
    const std::string kernel = testsupport::ImageBytes(0x3000, 61);
    appliance_->writeFile(std::string(kUpdateDir) + "/zImage", kernel);
    appliance_->writeFile(std::string(kUpdateDir) + "/rd.bin", testsupport::ImageBytes(0x3000, 62));
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 20) << result.err;
    EXPECT_EQ(progress_->records().back(), "P:-20");
    EXPECT_TRUE(logged("updater:N UPDTRollBack() fail"));
    const std::string now = chip();
    // The kernel keeps what the write put there, and its entry says so; the other partitions
    // are as before the run.
    const auto &zImage = layout_.parts[1];
    EXPECT_TRUE(now.substr(zImage.offset, zImage.size) ==
                kernel + std::string(zImage.size - kernel.size(), '\xFF'));
    EXPECT_TRUE(now.substr(0, zImage.offset) == original_.substr(0, zImage.offset));
    const uint32_t directory = layout_.parts[5].offset;
    EXPECT_TRUE(
        now.substr(zImage.offset + zImage.size, directory - zImage.offset - zImage.size) ==
        original_.substr(zImage.offset + zImage.size, directory - zImage.offset - zImage.size))
        << "the ramdisk's partition was not restored";
    EXPECT_EQ(fisEntries(), (std::vector<std::string>{
                                "RedBoot 0x00000000 0x00040000 0x00020000",
                                "zImage 0x00040000 0x00200000 0x00003000",
                                "rd.gz 0x00240000 0x00580000 0x002C0000",
                                "vendor 0x007C0000 0x00010000 0x00008000",
                                "RedBoot Config 0x007D0000 0x00010000 0x00008000",
                                "FIS Directory 0x007E0000 0x00020000 0x00000000",
                            }));
    for (size_t i = 0; i < layout_.parts.size(); ++i) {
        const std::string name = layout_.parts[i].name;
        EXPECT_TRUE(appliance_->readFile("/volume1/upd@te/b@ckup/mtd_" + name) == originalPart(i))
            << name;
    }
}

// A plan that the flash cannot hold: the flash layout, the update's images and what the refusal
// logs.
struct PlanCase {
    const char *name;
    std::vector<std::pair<size_t, std::pair<uint32_t, uint32_t>>> moves;  // part: offset, size
    std::vector<std::pair<std::string, size_t>> images;                   // file: size
    std::vector<std::string> args;
    uint32_t chipSize;  // 0: the appliance's
    const char *line;
    std::vector<testsupport::FlashPart> extra = {};  // further directory records, no table entry
    std::vector<std::pair<size_t, uint32_t>> dataLengths = {};  // part: its entry's data length
};

void PrintTo(const PlanCase &c, std::ostream *os) {
    *os << c.name;
}

class FullUpdatePlan : public FullUpdate, public ::testing::WithParamInterface<PlanCase> {};

// Refused before the backup, and nothing is written.
TEST_P(FullUpdatePlan, RefusedBeforeAnythingIsWritten) {
    const PlanCase &c = GetParam();
    testsupport::FlashLayout layout = testsupport::ApplianceFlashLayout();
    if (c.chipSize != 0) {
        layout.chipSize = c.chipSize;
    }
    for (const auto &[part, window] : c.moves) {
        testsupport::FlashPart &moved = layout.parts[part];
        moved.offset = window.first;
        moved.size = window.second;
        moved.data.resize(std::min<size_t>(moved.data.size(), window.second / 2));
    }
    layout.parts.insert(layout.parts.end(), c.extra.begin(), c.extra.end());
    for (const auto &[part, dataLength] : c.dataLengths) {
        layout.parts[part].dataLength = dataLength;
    }
    startFlash(layout);
    uint32_t seed = 70;
    for (const auto &[file, size] : c.images) {
        appliance_->writeFile(std::string(kUpdateDir) + "/" + file,
                              testsupport::ImageBytes(size, seed++));
    }
    const auto result = run(c.args);
    EXPECT_EQ(result.exitCode, 19) << result.err;
    EXPECT_EQ(progress_->records(), (Records{"A:10", "P:0", "P:10", "P:-19"}));
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(chip() == original_);
    std::vector<std::string> changes;
    for (const auto &request : flash_->log()) {
        for (const char *change : {"MEMUNLOCK", "MEMERASE", "write", "SETPART", "FISMODIFY"}) {
            if (request.rfind(change, 0) == 0) {
                changes.push_back(request);
            }
        }
    }
    EXPECT_EQ(changes, std::vector<std::string>{});
    EXPECT_TRUE(backupKept()) << "no backup was made";
}

constexpr size_t kRamdiskOneBlockLonger = 0x580000 + 0x8000;

const PlanCase kPlanCases[] = {
    {"RamdiskBeforeTheKernel",
     {{1, {0x5C0000, 0x200000}}, {2, {0x40000, 0x580000}}},
     {{"rd.bin", kRamdiskOneBlockLonger}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partitions [RedBoot] and [rd.gz] overlap"},
    {"VendorImageLongerThanItsPartition",
     {},
     {{"vendor", 0x18000}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partition [vendor] needs 2 erase blocks but has 1"},
    {"KernelPartitionNotOfWholeEraseBlocks",
     {{1, {0x40000, 0x1F8000}}},
     {{"zImage", 0x3000}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partition [zImage] at 0x00040000 size 0x001F8000 is not made of "
     "whole erase blocks of 0x00010000"},
    {"GapBetweenTheKernelAndTheRamdisk",
     {{1, {0x40000, 0x180000}}},
     {{"rd.bin", kRamdiskOneBlockLonger}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partition [zImage] leaves flash at 0x001B0000 to no partition"},
    {"RamdiskAfterTheDirectory",
     {{2, {0x800000, 0x80000}}},
     {{"rd.bin", 0x3000}},
     {},
     0x880000,
     "UPDTCheckPatchPlan(N): partition [rd.gz] at 0x00800000 size 0x00080000 lies outside the "
     "flash 0x00000000-0x00800000"},
    {"GroupUpdateThatMovesTheKernelWithoutItsImage",
     {},
     {{"rd.bin", kRamdiskOneBlockLonger}},
     {"-g"},
     0,
     "UPDTCheckPatchPlan(N): partition [zImage] has no image in the update, and a group update "
     "keeps no backup to write it from"},
    // The kernel can give 16 blocks, the ramdisk needs 17.
    {"RamdiskLongerThanTheKernelCanGive",
     {},
     {{"rd.bin", 0x580000 + 17 * 0x10000}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partition [rd.gz] needs 1 erase blocks more than the other "
     "partitions can give"},
    // The kernel and the ramdisk can give 60 blocks together, the boot loader needs 61.
    {"GroupUpdateOfABootLoaderLongerThanTheOthersCanGive",
     {},
     {{"RedBoot.msys", 0x40000 + 61 * 0x10000}},
     {"-g"},
     0,
     "UPDTCheckPatchPlan(N): partition [RedBoot] needs 1 erase blocks more than the other "
     "partitions can give"},
    {"EmptyKernelImage",
     {},
     {{"zImage", 0}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partition [zImage] would be written from an empty image [zImage]"},
    // The kernel's entry counts no data, so all its blocks seem spare and it gives one.
    {"KernelWhoseEntryCountsNoDataWouldShrink",
     {},
     {{"rd.bin", kRamdiskOneBlockLonger}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partition [zImage] must move or change length without an image in "
     "the update, and its directory entry counts no data to keep",
     {},
     {{1, 0}}},
    // The ramdisk grows down into a record between it and the kernel.
    {"RamdiskGrowsOverARecordOutsideTheTable",
     {{1, {0x40000, 0x1F0000}}},
     {{"rd.bin", kRamdiskOneBlockLonger}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partitions [rd.gz] and [spare] overlap",
     {{"spare", 0x230000, 0x10000, "", 0}}},
    // The boot loader grows into the gap between it and the kernel.
    {"BootLoaderGrowsIntoFlashNoPartitionCovered",
     {{1, {0x50000, 0x1F0000}}},
     {{"RedBoot.msys", 0x40000 + 1}},
     {},
     0,
     "UPDTCheckPatchPlan(N): partition [RedBoot] takes flash at 0x00040000 that the resized "
     "partitions did not cover"},
};

INSTANTIATE_TEST_SUITE_P(Plans, FullUpdatePlan, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase> &param) {
                             return std::string(param.param.name);
                         });

// An update that brings the directory's own image along with a resize: the image, how the run
// ends and what it logs. The directory in flash must name where each image now lies and describe
// no overlapping records, or the write fails and is rolled back; an image whose own records
// overlap or lie outside the flash is refused before anything is written.
struct DirectoryCase {
    const char *name;
    std::vector<std::pair<size_t, std::pair<size_t, uint32_t>>> edits;  // record: field, value
    std::vector<std::string> added;  // records after the flash's own six
    int exitCode;
    const char *line;
};

void PrintTo(const DirectoryCase &c, std::ostream *os) {
    *os << c.name;
}

// Byte offsets of a record's fields.
constexpr size_t kFlashBase = 16;
constexpr size_t kSize = 24;
constexpr size_t kDataLength = 32;

class FullUpdateDirectoryImage : public FullUpdate,
                                 public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(FullUpdateDirectoryImage, WithAResize) {
    const DirectoryCase &c = GetParam();
    startFlash(testsupport::ApplianceFlashLayout());
    resizingImages();
    // The directory the flash holds, changed as the case says.
    std::string directory = originalPart(5).substr(0, 6 * 256);
    for (const auto &[record, field] : c.edits) {
        memcpy(directory.data() + record * 256 + field.first, &field.second, 4);
    }
    for (const auto &record : c.added) {
        directory += record;
    }
    directory += std::string(256, '\xFF');
    appliance_->writeFile(std::string(kUpdateDir) + "/FIS Directory", directory);
    const auto result = run({});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.line != nullptr) {
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
    if (c.exitCode == 19) {
        EXPECT_EQ(progress_->records(), (Records{"A:10", "P:0", "P:10", "P:-19"}));
        EXPECT_TRUE(chip() == original_);
        EXPECT_TRUE(backupKept()) << "no backup was made";
        return;
    }
    EXPECT_FALSE(appliance_->exists("/volume1/upd@te/b@ckup"));
    if (c.exitCode == 20) {
        EXPECT_EQ(progress_->records().back(), "P:-20");
        EXPECT_FALSE(logged("updater:N UPDTRollBack() fail"));
        EXPECT_TRUE(chip() == original_);
        return;
    }
    EXPECT_EQ(fisEntries(), (std::vector<std::string>{
                                "RedBoot 0x00000000 0x00040000 0x00020000",
                                "zImage 0x00040000 0x001F0000 0x00180000",
                                "rd.gz 0x00230000 0x00590000 0x00588000",
                                "vendor 0x007C0000 0x00010000 0x00008000",
                                "RedBoot Config 0x007D0000 0x00010000 0x00008000",
                                "FIS Directory 0x007E0000 0x00020000 0x00000700",
                            }));
    EXPECT_TRUE(chip().substr(0x230000, ramdisk_.size()) == ramdisk_);
}

const DirectoryCase kDirectoryCases[] = {
    {"AsInFlash", {}, {}, 0, nullptr},
    // Describes partitions that the update leaves alone otherwise than the flash does.
    {"VendorMisdescribed",
     {{3, {kDataLength, 0x9000}}},
     {},
     20,
     "UPDTDoPatch(N): FIS entry of [vendor] in flash reads 0x007C0000 0x00010000 0x00009000, "
     "planned 0x007C0000 0x00010000 0x00008000"},
    {"BootLoaderElsewhere",
     {{0, {kFlashBase, 0x10000}}, {0, {kSize, 0x30000}}},
     {},
     20,
     "UPDTDoPatch(N): FIS entry of [RedBoot] in flash reads 0x00010000 0x00030000 0x00020000, "
     "planned 0x00000000 0x00040000 0x00020000"},
    // A record that no partition of the table is, where the ramdisk grows once resized: the
    // image itself is sound, the directory it leaves is not.
    {"RecordWhereTheRamdiskGrows",
     {{1, {kSize, 0x1F0000}}},
     {testsupport::FisRecord("spare", 0x230000, 0x10000, 0)},
     20,
     "UPDTDoPatch(N): records [rd.gz] and [spare] of the directory in flash overlap"},
    {"RecordOverTheBootLoader",
     {},
     {testsupport::FisRecord("spare", 0, 0x10000, 0)},
     19,
     "UPDTCheckPatchPlan(N): records [RedBoot] and [spare] of the update's directory overlap"},
    {"SecondKernelRecordOverTheRamdisk",
     {},
     {testsupport::FisRecord("zImage", 0x240000, 0x10000, 0)},
     19,
     "UPDTCheckPatchPlan(N): records [rd.gz] and [zImage] of the update's directory overlap"},
    {"RecordBeyondTheFlash",
     {},
     {testsupport::FisRecord("spare", 0x800000, 0x10000, 0)},
     19,
     "UPDTCheckPatchPlan(N): record [spare] of the update's directory at 0x00800000 size "
     "0x00010000 lies outside the flash 0x00000000-0x00800000"},
};

INSTANTIATE_TEST_SUITE_P(Directories, FullUpdateDirectoryImage,
                         ::testing::ValuesIn(kDirectoryCases),
                         [](const ::testing::TestParamInfo<DirectoryCase> &param) {
                             return std::string(param.param.name);
                         });

// A directory image, and a rollback that restores the directory first and then cannot erase the
// kernel's partition: the kernel keeps what the write put there, and its entry says so again.
TEST_F(FullUpdate, RollbackAfterADirectoryImageNamesTheKernelItCouldNotRestore) {
    // The kernel's write erases its shrunk partition with ten requests; every later erase of it,
    // the rollback's, fails.
    startFlash(testsupport::ApplianceFlashLayout(), {"fail-erase mtd1 11 0"});
    resizingImages();
    // The directory misdescribes the vendor area, so the write fails once it reads it back.
    std::string directory = originalPart(5).substr(0, 7 * 256);
    const uint32_t vendorDataLength = 0x9000;
    memcpy(directory.data() + 3 * 256 + kDataLength, &vendorDataLength, 4);
    appliance_->writeFile(std::string(kUpdateDir) + "/FIS Directory", directory);
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 20) << result.err;
    EXPECT_TRUE(logged("updater:N UPDTRollBack() fail"));
    EXPECT_EQ(fisEntries(), (std::vector<std::string>{
                                "RedBoot 0x00000000 0x00040000 0x00020000",
                                "zImage 0x00040000 0x001F0000 0x00180000",
                                "rd.gz 0x00240000 0x00580000 0x002C0000",
                                "vendor 0x007C0000 0x00010000 0x00008000",
                                "RedBoot Config 0x007D0000 0x00010000 0x00008000",
                                "FIS Directory 0x007E0000 0x00020000 0x00000000",
                            }));
    const std::string now = chip();
    EXPECT_TRUE(now.substr(0x40000, 0x1F0000) == zImage_ + std::string(0x70000, '\xFF'));
    EXPECT_TRUE(now.substr(0, 0x40000) == original_.substr(0, 0x40000));
    EXPECT_TRUE(now.substr(0x240000, 0x5A0000) == original_.substr(0x240000, 0x5A0000))
        << "the ramdisk, the vendor area and the boot loader's configuration are restored";
    EXPECT_TRUE(appliance_->readFile("/volume1/upd@te/b@ckup/mtd_zImage") == originalPart(1));
}

// An update of the ramdisk alone that needs three blocks more: the kernel gives them and, as the
// update brings no kernel, its own data goes back to the start of its shrunk partition.
TEST_F(FullUpdate, RamdiskAloneThatNeedsBlocksKeepsTheKernelItShrinks) {
    startFlash(testsupport::ApplianceFlashLayout());
    ramdisk_ = testsupport::ImageBytes(0x580000 + 2 * 0x10000 + 1, 25);  // 91 blocks in 88
    appliance_->writeFile(std::string(kUpdateDir) + "/rd.bin", ramdisk_);
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(fisEntries(), (std::vector<std::string>{
                                "RedBoot 0x00000000 0x00040000 0x00020000",
                                "zImage 0x00040000 0x001D0000 0x00100000",
                                "rd.gz 0x00210000 0x005B0000 0x005A0001",
                                "vendor 0x007C0000 0x00010000 0x00008000",
                                "RedBoot Config 0x007D0000 0x00010000 0x00008000",
                                "FIS Directory 0x007E0000 0x00020000 0x00000000",
                            }));
    const std::string now = chip();
    EXPECT_TRUE(now.substr(0x40000, 0x1D0000) ==
                originalPart(1).substr(0, 0x100000) + std::string(0xD0000, '\xFF'));
    EXPECT_TRUE(now.substr(0x210000, 0x5B0000) ==
                ramdisk_ + std::string(0x5B0000 - ramdisk_.size(), '\xFF'));
    EXPECT_TRUE(now.substr(0, 0x40000) == original_.substr(0, 0x40000));
    EXPECT_TRUE(now.substr(0x7C0000, 0x20000) == original_.substr(0x7C0000, 0x20000));
}

// --- faults while writing an update of all six images ----------------------------------------

const char *const kPartNames[6] = {"RedBoot", "zImage",         "rd.gz",
                                   "vendor",  "RedBoot Config", "FIS Directory"};
const char *const kImageFiles[6] = {"RedBoot.msys", "zImage",         "rd.bin",
                                    "vendor",       "RedBoot Config", "FIS Directory"};
// Every image is written with one request and read back in two chunks of 8192 bytes.
constexpr uint32_t kSmallImage = 0x3000;
constexpr char kFlipOffset[] = "0x2045";

// The update's images: five that differ from the flash, and the directory that describes the
// appliance's partitions each holding one of them.
std::vector<std::string> SixImages(const testsupport::FlashLayout &layout) {
    std::vector<std::string> images;
    for (size_t i = 0; i < 5; ++i) {
        images.push_back(testsupport::ImageBytes(kSmallImage, uint32_t(51 + i)));
    }
    std::string directory;
    for (const auto &part : layout.parts) {
        directory += testsupport::FisRecord(part.name, part.offset, part.size, kSmallImage);
    }
    directory.resize(kSmallImage, '\xFF');  // the end record, then erased flash
    images.push_back(directory);
    return images;
}

enum class Fault { kEraseFails, kWriteFails, kWriteLost, kReadFlipped };
// Writes that the flash drops while the rollback restores a partition.
enum class Loss { kNone, kOnce, kForGood };

struct FaultCase {
    size_t part;  // the partition, in table order, whose device misbehaves
    Fault fault;
    bool always;  // in all three attempts; otherwise in the first only
    Loss loss = Loss::kNone;
    size_t lossPart = 0;  // another partition, whose writes after the write's own are lost
};

// The emulator's fault for a case: it hits the write's requests only, never the rollback's.
std::string FaultCommand(const FaultCase &c, const testsupport::FlashLayout &layout) {
    const std::string dev = "mtd" + std::to_string(c.part);
    const uint32_t attempts = c.always ? 3 : 1;
    switch (c.fault) {
        case Fault::kEraseFails: {
            // An attempt erases in 512 KiB chunks, then in erase blocks.
            const uint32_t size = layout.parts[c.part].size;
            const uint32_t requests = size / 0x80000 + size % 0x80000 / layout.eraseSize;
            return "fail-erase " + dev + " 1 " + std::to_string(requests * attempts);
        }
        case Fault::kWriteFails:
            return "fail-write " + dev + " 1 " + std::to_string(attempts);
        case Fault::kWriteLost:
            return "lost-write " + dev + " 1 " + std::to_string(attempts);
        case Fault::kReadFlipped: {
            // The backup reads the byte before the write, and so does the check whether the
            // boot loader differs.
            const uint32_t before = c.part == 0 ? 2 : 1;
            return "flip-read " + dev + " " + kFlipOffset + " 0x10 " + std::to_string(before + 1) +
                   " " + std::to_string(attempts);
        }
    }
    return "";
}

// The emulator's faults for a case: the write's, and the lost writes of another partition, which
// the update writes with one request when the write reaches it.
std::vector<std::string> FaultCommands(const FaultCase &c, const testsupport::FlashLayout &layout) {
    std::vector<std::string> commands = {FaultCommand(c, layout)};
    if (c.loss != Loss::kNone) {
        commands.push_back("lost-write mtd" + std::to_string(c.lossPart) +
                           (c.lossPart < c.part ? " 2" : " 1") +
                           (c.loss == Loss::kOnce ? " 1" : " 0"));
    }
    return commands;
}

void PrintTo(const FaultCase &c, std::ostream *os) {
    for (const auto &command : FaultCommands(c, testsupport::ApplianceFlashLayout())) {
        *os << command << "; ";
    }
}

class FullUpdateFault : public FullUpdate, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FullUpdateFault, RetryCuresOrRollbackRestoresTheWholeChip) {
    const FaultCase c = GetParam();
    const testsupport::FlashLayout layout = testsupport::ApplianceFlashLayout();
    startFlash(layout, FaultCommands(c, layout));
    const std::vector<std::string> images = SixImages(layout);
    for (size_t i = 0; i < 6; ++i) {
        appliance_->writeFile(std::string(kUpdateDir) + "/" + kImageFiles[i], images[i]);
    }
    const auto result = run({});
    const std::string dev = "/dev/mtd" + std::to_string(c.part);
    if (!c.always) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(
            countLogged("updater:N(UPDTDoPatch) Try to Erase MTD Partition(" + dev + "), [1/3]..."),
            1u)
            << "the second attempt cures the fault";
        testsupport::FlashLayout after = layout;
        std::vector<std::string> entries;
        for (size_t i = 0; i < 6; ++i) {
            after.parts[i].data = images[i];
            entries.push_back(EntryLine(kPartNames[i], layout.parts[i].offset, layout.parts[i].size,
                                        kSmallImage));
        }
        EXPECT_TRUE(chip() == testsupport::BuildChipImage(after))
            << "each partition holds its image followed by erased flash";
        EXPECT_EQ(fisEntries(), entries);
        return;
    }
    EXPECT_EQ(result.exitCode, 20) << result.err;
    EXPECT_EQ(progress_->records().back(), "P:-20");
    EXPECT_EQ(countLogged("updater:N(UPDTDoPatch) Try to Update [" + dev + "] 3 counts failed ..."),
              1u);
    // A partition that the write reached and whose restore never reads back as its backup fails
    // the rollback, and the backup stays whole.
    const bool restoreFails = c.loss == Loss::kForGood && c.lossPart < c.part;
    if (restoreFails) {
        EXPECT_TRUE(logged("updater:N UPDTRollBack() fail"));
        EXPECT_EQ(countLogged("updater:N(UPDTRollBack) Try to Recover [/dev/mtd" +
                              std::to_string(c.lossPart) + "] 3 counts failed ..."),
                  1u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(appliance_->readFile(std::string(kUpdateDir) + "/b@ckup/mtd_" +
                                             kPartNames[i]) == originalPart(i))
                << kPartNames[i];
        }
        // Every other partition is restored, and so is every other entry; the lost one's keeps
        // what the write gave it.
        const std::string now = chip();
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(i == c.lossPart,
                      now.substr(layout.parts[i].offset, layout.parts[i].size) != originalPart(i))
                << kPartNames[i];
        }
        std::vector<std::string> entries;
        for (size_t i = 0; i < 6; ++i) {
            entries.push_back(
                EntryLine(kPartNames[i], layout.parts[i].offset, layout.parts[i].size,
                          i == c.lossPart ? kSmallImage : uint32_t(layout.parts[i].data.size())));
        }
        EXPECT_EQ(fisEntries(), entries);
    } else {
        EXPECT_FALSE(logged("updater:N UPDTRollBack() fail"));
        EXPECT_TRUE(chip() == original_) << "the rollback restores the whole chip";
        EXPECT_FALSE(appliance_->exists("/volume1/upd@te/b@ckup"));
    }
    // An entry changes only after its partition verified: the write changed those before the
    // failing partition. The rollback restores the directory's partition first when the write
    // reached it, then the others that the write erased, each with its entry; the partitions
    // after the failing one are left alone.
    std::vector<std::string> expected(kPartNames, kPartNames + c.part);
    if (c.part == 5) {
        expected.push_back("FIS Directory");
    }
    for (size_t i = 0; i <= std::min<size_t>(c.part, 4); ++i) {
        if (!(restoreFails && i == c.lossPart)) {
            expected.push_back(kPartNames[i]);
        }
    }
    std::vector<std::string> changed;
    for (const auto &line : flash_->log()) {
        if (line.rfind("FISMODIFY", 0) == 0) {
            const size_t open = line.find("name=\"") + 6;
            changed.push_back(line.substr(open, line.find('"', open) - open));
        }
    }
    EXPECT_EQ(changed, expected);
    if (c.fault == Fault::kReadFlipped) {
        // The flipped byte lies in the second chunk of 8192 bytes.
        EXPECT_EQ(countLogged("updater:N(UPDTVerifyFile) compare file [/volume1/upd@te/" +
                              std::string(kImageFiles[c.part]) + "] vs [" + dev +
                              "] error at offset 0x8192"),
                  3u);
    }
}

std::vector<FaultCase> AllFaultCases() {
    std::vector<FaultCase> cases;
    for (size_t part = 0; part < 6; ++part) {
        for (Fault fault :
             {Fault::kEraseFails, Fault::kWriteFails, Fault::kWriteLost, Fault::kReadFlipped}) {
            for (bool always : {false, true}) {
                cases.push_back({part, fault, always});
            }
        }
    }
    // The ramdisk fails for good, and the rollback's writes of another partition are lost: the
    // kernel, which the write reached, once or for good; "RedBoot Config", which it never reached.
    cases.push_back({2, Fault::kWriteFails, true, Loss::kOnce, 1});
    cases.push_back({2, Fault::kWriteFails, true, Loss::kForGood, 1});
    cases.push_back({2, Fault::kWriteFails, true, Loss::kForGood, 4});
    // The kernel fails for good; the directory's partition, never reached, loses every write.
    cases.push_back({1, Fault::kWriteFails, true, Loss::kForGood, 5});
    // The vendor area fails for good; the boot loader's restore loses every write.
    cases.push_back({3, Fault::kWriteFails, true, Loss::kForGood, 0});
    return cases;
}

std::string FaultCaseName(const ::testing::TestParamInfo<FaultCase> &info) {
    const char *names[] = {"EraseFails", "WriteFails", "WriteLost", "ReadFlipped"};
    const char *losses[] = {"", "_RollbackLosesOnce_mtd", "_RollbackLosesAll_mtd"};
    const FaultCase &c = info.param;
    return "mtd" + std::to_string(c.part) + "_" + names[int(c.fault)] +
           (c.always ? "_Always" : "_Once") + losses[int(c.loss)] +
           (c.loss == Loss::kNone ? "" : std::to_string(c.lossPart));
}

INSTANTIATE_TEST_SUITE_P(Faults, FullUpdateFault, ::testing::ValuesIn(AllFaultCases()),
                         FaultCaseName);

// --- a partition that grows into its neighbour's old place, and a write that then fails -------

struct GrowthCase {
    const char *name;
    const char *file;                  // the update's only image
    uint32_t size;                     // its length: one erase block more than its partition holds
    const char *fault;                 // the emulator's fault, which the write cannot get past
    std::vector<std::string> skipped;  // the partitions the rollback leaves alone
};

void PrintTo(const GrowthCase &c, std::ostream *os) {
    *os << c.name << " (" << c.fault << ")";
}

class FullUpdateGrowth : public FullUpdate, public ::testing::WithParamInterface<GrowthCase> {};

// The grown partition's write erases the first block of its neighbour's old place; whether or
// not the neighbour's own turn came, the rollback must put that block back.
TEST_P(FullUpdateGrowth, RollbackRestoresTheNeighbourItReachedInto) {
    const GrowthCase &c = GetParam();
    startFlash(testsupport::ApplianceFlashLayout(), {c.fault});
    appliance_->writeFile(std::string(kUpdateDir) + "/" + c.file,
                          testsupport::ImageBytes(c.size, 71));
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 20) << result.err;
    EXPECT_EQ(progress_->records().back(), "P:-20");
    EXPECT_FALSE(logged("updater:N UPDTRollBack() fail"));
    EXPECT_TRUE(chip() == original_) << "the rollback restores the whole chip";
    EXPECT_FALSE(appliance_->exists("/volume1/upd@te/b@ckup"));
    std::vector<std::string> skipped;
    for (const char *part : kPartNames) {
        if (logged(std::string("UPDTRollBack: skip recoverying [") + part + "]")) {
            skipped.push_back(part);
        }
    }
    EXPECT_EQ(skipped, c.skipped);
}

const GrowthCase kGrowthCases[] = {
    // The kernel takes the ramdisk's first block: zImage 0x40000/0x210000, rd.gz
    // 0x250000/0x570000. Its write fails for good, so the ramdisk's turn never comes.
    {"KernelGrowsAndItsWriteFails",
     "zImage",
     0x208000,
     "fail-write mtd1 1 3",
     {"RedBoot", "vendor", "RedBoot Config", "FIS Directory"}},
    // The kernel is written at its new size; every unlock of the ramdisk fails, so only the
    // ramdisk's window moved through its own device.
    {"KernelGrowsAndTheRamdiskCannotBeUnlocked",
     "zImage",
     0x208000,
     "fail-info mtd2 1 3",
     {"RedBoot", "vendor", "RedBoot Config", "FIS Directory"}},
    // The boot loader takes a block from the ramdisk, so it grows over the kernel's first block
    // and the kernel moves one block on. Its write fails for good; the ramdisk, which keeps its
    // end and whose start the write never reached, stays as it is.
    {"BootLoaderGrowsAndItsWriteFails",
     "RedBoot.msys",
     0x48000,
     "fail-write mtd0 1 3",
     {"rd.gz", "vendor", "RedBoot Config", "FIS Directory"}},
};

std::string GrowthCaseName(const ::testing::TestParamInfo<GrowthCase> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Growth, FullUpdateGrowth, ::testing::ValuesIn(kGrowthCases),
                         GrowthCaseName);

}  // namespace
