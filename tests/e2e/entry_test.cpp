// The updater's entry run for real in the simulated appliance: start lines, options, dispatch.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "appliance.h"
#include "test_support.h"

namespace {

using testsupport::Appliance;

constexpr char kUpdater[] = "/volume1/upd@te/updater";
// Each refused option leaves "A:-21:" followed by six blanks here, and a help run leaves no file
// at all. Only the record's start is overwritten, so stale bytes after it survive.
constexpr char kProgress[] = "/tmp/update.progress";
// Each run appends one dated "Start of the update..." line to this log, even a help run.
constexpr char kUpdateLog[] = "/var/log/vexaupdate.log";

// Each test gets a fresh Appliance built from options_ in SetUp. A subclass must therefore change
// options_ in its constructor, which runs before SetUp.
class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>(options_);
        appliance_->installBinary("updater", kUpdater);
        appliance_->installBinary("updt-driver", "/volume1/upd@te/updt-driver");
    }

    // The updater's own path is put in front as argv[0], and the run starts in the update
    // directory.
    testsupport::RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), kUpdater);
        return appliance_->run(args, "/volume1/upd@te");
    }

    // True when some syslog message, from the first-th on, matches the whole pattern.
    bool Logged(const std::string &pattern, size_t first = 0) {
        // regex_match needs the whole message to match, so every pattern spells out the
        // "updater:<digits> " prefix as well.
        const std::regex re(pattern);
        const auto messages = appliance_->syslogMessages();
        // Messages before index first are skipped. Callers pass the syslog size taken just before
        // their run, so lines from earlier runs cannot satisfy the check.
        for (size_t i = first; i < messages.size(); ++i) {
            if (std::regex_match(messages[i], re)) {
                return true;
            }
        }
        return false;
    }

    Appliance::Options options_;
    std::unique_ptr<Appliance> appliance_;
};

class NetInstallTest : public EntryTest {
  protected:
    // Without an initrd the appliance is treated as a network install: the settings driver prints
    // netinstall=1 there.
    NetInstallTest() { options_.initrd = false; }
};

TEST_F(EntryTest, InvalidOptionsExit255WithProgressRecordAndMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The letter in brackets is the option that was refused. "?" appears when the parser cannot
    // name one, for example an unknown letter, or -f with its argument missing.
    const Case cases[] = {
        {{"-z"}, R"(updater:\d+ updater: invalid option \[\?\])"},
        {{"-f", "word"}, R"(updater:\d+ updater: invalid option \[f\])"},
        {{"-f"}, R"(updater:\d+ updater: invalid option \[\?\])"},  // its argument is missing
        {{"-b", "x", "-h"}, R"(updater:\d+ updater: invalid option \[b\])"},
        {{"-v"}, R"(updater:\d+ updater: invalid option \[\?\])"},
        {{"-k", "both"}, R"(updater:\d+ updater: invalid option for -k \[pre/post\])"},
        {{"-k", "pre", "-k", "Post"}, R"(updater:\d+ updater: invalid option for -k \[pre/post\])"},
        // A path longer than its setting's 31 characters: cut, it would name another directory.
        {{"-v", "/" + std::string(31, 'v')}, R"(updater:\d+ updater: invalid option \[v\])"},
        {{"-r", "/" + std::string(31, 'r')}, R"(updater:\d+ updater: invalid option \[r\])"},
        {{"-d", "/" + std::string(31, 'd')}, R"(updater:\d+ updater: invalid option \[d\])"},
        {{"-a", "/" + std::string(31, 'a')}, R"(updater:\d+ updater: invalid option \[a\])"},
    };
    for (const auto &c : cases) {
        // Labels any failure with the first two arguments, so a failing case can be told apart
        // inside the loop.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // The record is removed first, so the check below proves that this run wrote it.
        appliance_->remove(kProgress);
        const size_t first = appliance_->syslogMessages().size();
        const auto result = Run(c.args);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(appliance_->readFile(kProgress), "A:-21:      ");
        EXPECT_TRUE(Logged(c.message, first));
        // -f and -b take their argument before they are refused: "word" is not reported.
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(EntryTest, PreCheckFromAProgramPathLongerThanItsSettingIsRefused) {
    // 1024 characters: the program path does not fit its setting of 1023.
    const std::string self = testsupport::PaddedPath("/volume1//upd@te/", "updater", 1024);
    // Checks that PaddedPath produced exactly 1024 characters, one more than the setting can hold.
    ASSERT_EQ(1024u, self.size());
    // A strings file is installed so that -p cannot fail for lack of texts. Without it the run
    // would end with status 62, as the dispatch test shows, instead of the option refusal.
    appliance_->writeFile("/volume1/upd@te/texts/enu/strings", "confirm_continue=Go on?\n");
    const auto result = appliance_->run({self, "-p"}, "/volume1/upd@te");
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(appliance_->readFile(kProgress), "A:-21:      ");
    EXPECT_TRUE(Logged(R"(updater:\d+ updater: invalid option \[p\])"));
}

TEST_F(EntryTest, UnknownLetterGetsTheParsersOwnDiagnostic) {
    const auto result = Run({"-z"});
    EXPECT_NE(result.err.find("invalid option"), std::string::npos) << result.err;
}

TEST_F(EntryTest, HelpPrintsBannerAndUsageAndExitsZero) {
    const std::string usage =
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
        " -g: for group update\n"
        " -v: specify an avaible volume for upgrade task.\n"
        " -x: decompress hda1.tgz to VexaUpgrade.tar, default to mv hda1.tgz to "
        "VexaUpgrade.tar.gz\n"
        " -d: specify an upd@ter path and check version of system on disk.\n"
        " -a: check the recover patch is available or not.\n"
        " -k: execute pre/post hook\n";
    // The second list shows -h still printing usage and exiting 0 with -g and -v before it and an
    // unknown -z after it.
    for (const auto &args :
         {std::vector<std::string>{"-h"}, {"-g", "-v", "/volume2", "-h", "-z"}}) {
        const auto result = Run(args);
        EXPECT_EQ(result.exitCode, 0);
        // Only the banner's presence is checked, through a non-empty first line. Everything after
        // that line must equal the usage text exactly.
        const size_t firstLineEnd = result.out.find('\n');
        ASSERT_NE(firstLineEnd, std::string::npos);
        EXPECT_GT(firstLineEnd, 0u) << "banner line missing";
        EXPECT_EQ(result.out.substr(firstLineEnd + 1), usage);
    }
    // A help run writes no progress record, yet its start line still reaches syslog.
    EXPECT_FALSE(appliance_->exists(kProgress));
    EXPECT_TRUE(Logged(R"(updater:\d+ Start of the updater\.\.\.)"));
}

TEST_F(EntryTest, StartLinesGoToSyslogAndAreAppendedToTheUpdateLog) {
    // The earlier line must survive both runs, which shows that the log is appended to rather than
    // rewritten.
    appliance_->writeFile(kUpdateLog, "earlier line\n");
    Run({"-h"});
    Run({"-h"});
    const auto lines = appliance_->syslog();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines[0].message,
                                 std::regex(R"(updater:\d+ Start of the updater\.\.\.)")));
    // The low three bits of a syslog priority are its severity, and 3 is LOG_ERR.
    EXPECT_EQ(lines[0].priority & 7, 3);  // LOG_ERR
    const std::string log = appliance_->readFile(kUpdateLog);
    // Two runs give two lines after the old one. Each is a date as YYYY/MM/DD HH:MM:SS, a tab, and
    // the start text.
    const std::regex expected(
        "earlier line\n"
        R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tStart of the update\.\.\.\n){2})");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// The writer overwrites from offset 0 without truncating, and caps values at 100. For example,
// "R:0:" plus six blanks is 10 bytes over a 12-byte "C:100:" record, which leaves two blanks;
// "P:5:" over "P:60:" leaves the 11th byte, a blank, before "tail".
TEST_F(EntryTest, ProgressRecordOverwritesTheStartAndCapsAtHundred) {
    struct Case {
        std::string before;
        std::vector<std::string> args;
        std::string after;
    };
    const std::string blanks = "      ";
    const Case cases[] = {
        {"", {"P", "150"}, "P:100:" + blanks},
        {"", {"A", "-21"}, "A:-21:" + blanks},
        {"C:100:" + blanks, {"R", "0"}, "R:0:" + blanks + "  "},
        {"P:60:" + blanks + "tail", {"P", "5"}, "P:5:" + blanks + " tail"},
    };
    for (const auto &c : cases) {
        appliance_->remove(kProgress);
        if (!c.before.empty()) {
            appliance_->writeFile(kProgress, c.before);
        }
        // The driver's "progress" command prints 0 when it wrote the record.
        const auto result =
            appliance_->run({"/volume1/upd@te/updt-driver", "progress", c.args[0], c.args[1]});
        EXPECT_EQ(result.out, "0\n");
        EXPECT_EQ(appliance_->readFile(kProgress), c.after);
    }
}

TEST_F(EntryTest, MessageWriterPutsKeyAndQuotedValueOverTheStart) {
    // The old value is longer than the new one, to show what survives an overwrite that does not
    // truncate.
    appliance_->writeFile("/tmp/update.message", "extramsg=\"a much longer earlier message\"\n");
    const auto result =
        appliance_->run({"/volume1/upd@te/updt-driver", "message", "extramsg", "Short"});
    EXPECT_EQ(result.out, "0\n");
    // The 16 bytes of extramsg="Short" replace the first 16 bytes of the old line, and everything
    // from its 17th byte on is left in place.
    EXPECT_EQ(appliance_->readFile("/tmp/update.message"),
              "extramsg=\"Short\" longer earlier message\"\n");
}

TEST_F(EntryTest, BusyLockMakesTheWriterGiveUpAndKeepsTheEarlierRecord) {
    appliance_->writeFile(kProgress, "P:60:      ");
    // host() maps an appliance path to the host file, so the test can take the lock from outside.
    const int fd = open(appliance_->host(kProgress).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // While this exclusive lock is held, the driver gives up with -2, and the updater still exits
    // 255 without replacing the record.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const auto driver = appliance_->run({"/volume1/upd@te/updt-driver", "progress", "P", "70"});
    const auto result = Run({"-z"});
    close(fd);
    EXPECT_EQ(driver.out, "-2\n");
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(appliance_->readFile(kProgress), "P:60:      ");
}

TEST_F(EntryTest, UnwritableStatusFilesNeverStopTheRun) {
    // Directories at these paths make writing the record and the log fail, and the run must still
    // report its option error.
    appliance_->mkdir(kProgress);
    appliance_->mkdir(kUpdateLog);
    const auto result = Run({"-k", "sideways"});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(Logged(R"(updater:\d+ Start of the updater\.\.\.)"));
    EXPECT_TRUE(Logged(R"(updater:\d+ updater: invalid option for -k \[pre/post\])"));
}

// The driver's "settings" command prints the settings the options produce. A later -r replaces an
// earlier -v, -l is cut to 7 characters ("abcdefghij" gives "abcdefg") and an empty -l keeps
// "enu". A 31-character volume is kept, while 32 is refused in the first test.
TEST_F(EntryTest, RunSettingsFollowTheOptionsInOrderAndAreCut) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;  // lines the driver must print
    };
    const std::string longVolume(40, 'v');
    const Case cases[] = {
        {{}, {"volume=/volume1", "language=enu", "group=0", "netinstall=0"}},
        {{"-l", ""}, {"language=enu"}},
        {{"-l", "abcdefghij"}, {"language=abcdefg"}},
        {{"-v", "/" + longVolume.substr(0, 30)}, {"volume=/" + longVolume.substr(0, 30)}},
        {{"-v", "/volume2", "-r", "/volume3"}, {"volume=/volume3"}},
        // Not an eMMC model: -g leaves the volume alone.
        {{"-v", "/volume2", "-g"}, {"volume=/volume2", "group=1", "emmc=0"}},
        {{"-p"}, {"self=/volume1/upd@te/updt-driver"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"/volume1/upd@te/updt-driver", "settings"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = appliance_->run(argv);
        for (const auto &line : c.expected) {
            EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << line << " not in:\n"
                                                                       << result.out;
        }
    }
}

TEST_F(EntryTest, GroupUpdateOnAnEmmcModelStagesInTmpUnlessAVolumeFollows) {
    // This line makes the model one that supports eMMC boot; the driver then reports emmc=1.
    appliance_->writeFile("/etc.defaults/vexainfo.conf", "support_emmc_boot=\"YES\"\n");
    // -g sets the volume to /tmp. A -v after it replaces /tmp, while a -v before it is overridden.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-g"}, "volume=/tmp\n"},
        {{"-g", "-v", "/volume2"}, "volume=/volume2\n"},
        {{"-v", "/volume2", "-g"}, "volume=/tmp\n"},
    };
    for (const auto &[args, expected] : cases) {
        std::vector<std::string> argv = {"/volume1/upd@te/updt-driver", "settings"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = appliance_->run(argv);
        EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("emmc=1\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("group=1\n"), std::string::npos) << result.out;
    }
}

// As the cases show, -a takes precedence over -p, -p over -k, and a later -k replaces an earlier
// one. On a running system, -d is refused as a bad parameter.
TEST_F(EntryTest, DispatchOnTheRunningSystem) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int exitCode;
    };
    const Case cases[] = {
        {{"-d", "/volume1/upd@te"}, R"(updater:\d+ Bad parameters: is network install: 0)", 255},
        {{"-p", "-a", "/"}, R"(updater:\d+ fail to verify recover patch at //\.vexa/patch)", 255},
        // No texts beside the program: the pre-check fails with its own status.
        {{"-k", "post", "-p"},
         R"(updater_util:\d+ Failed to get strings! /volume1/upd@te/texts/enu/strings\[.*\])",
         62},
        // The pre-hooks run, for build 0 since no version file is installed.
        {{"-k", "post", "-k", "pre"},
         R"(updater_hook:\d+ Failed to get buildnum from /etc.defaults/VERSION)",
         0},
    };
    for (const auto &c : cases) {
        appliance_->remove(kProgress);
        const size_t first = appliance_->syslogMessages().size();
        const auto result = Run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(Logged(c.message, first)) << c.message;
        // These modes write no progress record; only the full update below does.
        EXPECT_FALSE(appliance_->exists(kProgress));
    }
    // Without a mode option: the full update, here of a directory without "VERSION".
    const size_t first = appliance_->syslogMessages().size();
    // With no mode option the full update runs. The update directory holds no VERSION file, so
    // analysis fails with 7 and the record becomes "A:-7:" plus blanks.
    const auto result = Run({});
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_TRUE(Logged(R"(updater:\d+ fail to analyze, error = 7, .*)", first));
    EXPECT_EQ(appliance_->readFile(kProgress), "A:-7:      ");
}

TEST_F(NetInstallTest, RunsTheNcqScriptThenDispatches) {
    constexpr char kScript[] = "/usr/vexa/etc/rc.d/J30DisableNCQ.sh";
    // The script appends a marker, so the test can see that it ran exactly once.
    appliance_->writeFile(kScript, "#!/bin/sh\necho ran >> /tmp/ncq.ran\nexit 0\n", 0755);
    auto result = Run({"-p"});
    EXPECT_EQ(appliance_->readFile("/tmp/ncq.ran"), "ran\n");
    EXPECT_TRUE(Logged(R"(updater:\d+ Disable NCQ done)"));
    // -p and -k mean nothing here: a full update is chosen.
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_TRUE(Logged(R"(updater:\d+ fail to analyze, error = 7, .*)"));
    EXPECT_FALSE(Logged(R"(.*pre-check.*)"));

    // The disk check, chosen before -a: without a disk to mount it ends with 5.
    result = Run({"-d", "/volume1/upd@te", "-a", "/"});
    EXPECT_EQ(5, result.exitCode);
    EXPECT_TRUE(Logged(R"(updater:\d+ fail to mount root partition at /tmpRoot)"));
}

TEST_F(NetInstallTest, FailingNcqScriptIsIgnoredWithoutMessage) {
    // The script's exit status 3 is neither logged nor allowed to stop the run.
    appliance_->writeFile("/usr/vexa/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\nexit 3\n", 0755);
    const auto result = Run({"-a", "/"});
    EXPECT_FALSE(Logged(R"(.*Disable NCQ done.*)"));
    EXPECT_TRUE(Logged(R"(updater:\d+ fail to verify recover patch at //\.vexa/patch)"));
    // The settings for the same arguments confirm that the appliance counts as a network install.
    const auto settings = appliance_->run({"/volume1/upd@te/updt-driver", "settings", "-a", "/"});
    EXPECT_NE(settings.out.find("netinstall=1\n"), std::string::npos);
}

}  // namespace
