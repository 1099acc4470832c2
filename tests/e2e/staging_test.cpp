// Staging of the system archive on the volume in the simulated appliance: extraction or move, the
// progress during a real decompression, the checksum list beside the staged file, failures and
// the removal of what was staged.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"
#include "progress_recorder.h"
#include "update_dir.h"
#include "vlibc.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;
using testsupport::UpdateDir;

// The driver binary installed in each fresh appliance; every run passes a mode word ("archive",
// "verify" or "remove") as its first argument.
constexpr char kDriver[] = "/drivers/stage";
// The '@' in this path appears verbatim in the expected "cwd=" lines and in the logged shell
// commands below, so changing it means changing those strings too.
constexpr char kUpdateDir[] = "/tmp/upd@te";
constexpr char kVolume[] = "/volume1";

// Sizes in KB that the driver receives as the update's four extract sizes. The defaults sum to
// 1000 + 500 + 20 + 30 = 1550 KB, which is the need the decision test builds its free-space
// boundary on.
struct Sizes {
    int64_t extract = 1000;
    int64_t package = 500;
    int64_t indexdb = 20;
    int64_t hdpack = 30;
};

// Bytes that xz compresses to a little under their size and decompresses slowly enough that a
// few tens of MiB take seconds: seven random bits in each byte.
std::string SlowBytes(size_t size, uint32_t seed) {
    std::string data = testsupport::ImageBytes(size, seed);
    for (char &c : data) {
        c = static_cast<char>(c & 0x7F);
    }
    return data;
}

class Staging : public ::testing::Test {
  protected:
    // Each test starts from a new appliance, so messages() and logged() see only lines from that
    // test.
    void SetUp() override {
        REQUIRE_ROOT();
        fresh();
    }

    // A new appliance with the driver, in place of the previous one.
    void fresh() {
        // Replaces both appliance_ and disks_. Loops call this per case so files, mounts and log
        // lines from one case cannot satisfy the next case's checks.
        testsupport::RenewAppliance(appliance_, disks_);
        appliance_->installBinary("stage", kDriver);
    }

    // The host-side path is used because UpdateDir writes the update files from outside the
    // appliance.
    UpdateDir update(const std::string &dir = kUpdateDir) {
        return UpdateDir(appliance_->host(dir));
    }

    // Runs the staging; returns the driver's output ("rc=..\ncwd=..\n").
    std::string stage(const Sizes &sizes, bool force, const std::string &volume = kVolume,
                      const std::string &dir = kUpdateDir) {
        // Argument order is dir, volume, force flag ("1"/"0"), the four sizes as decimal KB, then
        // "remove". The exit code must be 0 even when staging fails; the staging's own result is
        // the "rc=" line of the output.
        const auto r = appliance_->run(
            {kDriver, "archive", dir, volume, force ? "1" : "0", std::to_string(sizes.extract),
             std::to_string(sizes.package), std::to_string(sizes.indexdb),
             std::to_string(sizes.hdpack), "remove"});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    }

    // Runs the driver's verify mode on a volume directory; expectList compares its output with
    // "0x0000\n".
    std::string verify(const std::string &dir) {
        const auto r = appliance_->run({kDriver, "verify", dir});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    bool logged(const std::string &line) { return appliance_->logged(line); }

    // Bytes of a file inside the appliance.
    std::string read(const std::string &path) { return appliance_->readFile(path); }
    bool exists(const std::string &path) { return appliance_->exists(path); }

    // Replaces the checksum tool inside the appliance by a shell script.
    void checksumToolScript(const std::string &script) {
        // The real tool is installed first under /bin-test, because the scripts used here end by
        // exec'ing it. The script is then bind-mounted over /usr/bin/cksum inside the namespace.
        // The mount stays until the appliance is renewed or it is explicitly unmounted.
        appliance_->installBinary("vexa-cksum", "/bin-test/vexa-cksum");
        appliance_->writeFile("/bin-test/cksum-script", script, 0755);
        appliance_->mustInNamespace(
            "mount --bind \"$ROOT/bin-test/cksum-script\" \"$ROOT/usr/bin/cksum\"");
    }

    // The staged file's list holds one line naming it, and the device library verifies it.
    void expectList(const std::string &volume, const std::string &staged) {
        const std::string list = read(volume + "/checksum.vexa");
        // Exactly one newline means the list holds one entry, and any earlier list has been
        // replaced rather than appended to.
        ASSERT_EQ(1, std::count(list.begin(), list.end(), '\n')) << list;
        std::istringstream words(list);
        std::string crc, name;
        long size = -1, offsetField = -1, sum = -1;
        // The entry is read as five whitespace-separated fields, in this order: crc, size, name, a
        // third number and a final number.
        words >> crc >> size >> name >> offsetField >> sum;
        EXPECT_EQ(staged, name);
        // The size field must equal the staged file's byte count. For example, a 1000-byte file
        // needs 1000 here.
        EXPECT_EQ(static_cast<long>(read(volume + "/" + staged).size()), size);
        // The third number minus the size must lie in [0, size). With a size of 1000, the field
        // must be 1000 to 1999.
        EXPECT_GE(offsetField - size, 0);
        EXPECT_LT(offsetField - size, size);
        EXPECT_EQ("0x0000\n", verify(volume));
    }

    // True when the extracted file is exactly what the archive decompresses to.
    bool extractedMatches(const std::string &archiveHost, const std::string &tar) {
        // Runs on the host: xz decompresses the archive from its host path and cmp -s compares
        // that stream with the appliance file through its host path. Both paths are shell-quoted
        // because the update directory names can contain spaces, quotes and "$(".
        return testsupport::Shell("xz -cd " + vlibc::ShellQuote(archiveHost) + " | cmp -s - " +
                                  vlibc::ShellQuote(appliance_->host(tar))) == 0;
    }

    // appliance_ and disks_ are only ever replaced together, through fresh().
    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<ApplianceDisks> disks_;
};

// --- the decision: extract or move --------------------------------------------------------------

struct DecisionCase {
    const char *name;
    // This is the exact free space in KB that the volume is created with, so the boundary cases
    // can sit exactly one KB apart.
    uint64_t freeKb;  // exact free space of the volume
    bool force;
    Sizes sizes;
    // True when the archive should be decompressed to VexaUpgrade.tar, false when it should be
    // moved as VexaUpgrade.tar.gz.
    bool extracted;
    const char *line;  // the decision's log line, or nullptr
};

TEST_F(Staging, ExtractsWithRoomAndMovesOtherwise) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The sum is done in unsigned arithmetic so the expected text kMax + 10240 can be written
    // without signed overflow. The test requires the driver to report this unwrapped figure.
    const std::string hugeNeed = std::to_string(static_cast<unsigned long long>(kMax) + 10240);
    const std::string hugeLine = "updater:N Require " + hugeNeed + " KB > free space 11790 KB";
    // With default sizes the need is 1550 KB, so extraction requires 1550 + 10240 = 11790 KB free;
    // 11789 KB falls back to a move unless force is set. Zero or negative sizes are reported as
    // bad parameters and also end in a move.
    const std::vector<DecisionCase> cases = {
        // need 1550 KB: extraction needs 1550 + 10240 KB free
        {"exactly need + 10240 free", 11790, false, {}, true, nullptr},
        {"one kilobyte less",
         11789,
         false,
         {},
         false,
         "updater:N Require 11790 KB > free space 11789 KB"},
        {"-x without room", 11789, true, {}, true, nullptr},
        {"all sizes 0", 11790, false, {0, 0, 0, 0}, false, "updater:N Bad parameters 0"},
        {"negative need", 11790, false, {-5, 0, 0, 0}, false, "updater:N Bad parameters -5"},
        // a sum that would wrap round to 1 must not pass as a tiny need
        {"sizes whose sum overflows", 11790, false, {kMax, kMax, 3, 0}, false, hugeLine.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh appliance per case is needed because the previous case consumed or staged the
        // archive, and its log lines would otherwise still match.
        fresh();
        disks_->addExactFreeVolume(kVolume, c.freeKb);
        UpdateDir dir = update();
        dir.SystemArchive({{"etc/rootfs.bin", testsupport::ImageBytes(64 * 1024, 3)}});
        // The archive is read before staging, because a move removes it from the update directory.
        const std::string archive = read(std::string(kUpdateDir) + "/hda1.tgz");

        // Every case in this table succeeds, and the driver reports that it is back in the update
        // directory afterwards.
        EXPECT_EQ("rc=0\ncwd=/tmp/upd@te\n", stage(c.sizes, c.force));
        if (c.extracted) {
            EXPECT_TRUE(logged("updater:N Decompress hda1.tgz to VexaUpgrade.tar"));
            EXPECT_TRUE(extractedMatches(dir.file("hda1.tgz"), "/volume1/VexaUpgrade.tar"));
            // After extraction, no compressed copy may also be left on the volume.
            EXPECT_FALSE(exists("/volume1/VexaUpgrade.tar.gz"));
            expectList(kVolume, "VexaUpgrade.tar");
            EXPECT_TRUE(logged("updater:N checksum of /volume1/VexaUpgrade.tar is written"));
        } else {
            EXPECT_TRUE(logged("updater:N Move hda1.tgz to VexaUpgrade.tar.gz"));
            // A move must keep the bytes unchanged and must leave no source file and no extracted
            // tar behind.
            EXPECT_EQ(archive, read("/volume1/VexaUpgrade.tar.gz"));
            EXPECT_FALSE(exists(std::string(kUpdateDir) + "/hda1.tgz"));
            EXPECT_FALSE(exists("/volume1/VexaUpgrade.tar"));
            expectList(kVolume, "VexaUpgrade.tar.gz");
            EXPECT_TRUE(logged("updater:N checksum of /volume1/VexaUpgrade.tar.gz is written"));
        }
        // Cases with no decision line (nullptr) check only the staged result.
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line));
        }
    }
}

TEST_F(Staging, NoArchiveStagesNothing) {
    // The update directory holds only an image and no hda1.tgz, so even with force set there is
    // nothing to stage.
    update().Image("zImage", 1024, 1);
    appliance_->writeFile("/volume1/checksum.vexa", "earlier list\n");
    EXPECT_EQ("rc=0\ncwd=/tmp/upd@te\n", stage({}, true));
    EXPECT_FALSE(exists("/volume1/VexaUpgrade.tar"));
    EXPECT_FALSE(exists("/volume1/VexaUpgrade.tar.gz"));
    // The earlier list must survive untouched, and no log line may be written.
    EXPECT_EQ("earlier list\n", read("/volume1/checksum.vexa"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(Staging, UnmeasurableVolumeMovesAndAFailedMoveFails) {
    update().SystemArchive({{"etc/rootfs.bin", "root\n"}});
    // statfs on a missing volume fails. The driver then moves instead of extracting, and the mv
    // into the missing directory fails, giving rc=-1.
    EXPECT_EQ("rc=-1\ncwd=/tmp/upd@te\n", stage({}, false, "/nowhere"));
    const auto all = messages();
    // Both paths are single-quoted and "--" precedes the operands; the file names stay outside the
    // quotes.
    const std::string cmd = "/bin/mv -f -- '/tmp/upd@te'/hda1.tgz '/nowhere'/VexaUpgrade.tar.gz";
    const std::vector<std::string> expected = {
        "updater:N Failed to statfs /nowhere [No such file or directory]",
        "updater:N Move hda1.tgz to VexaUpgrade.tar.gz",
        "updater:N UPDTExecute(N): failed to execute cmd=[" + cmd + "], ret = 1",
        "updater:N UPDTExecute(" + cmd + ") fail.",
    };
    EXPECT_EQ(expected, all);
    // A failed move leaves the archive where it was.
    EXPECT_TRUE(exists(std::string(kUpdateDir) + "/hda1.tgz"));
}

// --- progress during a real decompression
// ---------------------------------------------------------

TEST_F(Staging, ProgressRisesTowardSeventyDuringTheDecompression) {
    UpdateDir dir = update();
    // 64 MiB of the slow payload makes the decompression last long enough for several progress
    // records.
    const size_t tarBytes = dir.SystemArchive({{"rootfs.bin", SlowBytes(64 << 20, 9)}}, 0);
    testsupport::ProgressRecorder progress(*appliance_);
    Sizes sizes;
    // The tar size is rounded up to whole KB. For example, 1025 bytes gives 2, so the declared
    // need is never below the real size.
    sizes.extract = static_cast<int64_t>((tarBytes + 1023) / 1024);
    // force is set so that extraction happens regardless of the volume's free space.
    EXPECT_EQ("rc=0\ncwd=/tmp/upd@te\n", stage(sizes, true));

    std::vector<int> values;
    for (const std::string &record : progress.records()) {
        // rfind with position 0 checks only the prefix: every record must start with "C:",
        // followed by the percentage.
        ASSERT_EQ(0u, record.rfind("C:", 0)) << record;
        values.push_back(std::stoi(record.substr(2)));
    }
    ASSERT_GE(values.size(), 2u);
    // Progress must never go down, must stay at or below 70, and must have risen between the first
    // and last record.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GE(values.front(), 0);
    EXPECT_LE(values.back(), 70);
    EXPECT_GT(values.back(), values.front());
    EXPECT_TRUE(extractedMatches(dir.file("hda1.tgz"), "/volume1/VexaUpgrade.tar"));
    expectList(kVolume, "VexaUpgrade.tar");
}

// --- failures leave nothing staged
// -----------------------------------------------------------------

TEST_F(Staging, BrokenArchiveFailsAndLeavesNothingStaged) {
    struct Case {
        const char *name;
        bool truncate;
    };
    for (const Case c : {Case{"corrupt", false}, Case{"truncated", true}}) {
        SCOPED_TRACE(c.name);
        fresh();
        UpdateDir dir = update();
        // 2 MiB of payload is enough for the damage below to land inside the compressed data.
        dir.SystemArchive({{"rootfs.bin", SlowBytes(2 << 20, 4)}}, 0);
        std::string archive = read(std::string(kUpdateDir) + "/hda1.tgz");
        if (c.truncate) {
            archive.resize(archive.size() / 2);
        } else {
            // Every 4096th byte from offset 64 is XORed with 0x55, which leaves the header bytes
            // before offset 64 unchanged.
            for (size_t i = 64; i < archive.size(); i += 4096) {
                archive[i] = static_cast<char>(archive[i] ^ 0x55);
            }
        }
        // Writes the damaged bytes back under the name the driver looks for.
        dir.Image("hda1.tgz", archive);
        appliance_->writeFile("/volume1/checksum.vexa", "earlier list\n");

        // Extraction is forced so that xz is what meets the broken input.
        EXPECT_EQ("rc=-1\ncwd=/tmp/upd@te\n", stage({}, true));
        EXPECT_TRUE(
            logged("updater:N UPDTExecute(/usr/bin/xz -cd '/tmp/upd@te/hda1.tgz' > "
                   "'/volume1/VexaUpgrade.tar') fail."));
        // No partial tar may remain after xz fails. The earlier list and the source archive must
        // also be left as they were.
        EXPECT_FALSE(exists("/volume1/VexaUpgrade.tar"));
        EXPECT_FALSE(exists("/volume1/VexaUpgrade.tar.gz"));
        EXPECT_EQ("earlier list\n", read("/volume1/checksum.vexa"));
        EXPECT_TRUE(exists(std::string(kUpdateDir) + "/hda1.tgz"));
    }
}

TEST_F(Staging, VolumeFillingUpDuringTheDecompressionFails) {
    // 2048 KB free is far less than the 8 MiB payload decompresses to, so the volume fills while
    // xz writes.
    disks_->addExactFreeVolume(kVolume, 2048);
    update().SystemArchive({{"rootfs.bin", SlowBytes(8 << 20, 5)}}, 0);
    EXPECT_EQ("rc=-1\ncwd=/tmp/upd@te\n", stage({}, true));
    EXPECT_TRUE(
        logged("updater:N UPDTExecute(/usr/bin/xz -cd '/tmp/upd@te/hda1.tgz' > "
               "'/volume1/VexaUpgrade.tar') fail."));
    EXPECT_FALSE(exists("/volume1/VexaUpgrade.tar"));
    EXPECT_FALSE(exists("/volume1/checksum.vexa"));
    // Free space returns to exactly 2048 KB, which shows that nothing written during the failed
    // extraction remains.
    EXPECT_EQ(2048u, disks_->availKb(kVolume));
}

// --- the checksum list
// -----------------------------------------------------------------------------

TEST_F(Staging, ListTakesTheToolsLastLineAndReplacesAnEarlierList) {
    // The script prints an extra first line and then runs the real tool, so the list must take
    // only the tool's last line.
    checksumToolScript("#!/bin/sh\necho 'a first line'\nexec /bin-test/vexa-cksum \"$@\"\n");
    update().SystemArchive({{"etc/rootfs.bin", testsupport::ImageBytes(5000, 8)}});
    // A two-line earlier list that must end up replaced by the single new entry.
    appliance_->writeFile("/volume1/checksum.vexa", "1 2 old 3 4\n5 6 older 7 8\n");
    // All-zero sizes are bad parameters, so the archive is moved rather than extracted.
    EXPECT_EQ("rc=0\ncwd=/tmp/upd@te\n", stage({0, 0, 0, 0}, false));
    // The verifier reads the tool's first line: it runs with the plain tool again.
    appliance_->mustInNamespace("umount \"$ROOT/usr/bin/cksum\"");
    expectList(kVolume, "VexaUpgrade.tar.gz");
}

TEST_F(Staging, ChecksumToolWithoutOutputFailsTheStaging) {
    // The run is back where it started, so that the removal also finds the staged file on a
    // volume named relative to it.
    for (const std::string volume : {"/volume1", "-vol"}) {
        SCOPED_TRACE(volume);
        fresh();
        // The tool exits 0 but prints nothing, so there is no line to put in the list.
        checksumToolScript("#!/bin/sh\nexit 0\n");
        // A volume without a leading '/' is resolved against the update directory, where the run
        // starts.
        const std::string volumeDir =
            volume[0] == '/' ? volume : std::string(kUpdateDir) + "/" + volume;
        appliance_->mkdir(volumeDir);
        update().SystemArchive({{"etc/rootfs.bin", "root\n"}});
        EXPECT_EQ("rc=-1\ncwd=/tmp/upd@te\n", stage({0, 0, 0, 0}, false, volume));
        EXPECT_TRUE(logged("updater:N Failed to write checksum of " + volume +
                           "/VexaUpgrade.tar.gz under " + volume));
        // The failure must remove the moved archive and must not create a list.
        EXPECT_FALSE(exists(volumeDir + "/VexaUpgrade.tar.gz"));
        EXPECT_FALSE(exists(volumeDir + "/checksum.vexa"));
    }
}

TEST_F(Staging, ListWithoutRoomOnTheFilledVolumeFailsTheStaging) {
    // The moved archive takes the volume's last twelve 1 KB blocks: the list's entry finds none.
    disks_->addExactFreeVolume(kVolume, 12);
    update().Image("hda1.tgz", testsupport::ImageBytes(12 * 1024, 6));
    EXPECT_EQ("rc=-1\ncwd=/tmp/upd@te\n", stage({0, 0, 0, 0}, false));
    const std::vector<std::string> expected = {
        "updater:N Bad parameters 0",
        "updater:N Move hda1.tgz to VexaUpgrade.tar.gz",
        "updater:N writing unequal bytes to file",
        "updater:N Failed to write checksum of /volume1/VexaUpgrade.tar.gz under /volume1",
    };
    // The exact sequence expected is: bad parameters, the move, the short-write line, then the
    // checksum failure.
    EXPECT_EQ(expected, messages());
    EXPECT_FALSE(exists("/volume1/VexaUpgrade.tar.gz"));
}

TEST_F(Staging, OutsidePathsReachTheShellAsData) {
    // The directory name contains a space, a single quote and "$(...)"; if any shell expanded it,
    // /tmp/injected would appear.
    const std::string dir = "/tmp/up d'$(touch /tmp/injected)";
    const std::string volume = "/vol 'one'";
    appliance_->mkdir(volume);
    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "extracted" : "moved");
        // The archive is recreated on each pass, because the pass with force unset moves it away.
        update(dir).SystemArchive({{"etc/rootfs.bin", testsupport::ImageBytes(3000, 2)}});
        // cwd must echo the unusual directory name exactly.
        EXPECT_EQ("rc=0\ncwd=" + dir + "\n", stage({0, 0, 0, 0}, force, volume, dir));
        const std::string staged = force ? "VexaUpgrade.tar" : "VexaUpgrade.tar.gz";
        EXPECT_TRUE(exists(volume + "/" + staged));
        expectList(volume, staged);
    }
    // Checked once after both passes, so neither extraction nor move may run the embedded command.
    EXPECT_FALSE(exists("/tmp/injected"));
}

TEST_F(Staging, VolumeNamedLikeAnOptionIsAnOperand) {
    // A relative volume, here inside the update directory, that begins with "-".
    update().SystemArchive({{"etc/rootfs.bin", testsupport::ImageBytes(3000, 2)}});
    // The host-side location of the relative "-vol", resolved from the update directory where
    // staging runs.
    const std::string volume = std::string(kUpdateDir) + "/-vol";
    appliance_->mkdir(volume);
    // If the volume name were taken as an option, mv and the checksum tool would fail; here the
    // move must succeed.
    EXPECT_EQ("rc=0\ncwd=/tmp/upd@te\n", stage({0, 0, 0, 0}, false, "-vol"));
    EXPECT_FALSE(exists(std::string(kUpdateDir) + "/hda1.tgz"));
    expectList(volume, "VexaUpgrade.tar.gz");

    // The removal, run from "/", takes the staged bundles of such a volume too.
    appliance_->writeFile("/-vol/VexaUpgradePackages/A.spk", "package");
    // This time the driver runs from "/", so the same relative name "-vol" resolves to /-vol.
    ASSERT_EQ(0, appliance_->run({kDriver, "remove", "-vol"}).exitCode);
    EXPECT_FALSE(exists("/-vol/VexaUpgradePackages"));
}

// --- removal of the staged files
// -------------------------------------------------------------------

TEST_F(Staging, RemovalTakesEveryStagedFileButTheList) {
    // Five staged names plus checksum.vexa and an unrelated file, so the test also shows what
    // removal must leave alone.
    for (const char *file : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradeIndexdb.txz",
                             "VexaUpgradeVexahdpackImg.txz", "checksum.vexa", "other"}) {
        appliance_->writeFile(std::string("/volume1/") + file, "x");
    }
    // A nested file checks that the packages directory is removed with its contents.
    appliance_->writeFile("/volume1/VexaUpgradePackages/sub/A.spk", "package");
    ASSERT_EQ(0, appliance_->run({kDriver, "remove", kVolume}).exitCode);
    for (const char *gone : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradePackages",
                             "VexaUpgradeIndexdb.txz", "VexaUpgradeVexahdpackImg.txz"}) {
        EXPECT_FALSE(exists(std::string("/volume1/") + gone)) << gone;
    }
    EXPECT_TRUE(exists("/volume1/checksum.vexa"));
    EXPECT_TRUE(exists("/volume1/other"));
    // A fully successful removal writes no log line.
    EXPECT_TRUE(messages().empty());

    // What cannot be removed is logged, and the rest still goes.
    appliance_->writeFile("/volume1/VexaUpgrade.tar/inside", "x");
    appliance_->writeFile("/volume1/VexaUpgradeIndexdb.txz", "x");
    ASSERT_EQ(0, appliance_->run({kDriver, "remove", kVolume}).exitCode);
    // Only the failed name is logged, and removal continues with the other files.
    EXPECT_EQ(std::vector<std::string>{"updater:N unlink /volume1/VexaUpgrade.tar fail [Is a "
                                       "directory]"},
              messages());
    EXPECT_FALSE(exists("/volume1/VexaUpgradeIndexdb.txz"));
}

}  // namespace
