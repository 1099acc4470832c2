// The system-migration backup into the installed root and the package moves, in the simulated
// appliance through the staging driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"
#include "update_dir.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;
using testsupport::ChecksumEntry;
using testsupport::EntryFault;
using testsupport::UpdateDir;

constexpr char kDriver[] = "/drivers/stage";
constexpr char kUpdateDir[] = "/tmp/upd@te";
constexpr char kDiskView[] = "/mnt/disk";
constexpr char kFailed[] = "updater:N fail to back up image to /tmpRoot/.vexa/patch";

// Splits text at newlines and gives each line back with a newline, including a last line that had
// none. The lines are sorted so that comparing them does not depend on the order in which the
// driver wrote its checksum list.
std::vector<std::string> SortedLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each test starts on a fresh appliance. The tests create the installed root disk with rootDisk
// and fill the update directory through UpdateDir before they run the driver's "migrate" or
// "packages" step.
class BackupAndMoves : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        fresh();
    }

    // A new appliance with the driver and a model without RAID, in place of the previous one.
    void fresh() {
        // Replaces both the appliance and its disks. Cases in one test can therefore call this
        // again and start from a state that no earlier case has touched.
        testsupport::RenewAppliance(appliance_, disks_);
        appliance_->installBinary("stage", kDriver);
        appliance_->writeFile("/etc.defaults/vexainfo.conf", "supportraid=\"no\"\n");
    }

    // The installed system's disk: partition 1 of `sectors` sectors, ext4, holding files.
    void rootDisk(uint64_t sectors, const std::map<std::string, std::string> &files = {}) {
        // The disk gets 4096 sectors more than the partition, which starts at sector 2048. For
        // example, rootDisk(60000) gives a disk of 64096 sectors with partition 1 covering sectors
        // 2048 to 62047.
        disks_->addDisk("/dev/sda", sectors + 4096, {{1, 2048, sectors, "83"}});
        disks_->makeExt4("/dev/sda1", files);
    }

    UpdateDir update(const std::string &dir = kUpdateDir) {
        return UpdateDir(appliance_->host(dir));
    }

    std::string migrate() {
        // The exit code is expected to be 0 even when the backup fails. The driver reports its
        // result in the "rc=" line of its output, which the tests compare instead.
        const auto r = appliance_->run({kDriver, "migrate", kUpdateDir});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    }

    // The appliance's logged messages. Several tests search them in order.
    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    bool logged(const std::string &line) { return appliance_->logged(line); }

    // Mounts the installed root for the test to look at; the backup itself has unmounted it.
    std::string backupDir() {
        // Mounts the partition at kDiskView, so the returned folder is what the driver sees as
        // /tmpRoot/.vexa/patch.
        disks_->mount("/dev/sda1", kDiskView);
        return std::string(kDiskView) + "/.vexa/patch";
    }

    // Lists only the direct entries of the directory, seen from the host. A set is used so that
    // the comparison ignores the order of the entries.
    std::set<std::string> names(const std::string &dir) {
        std::set<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(appliance_->host(dir))) {
            out.insert(e.path().filename());
        }
        return out;
    }

    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<ApplianceDisks> disks_;
};

// --- the migration backup -----------------------------------------------------------------------

TEST_F(BackupAndMoves, BackupCopiesTheImagesWithTheirListLines) {
    // A file that is already in the backup folder. It is missing from the expected names below, so
    // the backup must empty the folder before it copies.
    rootDisk(60000, {{"/.vexa/patch/stale.bin", "from an earlier run\n"}});
    UpdateDir dir = update();
    dir.Version({{"buildnumber", "7400"}})
        .Image("zImage", 8192, 1)
        .Image("rd.bin", 8192, 2)
        .Image("RedBoot.msys", 4096, 4)
        .Image("updater", 2048, 5)
        .Image("updater_manutil", 1024, 6);
    dir.SystemArchive({{"etc/rootfs.bin", "root\n"}});
    // The returned entries are used to build the checksum lines that the backup list is expected
    // to hold.
    const auto entries = dir.ChecksumList({{"VERSION", EntryFault::kNone},
                                           {"zImage", EntryFault::kNone},
                                           {"rd.bin", EntryFault::kNone},
                                           {"RedBoot.msys", EntryFault::kNone},
                                           {"updater", EntryFault::kNone},
                                           {"updater_manutil", EntryFault::kNone},
                                           {"hda1.tgz", EntryFault::kNone}});
    // A recover list that an earlier run left behind is not carried over.
    appliance_->writeFile("/tmp/checksum.vexa.recover", "1 2 leftover 3 4\n");

    // The "cwd=" line shows the driver ends in the update directory.
    EXPECT_EQ("rc=0\ncwd=/tmp/upd@te\n", migrate());
    EXPECT_TRUE(
        logged("updater:N successfully backup image for System Migration in path "
               "(/tmpRoot/.vexa/patch)."));
    // The backup leaves /tmpRoot unmounted once it has finished.
    EXPECT_FALSE(disks_->isMounted("/tmpRoot"));

    const std::string backup = backupDir();
    const std::set<std::string> copied = {"VERSION", "zImage",          "rd.bin",
                                          "updater", "updater_manutil", "checksum.vexa"};
    // Exactly these six names are expected. RedBoot.msys and hda1.tgz are not copied, and neither
    // the stale file nor the leftover recover list appears.
    EXPECT_EQ(copied, names(backup));
    for (const auto &name : copied) {
        // The checksum list is checked on its own below, because it holds only the selected lines
        // and not the update's whole list.
        if (name != "checksum.vexa") {
            EXPECT_TRUE(appliance_->readFile(std::string(kUpdateDir) + "/" + name) ==
                        appliance_->readFile(backup + "/" + name))
                << name;
        }
    }
    // "updater" as a pattern also selects the line of "updater_manutil".
    std::vector<std::string> expected;
    for (const ChecksumEntry &e : entries) {
        if (e.path == "RedBoot.msys" || e.path == "hda1.tgz") {
            continue;
        }
        expected.push_back(e.Line());
        // The line of updater_manutil is expected twice, once for each pattern that matches it.
        // The line of "updater" is expected only once, because "updater_manutil" does not match
        // it.
        if (e.path == "updater_manutil") {
            expected.push_back(e.Line());
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, SortedLines(appliance_->readFile(backup + "/checksum.vexa")));
    // The backup folder, duplicate line included, has to pass the driver's own verify step, which
    // is expected to print 0x0000.
    const auto verified = appliance_->run({kDriver, "verify", backup});
    EXPECT_EQ("0x0000\n", verified.out);
}

TEST_F(BackupAndMoves, NamesWithBlanksReachGrepAsOneWord) {
    rootDisk(60000);
    UpdateDir dir = update();
    dir.Image("RedBoot Config", 4096, 3);
    // A checksum list cannot hold a blank inside a name token; grep only needs the line to
    // contain the name.
    const std::string line = "1234 4096 RedBoot Config 4100 17\n";
    // The list is written directly. Its second line contains "RedBoot" but not "RedBoot Config".
    // If the name were split into two words for grep, that line would be selected as well. The
    // backup list must hold the first line only.
    dir.Image("checksum.vexa", line + "5678 9 RedBoot 12 34\n");
    EXPECT_EQ("rc=0\ncwd=/tmp/upd@te\n", migrate());
    const std::string backup = backupDir();
    EXPECT_EQ(line, appliance_->readFile(backup + "/checksum.vexa"));
    // The file whose name has a blank is copied byte for byte.
    EXPECT_TRUE(appliance_->readFile(std::string(kUpdateDir) + "/RedBoot Config") ==
                appliance_->readFile(backup + "/RedBoot Config"));
}

// One failing backup case. Its update directory is filled by files, and it is run on a fresh
// appliance.
struct BackupFailure {
    const char *name;
    uint64_t diskSectors;  // 0: no disk
    std::map<std::string, std::string> diskFiles;
    // Fills the update directory with images and a checksum list.
    std::function<void(UpdateDir &)> files;
    std::vector<std::string> lines;  // logged in this order, among others
};

TEST_F(BackupAndMoves, BackupFailuresUnmountTheRoot) {
    const std::vector<BackupFailure> cases = {
        {"a listed file has no line in the update's list",
         60000,
         {},
         [](UpdateDir &d) {
             // uboot_do_upd.sh has no line in the list. Getting its checksum fails with Error[1],
             // which makes the backup fail.
             d.Image("zImage", 4096, 1).Image("uboot_do_upd.sh", "#!/bin/sh\n");
             d.ChecksumList({{"zImage", EntryFault::kNone}});
         },
         {"updater:N failed to get checksum, file(uboot_do_upd.sh), Error[1]", kFailed}},
        {"no room on the installed root",
         8192,
         {},
         [](UpdateDir &d) {  // 4 MiB
             // 6 << 20 bytes is 6 MiB, which cannot fit on the 4 MiB root, so the copy of big.img
             // is refused for lack of space.
             d.Image("zImage", 4096, 1).Image("big.img", 6 << 20, 2);
             d.ChecksumList({{"zImage", EntryFault::kNone}, {"big.img", EntryFault::kNone}});
         },
         {"updater:N not enough space.",
          "updater:N fail to backup image files. file(big.img), to path(/tmpRoot/.vexa/patch)",
          kFailed}},
        {"the installed root cannot be mounted",
         0,
         {},
         [](UpdateDir &d) {
             d.Image("zImage", 4096, 1);
             d.ChecksumList({{"zImage", EntryFault::kNone}});
         },
         {"updater:N fail to mount root partition at /tmpRoot"}},
        {"the backup folder cannot be made",
         60000,
         {{"/.vexa", "a file where the folder belongs\n"}},
         [](UpdateDir &d) {
             d.Image("zImage", 4096, 1);
             d.ChecksumList({{"zImage", EntryFault::kNone}});
         },
         {"updater:N fail to create vexa boot folder (/tmpRoot/.vexa/patch). WEXITSTATUS()=1",
          "updater:N fail to make vexa boot folder (/tmpRoot/.vexa/patch)."}},
        {"no image file at all",
         60000,
         {},
         [](UpdateDir &d) {
             // The update holds only the system archive and no image, so the recover checksum
             // cannot be built.
             d.SystemArchive({{"etc/rootfs.bin", "root\n"}});
             d.ChecksumList({{"hda1.tgz", EntryFault::kNone}});
         },
         {"updater:N failed to update recover patch checksum", kFailed}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // fresh has to come before rootDisk, because the disk belongs to the disks_ that fresh
        // renews.
        fresh();
        UpdateDir dir = update();
        if (c.diskSectors != 0) {
            rootDisk(c.diskSectors, c.diskFiles);
        }
        c.files(dir);
        EXPECT_EQ("rc=-1\ncwd=/tmp/upd@te\n", migrate());
        const auto all = messages();
        // Each search starts where the previous one matched, so the lines must appear in the given
        // order, with other messages allowed between them. Once a line is missing, the search for
        // every later line fails too.
        auto at = all.begin();
        for (const auto &line : c.lines) {
            at = std::find(at, all.end(), line);
            EXPECT_NE(all.end(), at) << line;
        }
        // No failure may also log a success line.
        for (const auto &line : all) {
            EXPECT_EQ(std::string::npos, line.find("successfully backup")) << line;
        }
        // The root is unmounted after every failure, including the case where it never mounted.
        EXPECT_FALSE(disks_->isMounted("/tmpRoot"));
    }
}

TEST_F(BackupAndMoves, TooManyImagesMountNothing) {
    rootDisk(60000);
    UpdateDir dir = update();
    // 33 images are more than the driver accepts. It fails while collecting the names, before it
    // mounts anything.
    for (int i = 0; i < 33; ++i) {
        dir.Image("image" + std::to_string(i), 16, i);
    }
    EXPECT_EQ("rc=-1\ncwd=/tmp/upd@te\n", migrate());
    EXPECT_TRUE(logged("updater:N fail to get system patch file names"));
    EXPECT_FALSE(disks_->isMounted("/tmpRoot"));
    (void)backupDir();
    // No backup folder was created on the installed root.
    EXPECT_FALSE(appliance_->exists(std::string(kDiskView) + "/.vexa"));
}

// --- the package moves --------------------------------------------------------------------------

TEST_F(BackupAndMoves, BundlesMoveToTheirStagedNames) {
    // The directory and volume hold a blank, quotes and a command substitution. If any move were
    // run through a shell without quoting, /tmp/injected would be created, and the test checks
    // that it is not.
    const std::string dir = "/tmp/up d'$(touch /tmp/injected)";
    const std::string volume = "/vol 'one'";
    appliance_->mkdir(volume);
    UpdateDir d = update(dir);
    d.Bundles({{"A.spk", "package A\n"}, {"B.spk", "package B\n"}});
    // The bundles are read before the move so they can be compared with the moved copies.
    const std::string indexdb = appliance_->readFile(dir + "/indexdb.txz");
    const std::string hdpack = appliance_->readFile(dir + "/vexahdpack_img.txz");

    ASSERT_EQ(0, appliance_->run({kDriver, "packages", dir, volume}).exitCode);
    EXPECT_EQ("package A\n", appliance_->readFile(volume + "/VexaUpgradePackages/A.spk"));
    EXPECT_EQ("package B\n", appliance_->readFile(volume + "/VexaUpgradePackages/B.spk"));
    EXPECT_EQ(indexdb, appliance_->readFile(volume + "/VexaUpgradeIndexdb.txz"));
    EXPECT_EQ(hdpack, appliance_->readFile(volume + "/VexaUpgradeVexahdpackImg.txz"));
    // The sources are gone, so the bundles were moved rather than copied.
    for (const char *bundle : {"packages", "indexdb.txz", "vexahdpack_img.txz"}) {
        EXPECT_FALSE(appliance_->exists(dir + "/" + bundle)) << bundle;
    }
    EXPECT_FALSE(appliance_->exists("/tmp/injected"));
    // A move that succeeds logs nothing.
    EXPECT_TRUE(messages().empty());
}

TEST_F(BackupAndMoves, BundlesMoveOntoAVolumeNamedLikeAnOption) {
    // A relative volume, here inside the update directory, that begins with "-".
    const std::string volume = std::string(kUpdateDir) + "/-vol";
    appliance_->mkdir(volume);
    update().Bundles({{"A.spk", "package A\n"}});
    // The driver is given "-vol", a relative name. It resolves inside the update directory, and mv
    // must not take it for an option.
    ASSERT_EQ(0, appliance_->run({kDriver, "packages", kUpdateDir, "-vol"}).exitCode);
    EXPECT_EQ("package A\n", appliance_->readFile(volume + "/VexaUpgradePackages/A.spk"));
    EXPECT_TRUE(appliance_->exists(volume + "/VexaUpgradeIndexdb.txz"));
    EXPECT_TRUE(appliance_->exists(volume + "/VexaUpgradeVexahdpackImg.txz"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(BackupAndMoves, MissingBundlesAreSkippedSilently) {
    UpdateDir d = update();
    d.Bundles({{"A.spk", "package A\n"}});
    // Only indexdb.txz is left to move.
    std::filesystem::remove_all(d.file("packages"));
    std::filesystem::remove(d.file("vexahdpack_img.txz"));

    ASSERT_EQ(0, appliance_->run({kDriver, "packages", kUpdateDir, "/volume1"}).exitCode);
    // /volume1 holds only the one moved bundle, and the absent bundles are neither created nor
    // reported.
    EXPECT_EQ(std::set<std::string>{"VexaUpgradeIndexdb.txz"}, names("/volume1"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(BackupAndMoves, FailedMovesAreOnlyLogged) {
    update().Bundles({{"A.spk", "package A\n"}});
    // /nowhere does not exist, so every move fails, yet the step still exits with 0.
    ASSERT_EQ(0, appliance_->run({kDriver, "packages", kUpdateDir, "/nowhere"}).exitCode);
    const auto all = messages();
    auto at = all.begin();
    // The three failure lines are expected in this order, each found after the one before.
    for (const char *line : {"updater:N mv packages to /nowhere/VexaUpgradePackages fail.",
                             "updater:N mv indexdb.txz to /nowhere/VexaUpgradeIndexdb.txz fail.",
                             "updater:N mv vexahdpack_img.txz to "
                             "/nowhere/VexaUpgradeVexahdpackImg.txz fail."}) {
        at = std::find(at, all.end(), line);
        EXPECT_NE(all.end(), at) << line;
    }
    // A failed move leaves its source in place.
    EXPECT_TRUE(appliance_->exists(std::string(kUpdateDir) + "/packages/A.spk"));
}

}  // namespace
