// The post-action of a full update through the real binary: migration backup, staging of the
// system archive and the package moves, and the rollback after their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"
#include "flash_emulator.h"
#include "flash_image.h"
#include "progress_recorder.h"
#include "test_support.h"
#include "update_dir.h"
#include "vlibc.h"

namespace {

using testsupport::Appliance;
using testsupport::EntryFault;
using testsupport::UpdateDir;
using Fields = std::map<std::string, std::string>;

// The default update directory, with '@' in its name; kUpdater is the program inside it.
constexpr char kUpdateDir[] = "/volume1/upd@te";
constexpr char kUpdater[] = "/volume1/upd@te/updater";
constexpr char kDriver[] = "/drivers/stage";

// Images that differ from what the flash holds, so that the update writes three partitions.
const char *const kImages[3] = {"RedBoot.msys", "zImage", "rd.bin"};
// i must be 0 to 2, matching kImages. A distinct size and seed for each image keeps every image
// unlike the flash and unlike the others.
std::string NewImage(size_t i) {
    const size_t sizes[3] = {0x18000, 0x90000, 0x30000};
    return testsupport::PatternBytes(sizes[i], uint32_t(21 + i));
}

// The installed model's traits. With rootFormatted false, /dev/sda1 has no file system, so
// mounting it at /tmpRoot fails.
struct Model {
    bool dualHead = false;
    bool rootFormatted = true;  // the installed root partition holds a file system
    bool brokenArchive = false;
    bool usbcradle = false;
};

// What the update holds beyond the images, the archive and the bundles, and where it lies.
struct Contents {
    std::string dir = kUpdateDir;          // the update directory, which holds the program
    std::vector<std::string> extraImages;  // further image files, listed in "checksum.vexa"
    bool noFlash = false;                  // the update holds "noflashupdate"
    std::string manutil;                   // the text of "updater_manutil", when it has one
};

class PostActionRun : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        REQUIRE_FUSE();
    }
    // The disks, flash emulator and progress recorder are built on *appliance_, so they are
    // released before it, in reverse order of creation.
    void TearDown() override {
        progress_.reset();
        flash_.reset();
        disks_.reset();
        appliance_.reset();
    }

    // A fresh appliance with the installed system, its root disk, the flash and the update.
    void start(const Model &model, const Contents &contents = Contents()) {
        // start begins by tearing down, so a test can call it several times in a loop and get a
        // fresh appliance each time.
        TearDown();
        appliance_ = std::make_unique<Appliance>();
        disks_ = std::make_unique<testsupport::ApplianceDisks>(*appliance_);
        disks_->installSfdisk();
        disks_->addDisk("/dev/sda", 120000, {{1, 2048, 100000, "83"}});
        // When formatted, the root partition holds ext4 with a VERSION of build 7300, the same
        // build as the installed system_.
        if (model.rootFormatted) {
            disks_->makeExt4("/dev/sda1", {{"/etc.defaults/VERSION", "buildnumber=\"7300\"\n"}});
        }
        appliance_->writeFile("/etc.defaults/VERSION", testsupport::KeyValueText(system_));
        Fields conf = {{"unique", "vexa_board_d1"}, {"supportraid", "no"}};
        if (model.dualHead) {
            conf["support_dual_head"] = "yes";
        }
        if (model.usbcradle) {
            conf["usbcradle"] = "yes";
        }
        appliance_->writeFile("/etc.defaults/vexainfo.conf", testsupport::KeyValueText(conf));
        // The program is installed inside contents.dir, so a test that changes the directory also
        // changes where the updater runs from.
        updater_ = contents.dir + "/updater";
        appliance_->installBinary("updater", updater_);
        appliance_->installBinary("stage", kDriver);

        UpdateDir dir(appliance_->host(contents.dir));
        // The update's "unique" matches the model's vexainfo.conf. Its build is 7400 phase 2,
        // against the installed 7300 phase 1.
        dir.Version({{"unique", "vexa_board_d1"},
                     {"majorversion", "6"},
                     {"minorversion", "0"},
                     {"buildphase", "2"},
                     {"buildnumber", "7400"},
                     {"productversion", "6.0"},
                     {"extractsize", "1000"},
                     {"packageextractsize", "1000"},
                     {"indexdbextractsize", "10"},
                     {"vexahdpackimgextractsize", "20"}});
        for (size_t i = 0; i < 3; ++i) {
            dir.Image(kImages[i], NewImage(i));
        }
        dir.SystemArchive({{"etc/rootfs.bin", testsupport::ImageBytes(200000, 4)}});
        // Cutting the archive to half its size makes it fail to decompress at staging;
        // PostActionRun expects status 26 for that.
        if (model.brokenArchive) {
            std::string archive = appliance_->readFile(contents.dir + "/hda1.tgz");
            archive.resize(archive.size() / 2);
            dir.Image("hda1.tgz", archive);
        }
        dir.Bundles({{"A.spk", "package A\n"}});
        // These names, with any extra images and updater_manutil, make up the update's
        // "checksum.vexa"; none is given a fault.
        std::vector<std::pair<std::string, EntryFault>> listed = {{"VERSION", EntryFault::kNone},
                                                                  {"zImage", EntryFault::kNone},
                                                                  {"rd.bin", EntryFault::kNone},
                                                                  {"updater", EntryFault::kNone}};
        // The seed rises with each extra image so their bytes differ.
        uint32_t seed = 40;
        for (const std::string &name : contents.extraImages) {
            dir.Image(name, testsupport::ImageBytes(5000, seed++));
            listed.push_back({name, EntryFault::kNone});
        }
        if (contents.noFlash) {
            dir.Image("noflashupdate", "");
        }
        if (!contents.manutil.empty()) {
            appliance_->writeFile(contents.dir + "/updater_manutil", contents.manutil, 0755);
            listed.push_back({"updater_manutil", EntryFault::kNone});
        }
        // Kept so tests can compare the backup and recover list against the update's own entries.
        entries_ = dir.ChecksumList(listed);

        testsupport::FlashEmulator::Options options;
        options.layout = testsupport::ApplianceFlashLayout();
        flash_ = std::make_unique<testsupport::FlashEmulator>(*appliance_, options);
        // Snapshot of the chip before any update, used to show a rollback or an untouched flash by
        // comparing the whole image.
        original_ = chip();
        progress_ = std::make_unique<testsupport::ProgressRecorder>(*appliance_);
    }

    // Runs with "/" as the working directory and reports only the exit status.
    int update(const std::vector<std::string> &options = {}) {
        std::vector<std::string> argv = {updater_};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto result = appliance_->run(argv, "/");
        return result.exitCode;
    }

    std::string chip() const { return testsupport::ReadFile(flash_->chipImage()); }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }
    bool logged(const std::string &line) { return appliance_->logged(line); }
    bool exists(const std::string &path) { return appliance_->exists(path); }

    // The records from the post-action's "C:0" on.
    std::vector<std::string> postRecords() {
        const auto all = progress_->records();
        const auto from = std::find(all.begin(), all.end(), "C:0");
        return std::vector<std::string>(from, all.end());
    }

    void expectNothingStaged() {
        for (const char *staged : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradePackages",
                                   "VexaUpgradeIndexdb.txz", "VexaUpgradeVexahdpackImg.txz"}) {
            EXPECT_FALSE(exists(std::string("/volume1/") + staged)) << staged;
        }
    }

    Fields system_ = {{"majorversion", "6"},
                      {"minorversion", "0"},
                      {"buildphase", "1"},
                      {"buildnumber", "7300"},
                      {"productversion", "6.0"}};
    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<testsupport::ApplianceDisks> disks_;
    std::unique_ptr<testsupport::FlashEmulator> flash_;
    std::unique_ptr<testsupport::ProgressRecorder> progress_;
    std::string original_;
    std::string updater_;                              // the program inside the update directory
    std::vector<testsupport::ChecksumEntry> entries_;  // the update's list, as made
};

// Expected sequence: C:0, decompression percentages that never fall and stay at or below 70, then
// C:70, C:100, R:0, R:0. The size check of 5 ensures C:0 plus the four-record tail. The loop
// covers only what lies between them.
TEST_F(PostActionRun, ExtractionThenSeventyThenHundred) {
    start({});
    EXPECT_EQ(0, update());
    EXPECT_FALSE(chip() == original_);

    // "C" 0, the decompression's records (none above 70, never falling), "C" 70 and "C" 100.
    const auto records = postRecords();
    ASSERT_GE(records.size(), 5u);
    const std::vector<std::string> tail(records.end() - 4, records.end());
    EXPECT_EQ((std::vector<std::string>{"C:70", "C:100", "R:0", "R:0"}), tail);
    int last = 0;
    for (auto it = records.begin() + 1; it != records.end() - 4; ++it) {
        ASSERT_EQ(0u, it->rfind("C:", 0)) << *it;
        const int value = std::stoi(it->substr(2));
        EXPECT_GE(value, last);
        EXPECT_LE(value, 70);
        last = value;
    }

    EXPECT_TRUE(logged("updater:N Decompress hda1.tgz to VexaUpgrade.tar"));
    // The compressed archive stays in the update directory after being decompressed onto the
    // volume.
    EXPECT_TRUE(exists(std::string(kUpdateDir) + "/hda1.tgz"));
    // The stage driver's "verify" prints 0x0000 for a complete staging on /volume1.
    EXPECT_EQ("0x0000\n", appliance_->run({kDriver, "verify", "/volume1"}).out);
    EXPECT_EQ("package A\n", appliance_->readFile("/volume1/VexaUpgradePackages/A.spk"));
    EXPECT_TRUE(exists("/volume1/VexaUpgradeIndexdb.txz"));
    EXPECT_TRUE(exists("/volume1/VexaUpgradeVexahdpackImg.txz"));
    EXPECT_TRUE(
        logged("updater:N successfully backup image for System Migration in path "
               "(/tmpRoot/.vexa/patch)."));
}

TEST_F(PostActionRun, StagingFailureRollsTheFlashBackAndLeavesNothingStaged) {
    start({.brokenArchive = true});
    // Staged by an earlier run: a failed staging removes it too.
    appliance_->writeFile("/volume1/VexaUpgradePackages/old.spk", "old package\n");
    // The staging failure exits with 26, and the last progress record carries it as a negative "C"
    // value.
    EXPECT_EQ(26, update());
    EXPECT_TRUE(chip() == original_) << "the rollback restores the whole chip";
    expectNothingStaged();
    EXPECT_FALSE(exists("/volume1/checksum.vexa"));
    EXPECT_FALSE(exists(std::string(kUpdateDir) + "/b@ckup"));
    // The update's own packages stay in place while everything staged on the volume, including the
    // earlier old.spk, is removed.
    EXPECT_TRUE(exists(std::string(kUpdateDir) + "/packages/A.spk"));
    EXPECT_TRUE(logged("updater:N Fail to move/extract hda1 and packages!!"));
    EXPECT_EQ("C:-26", progress_->records().back());
}

// Both models fail to mount the unformatted root. Only the dual-head one treats the failed backup
// as fatal (61, with rollback); the ordinary one finishes and stages normally.
TEST_F(PostActionRun, FailedMigrationBackupCountsOnlyOnDualHeadModels) {
    for (const bool dualHead : {true, false}) {
        SCOPED_TRACE(dualHead ? "dual-head" : "ordinary");
        start({.dualHead = dualHead, .rootFormatted = false});
        const int status = update();
        EXPECT_TRUE(logged("updater:N fail to mount root partition at /tmpRoot"));
        if (dualHead) {
            EXPECT_EQ(61, status);
            EXPECT_TRUE(logged("updater:N Failed to backup image"));
            EXPECT_TRUE(chip() == original_) << "the rollback restores the whole chip";
            expectNothingStaged();
            EXPECT_TRUE(exists(std::string(kUpdateDir) + "/hda1.tgz"));
            EXPECT_EQ("C:-61", progress_->records().back());
        } else {
            EXPECT_EQ(0, status);
            EXPECT_FALSE(logged("updater:N Failed to backup image"));
            EXPECT_FALSE(chip() == original_);
            EXPECT_TRUE(exists("/volume1/VexaUpgrade.tar"));
            EXPECT_EQ("R:0", progress_->records().back());
        }
    }
}

// No message mentions /tmpRoot and no recover list is written under /tmp, so no backup was
// attempted.
TEST_F(PostActionRun, UsbcradleModelMakesNoMigrationBackup) {
    // A dual-head model whose root cannot be mounted: a backup, if tried, would fail with 61.
    start({.dualHead = true, .rootFormatted = false, .usbcradle = true});
    EXPECT_EQ(0, update());
    for (const auto &line : messages()) {
        EXPECT_EQ(std::string::npos, line.find("/tmpRoot")) << line;
    }
    EXPECT_FALSE(exists("/tmp/checksum.vexa.recover"));
    EXPECT_TRUE(exists("/volume1/VexaUpgrade.tar"));
    EXPECT_EQ("0x0000\n", appliance_->run({kDriver, "verify", "/volume1"}).out);
    EXPECT_EQ("R:0", progress_->records().back());
}

TEST_F(PostActionRun, RecoverPatchCheckVerifiesWhatTheBackupWrote) {
    start({});
    ASSERT_EQ(0, update());
    disks_->mount("/dev/sda1", "/mnt/disk");
    // "-a <root>" checks the recover patch under <root>/.vexa/patch; an untouched backup passes
    // with status 0.
    EXPECT_EQ(0, appliance_->run({kUpdater, "-a", "/mnt/disk"}).exitCode);

    // One changed byte in a backed-up image fails the check.
    const std::string copy = "/mnt/disk/.vexa/patch/zImage";
    std::string image = appliance_->readFile(copy);
    ASSERT_FALSE(image.empty());
    // XOR with 0x01 flips the lowest bit of the middle byte, leaving the size unchanged.
    image[image.size() / 2] = static_cast<char>(image[image.size() / 2] ^ 0x01);
    appliance_->writeFile(copy, image);
    EXPECT_EQ(255, appliance_->run({kUpdater, "-a", "/mnt/disk"}).exitCode);
    EXPECT_TRUE(logged("updater:N fail to verify recover patch at /mnt/disk/.vexa/patch"));
}

// --- names and paths from outside the program ---------------------------------------------------

TEST_F(PostActionRun, OptionLikeFileNamesAreBackedUpWholeAndTheRecoverPatchVerifies) {
    // Extra images named "--version" and "-n" would read as options if passed bare to a command.
    Contents contents;
    contents.extraImages = {"--version", "-n"};
    start({}, contents);
    ASSERT_EQ(0, update());
    EXPECT_TRUE(
        logged("updater:N successfully backup image for System Migration in path "
               "(/tmpRoot/.vexa/patch)."));
    disks_->mount("/dev/sda1", "/mnt/disk");
    const std::string patch = "/mnt/disk/.vexa/patch";
    // Each update entry must be in the patch with identical bytes, and its checksum line must be
    // in the recover list.
    const std::string list = appliance_->readFile(patch + "/checksum.vexa");
    std::vector<std::string> updateLines;
    for (const auto &e : entries_) {
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(exists(patch + "/" + e.path));
        EXPECT_TRUE(appliance_->readFile(std::string(kUpdateDir) + "/" + e.path) ==
                    appliance_->readFile(patch + "/" + e.path));
        EXPECT_NE(std::string::npos, list.find(e.Line())) << list;
        updateLines.push_back(e.Line());
    }
    // Every line of the recover list is one of the update's: no program's own text got in.
    for (const std::string &line : testsupport::Lines(list)) {
        // Lines strips the newline that Line() keeps, so it is added back before matching.
        EXPECT_NE(updateLines.end(), std::find(updateLines.begin(), updateLines.end(), line + "\n"))
            << line;
    }
    EXPECT_EQ(0, appliance_->run({kUpdater, "-a", "/mnt/disk"}).exitCode);
}

TEST_F(PostActionRun, LongUpdateDirectorySkipsTheFlashAndStagesAsAShortOne) {
    // 245 characters: the paths of "noflashupdate", "hda1.tgz", "updater_manutil" and "VERSION"
    // in it are longer than 255.
    const std::string longDir = "/volume1/" + std::string(236, 'u');
    ASSERT_EQ(245u, longDir.size());
    // The preparation script writes its first two arguments one per line, giving the update
    // directory and the volume.
    const std::string manutil = "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$2\" > /tmp/manutil.args\n";
    std::vector<std::vector<std::string>> logs;
    // The same update runs from the default and from the long directory. With the directory
    // replaced by "<dir>", both message logs must be identical, so the long path changes no step.
    for (const std::string &dir : {std::string(kUpdateDir), longDir}) {
        SCOPED_TRACE("a directory of " + std::to_string(dir.size()) + " characters");
        Contents contents;
        contents.dir = dir;
        contents.noFlash = true;
        contents.manutil = manutil;
        start({}, contents);
        EXPECT_EQ(0, update());
        EXPECT_TRUE(chip() == original_) << "the flash is left alone";
        EXPECT_TRUE(logged("updater:N ==== Skip flash update ===="));
        const auto records = progress_->records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ("C:0", records.front());
        EXPECT_EQ("R:0", records.back());
        EXPECT_EQ(dir + "\n/volume1\n", appliance_->readFile("/tmp/manutil.args"));
        // hda1.tgz is xz data; cmp -s exits 0 only when its decompressed bytes equal the staged
        // VexaUpgrade.tar.
        EXPECT_EQ(0, testsupport::Shell("xz -cd " + vlibc::ShellQuote(appliance_->host(dir)) +
                                        "/hda1.tgz | cmp -s - " +
                                        vlibc::ShellQuote(appliance_->host("/volume1")) +
                                        "/VexaUpgrade.tar"))
            << "the archive is decompressed onto the volume";
        EXPECT_EQ("0x0000\n", appliance_->run({kDriver, "verify", "/volume1"}).out);
        EXPECT_EQ("package A\n", appliance_->readFile("/volume1/VexaUpgradePackages/A.spk"));
        // A small update reads the update's "VERSION" for its identifier check.
        EXPECT_EQ(0, update({"-r", "/volume1"}));
        std::vector<std::string> log;
        for (std::string line : messages()) {
            // Each match is replaced in turn; "<dir>" never contains dir, so the search ends.
            for (size_t at; (at = line.find(dir)) != std::string::npos;) {
                line.replace(at, dir.size(), "<dir>");
            }
            log.push_back(line);
        }
        logs.push_back(log);
    }
    ASSERT_EQ(2u, logs.size());
    EXPECT_EQ(logs[0], logs[1]);
}

TEST_F(PostActionRun, PreparationProgramGetsAVolumeNamedLikeAnOptionAsAPath) {
    Contents contents;
    contents.noFlash = true;
    // The program makes a directory on the volume it is given, from its working directory "/".
    contents.manutil = "#!/bin/sh\nexec /bin/mkdir -p \"$2/made\"\n";
    start({}, contents);
    // A relative volume, here inside the update directory, that begins with "-".
    appliance_->mkdir(std::string(kUpdateDir) + "/-vol");
    // "-v" takes "-vol" as the volume even though it begins with "-". The staged archive lands in
    // the update directory's "-vol".
    EXPECT_EQ(0, update({"-v", "-vol"}));
    EXPECT_FALSE(
        logged("updater:N Fail to execute " + std::string(kUpdateDir) + "/updater_manutil"));
    // /-vol/made shows that mkdir, run from "/", took the volume it was given as a path and not as
    // an option.
    EXPECT_TRUE(exists("/-vol/made"));
    EXPECT_TRUE(exists(std::string(kUpdateDir) + "/-vol/VexaUpgrade.tar"));
}

}  // namespace
