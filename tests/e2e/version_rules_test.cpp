// The version rules and the version-record messages, run in the simulated appliance: error
// numbers, the reasons left in the message file, the update log and the syslog lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "appliance.h"
#include "version_rules_internal.h"

namespace {

using testsupport::Appliance;

// The driver is installed under the volume's upd@te directory; it is run with "check", "sysinfo"
// or "patchinfo" as its first argument.
constexpr char kDriver[] = "/volume1/upd@te/version-driver";
constexpr char kMessageFile[] = "/tmp/update.message";
constexpr char kUpdateLog[] = "/var/log/vexaupdate.log";

// The exact header placed before the names of the blocked packages in the message file's extramsg
// value.
const std::string kPackageHeader =
    "<span style=\"color:red\">The following installed packages are not supported in VXM 6.0. "
    "You must uninstall/disable the packages below before upgrading to VXM 6.0.</span><br><br>";

// Builds the key=value line, with the value in double quotes, that a refusal is expected to leave
// in the message file.
std::string Extramsg(const std::string &text) {
    return "extramsg=\"" + text + "\"\n";
}

class VersionAppliance : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        appliance_->installBinary("version-driver", kDriver);
    }

    // Runs the driver and returns its first output line; the syslog lines of this run alone
    // land in lines_.
    std::string Driver(std::vector<std::string> args) {
        // The syslog length is taken before the run so that lines_ holds only the lines this run
        // added.
        const size_t before = appliance_->syslog().size();
        args.insert(args.begin(), kDriver);
        const auto result = appliance_->run(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const auto all = appliance_->syslog();
        lines_.assign(all.begin() + static_cast<long>(before), all.end());
        out_ = result.out;
        // Only the first output line (the "ret= err=" result) is returned; the full output stays
        // in out_.
        return result.out.substr(0, result.out.find('\n'));
    }

    // Every syslog line of the last run, in order, matched one to one against the patterns,
    // each at error priority.
    void ExpectSyslog(const std::vector<std::string> &patterns) {
        std::vector<std::string> messages;
        for (const auto &line : lines_) {
            messages.push_back(line.message);
            // The low three bits of a syslog priority are the severity, and 3 is the error level.
            EXPECT_EQ(line.priority & 7, 3) << line.message;
        }
        // The counts must match first, so an extra or missing line fails even when every pattern
        // found a match.
        ASSERT_EQ(messages.size(), patterns.size()) << ::testing::PrintToString(messages);
        for (size_t i = 0; i < patterns.size(); ++i) {
            // regex_match must match the whole message, not just part of it.
            EXPECT_TRUE(std::regex_match(messages[i], std::regex(patterns[i])))
                << messages[i] << " !~ " << patterns[i];
        }
    }

    void Enable(const std::string &dir) {
        // An empty regular file named "enabled" inside the package directory is what marks the
        // package as enabled.
        appliance_->writeFile("/var/packages/" + dir + "/enabled", "");
    }

    // Clears package state, the message file and the update log, so each case's expectations about
    // whether a file exists hold.
    void Reset() {
        appliance_->remove("/var/packages");
        appliance_->mkdir("/var/packages");
        appliance_->remove(kMessageFile);
        appliance_->remove(kUpdateLog);
    }

    std::unique_ptr<Appliance> appliance_;
    std::vector<testsupport::SyslogLine> lines_;
    std::string out_;  // the whole output of the last run
};

std::string ExpectedLog(const std::string &line) {
    // Matches a "YYYY/MM/DD HH:MM:SS" timestamp and a tab before the line, with a trailing
    // newline.
    return R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\t)" + line + "\n";
}

std::string Quote(const std::string &text) {
    // Escapes every regex metacharacter so that the text matches only itself, for example "6.0"
    // where "." must not match any character.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST_F(VersionAppliance, RulesAcrossEveryBoundary) {
    // Both values are negative so they can never clash with an index into the blocked table.
    enum : int { kNone = -1, kAll = -2 };
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int enabled;  // index into the blocked table, kNone or kAll
        std::string result;
        std::string message;              // expected message file, empty: no file
        std::string log;                  // expected update-log line, empty: no log
        std::vector<std::string> syslog;  // patterns after "updater:<line> "
    };
    const std::string upd6 = "patch.major=6";
    const std::string hint21 = Extramsg("Please upgrade to VXM 2.1 first.");
    const std::string hint43 = Extramsg("Please upgrade to VXM 4.3 first.");
    const std::string hint50 = Extramsg("Please upgrade to VXM 5.0 first.");
    const std::string hint52 = Extramsg("Please upgrade to VXM 5.2-5565 first.");
    // The first and last table entries pin both ends of the table, which has indices 0 to 11.
    const std::string first = Extramsg(kPackageHeader + blockedPackageTable[0].szDisplayName);
    const std::string last = Extramsg(kPackageHeader + blockedPackageTable[11].szDisplayName);
    // The installed version's number is major * 100 + minor. For example, major 2 with minor -5
    // gives 195, and 4 with 99 gives 499. Up to build 5564, 195 to 200 get the 2.1 hint, 201 to
    // 402 the 4.3 hint, 403 to 499 the 5.0 hint, and 500 and above the 5.2-5565 hint.
    const Case cases[] = {
        // Major versions of 1 or less are refused first, in every environment.
        {"installed major 1",
         {"sys.major=1", "sys.build=1000", upd6, "patch.build=8000"},
         kAll,
         "ret=-1 err=13",
         "",
         "",
         {"orgMajorVersion=1, patch version: 6"}},
        {"update major 1 in network install",
         {"sys.major=6", "sys.build=9000", "patch.major=1", "patch.build=9500", "net=1"},
         kNone,
         "ret=-1 err=13",
         "",
         "",
         {"orgMajorVersion=6, patch version: 1"}},
        {"update major 0",
         {"sys.major=6", "sys.build=9000", "patch.build=9500"},
         kNone,
         "ret=-1 err=13",
         "",
         "",
         {"orgMajorVersion=6, patch version: 0"}},
        {"majors of 2 pass",
         {"sys.major=2", "sys.build=9000", "patch.major=2", "patch.build=9001",
          "patch.product=2.1"},
         kNone,
         "ret=0 err=0",
         "",
         "Upgrade from version 2.0.0.9000 to version 2.1.9001",
         {"orgBuildNumber = 9000, newBuildNumber=9001"}},
        // Installed builds up to 5564 get the intermediate release chosen by vxmVersion.
        {"vxm 200",
         {"sys.major=2", "sys.build=5564", upd6, "patch.build=8000"},
         kNone,
         "ret=-1 err=20",
         hint21,
         "",
         {"orgVXMVersion=200"}},
        {"vxm 195",
         {"sys.major=2", "sys.minor=-5", "sys.build=900", upd6, "patch.build=8000"},
         kNone,
         "ret=-1 err=20",
         hint21,
         "",
         {"orgVXMVersion=195"}},
        {"vxm 201",
         {"sys.major=2", "sys.minor=1", "sys.build=1", upd6, "patch.build=8000"},
         kAll,
         "ret=-1 err=20",
         hint43,
         "",
         {"orgVXMVersion=201"}},
        {"vxm 402",
         {"sys.major=4", "sys.minor=2", "sys.build=5564", upd6, "patch.build=8000"},
         kNone,
         "ret=-1 err=20",
         hint43,
         "",
         {"orgVXMVersion=402"}},
        {"vxm 403",
         {"sys.major=4", "sys.minor=3", "sys.build=5564", upd6, "patch.build=8000"},
         kNone,
         "ret=-1 err=20",
         hint50,
         "",
         {"orgVXMVersion=403"}},
        {"vxm 499",
         {"sys.major=4", "sys.minor=99", "sys.build=5564", upd6, "patch.build=8000"},
         kNone,
         "ret=-1 err=20",
         hint50,
         "",
         {"orgVXMVersion=499"}},
        {"vxm 500",
         {"sys.major=5", "sys.build=5564", upd6, "patch.build=8000"},
         kNone,
         "ret=-1 err=20",
         hint52,
         "",
         {"orgVXMVersion=500"}},
        {"vxm 502",
         {"sys.major=5", "sys.minor=2", "sys.build=3000", upd6, "patch.build=8000"},
         kNone,
         "ret=-1 err=20",
         hint52,
         "",
         {"orgVXMVersion=502"}},
        // Builds 5565 to 7277: enabled blocked packages refuse the update.
        {"build 5565 without packages",
         {"sys.major=5", "sys.minor=2", "sys.build=5565", "sys.product=5.2", upd6,
          "patch.build=8000", "patch.product=6.0"},
         kNone,
         "ret=0 err=0",
         "",
         "Upgrade from version 5.2.5565 to version 6.0.8000",
         {"orgBuildNumber = 5565, newBuildNumber=8000"}},
        {"build 5565 with the first package",
         {"sys.major=5", "sys.minor=2", "sys.build=5565", upd6, "patch.build=8000"},
         0,
         "ret=-1 err=20",
         first,
         "",
         {}},
        {"build 7277 without packages",
         {"sys.major=5", "sys.minor=2", "sys.build=7277", upd6, "patch.build=7277", "same=1"},
         kNone,
         "ret=0 err=0",
         "",
         "Upgrade from version 5.2.0.7277 to version .7277",
         {"orgBuildNumber = 7277, newBuildNumber=7277"}},
        {"build 7277 with the last package",
         {"sys.major=5", "sys.minor=2", "sys.build=7277", upd6, "patch.build=8000"},
         11,
         "ret=-1 err=20",
         last,
         "",
         {}},
        {"build 7277 with a package, update not newer",
         {"sys.major=5", "sys.minor=2", "sys.build=7277", upd6, "patch.build=7000"},
         11,
         "ret=-1 err=20",
         last,
         "",
         {}},
        {"build 7278 never meets the package rule",
         {"sys.major=6", "sys.build=7278", "sys.phase=4", upd6, "patch.build=8000",
          "patch.product=6.0"},
         kAll,
         "ret=0 err=0",
         "",
         "Upgrade from version 6.0.4.7278 to version 6.0.8000",
         {"orgBuildNumber = 7278, newBuildNumber=8000"}},
        // In the network-install environment neither hints nor packages, and equal builds pass.
        {"network install, old equal builds",
         {"sys.major=5", "sys.build=1000", "sys.product=5.0", upd6, "patch.build=1000",
          "patch.product=6.0", "net=1"},
         kAll,
         "ret=0 err=0",
         "",
         "Upgrade from version 5.0.1000 to version 6.0.1000",
         {"orgBuildNumber = 1000, newBuildNumber=1000"}},
        {"network install, older update",
         {"sys.major=5", "sys.build=5000", upd6, "patch.build=4999", "net=1"},
         kAll,
         "ret=-1 err=10",
         "",
         "",
         {"orgBuildNumber = 5000, newBuildNumber=4999"}},
        // The build rule.
        {"equal builds",
         {"sys.major=6", "sys.build=7300", upd6, "patch.build=7300"},
         kNone,
         "ret=-1 err=10",
         "",
         "",
         {"orgBuildNumber = 7300, newBuildNumber=7300"}},
        {"older update",
         {"sys.major=6", "sys.build=7300", upd6, "patch.build=7299"},
         kNone,
         "ret=-1 err=10",
         "",
         "",
         {"orgBuildNumber = 7300, newBuildNumber=7299"}},
        {"equal builds allowed",
         {"sys.major=6", "sys.minor=1", "sys.phase=2", "sys.build=7300", upd6, "patch.build=7300",
          "patch.product=6.1", "same=1"},
         kNone,
         "ret=0 err=0",
         "",
         "Upgrade from version 6.1.2.7300 to version 6.1.7300",
         {"orgBuildNumber = 7300, newBuildNumber=7300"}},
        {"older update with equal builds allowed",
         {"sys.major=6", "sys.build=7300", upd6, "patch.build=7299", "same=1"},
         kNone,
         "ret=-1 err=10",
         "",
         "",
         {"orgBuildNumber = 7300, newBuildNumber=7299"}},
        {"network install, equal builds allowed twice",
         {"sys.major=6", "sys.build=7300", upd6, "patch.build=7300", "net=1", "same=1"},
         kNone,
         "ret=0 err=0",
         "",
         "Upgrade from version 6.0.0.7300 to version .7300",
         {"orgBuildNumber = 7300, newBuildNumber=7300"}},
    };
    // Every case resets and then enables only its own packages: one index, none, or all of them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // kBlockedPackageCount and blockedPackageTable come from version_rules_internal.h, so the
        // test follows any change to that table.
        for (int i = 0; i < kBlockedPackageCount; ++i) {
            if (c.enabled == kAll || c.enabled == i) {
                Enable(blockedPackageTable[i].szDir);
            }
        }
        // Without sys.product the log shows major.minor.phase.build, for example "2.0.0.9000".
        // Without patch.product only ".<build>" follows "to version".
        std::vector<std::string> args = {"check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Driver(args), c.result);
        if (c.message.empty()) {
            EXPECT_FALSE(appliance_->exists(kMessageFile));
        } else {
            EXPECT_EQ(appliance_->readFile(kMessageFile), c.message);
        }
        if (c.log.empty()) {
            EXPECT_FALSE(appliance_->exists(kUpdateLog));
        } else {
            const std::string log = appliance_->readFile(kUpdateLog);
            // Quote makes the expected line literal, so only the timestamp prefix may vary.
            EXPECT_TRUE(std::regex_match(log, std::regex(ExpectedLog(Quote(c.log))))) << log;
        }
        std::vector<std::string> patterns;
        for (const auto &line : c.syslog) {
            // The number after "updater:" varies between builds, so it is matched as any digits.
            patterns.push_back(R"(updater:\d+ )" + Quote(line));
        }
        ExpectSyslog(patterns);
    }
}

TEST_F(VersionAppliance, EachBlockedPackageIsNamedAloneAndAllInTableOrder) {
    const std::vector<std::string> args = {"check",          "sys.major=5",   "sys.minor=2",
                                           "sys.build=6000", "patch.major=6", "patch.build=8000"};
    std::string all;
    // Enables each package on its own and expects only that package's display name. Meanwhile it
    // collects all the names, joined with "<br>", for the combined run.
    for (const auto &package : blockedPackageTable) {
        SCOPED_TRACE(package.szDir);
        Reset();
        Enable(package.szDir);
        EXPECT_EQ(Driver(args), "ret=-1 err=20");
        EXPECT_EQ(appliance_->readFile(kMessageFile),
                  Extramsg(kPackageHeader + package.szDisplayName));
        all += (all.empty() ? "" : "<br>") + std::string(package.szDisplayName);
    }
    Reset();
    for (const auto &package : blockedPackageTable) {
        Enable(package.szDir);
    }
    EXPECT_EQ(Driver(args), "ret=-1 err=20");
    EXPECT_EQ(appliance_->readFile(kMessageFile), Extramsg(kPackageHeader + all));
    // Refusals caused by packages write no syslog line.
    ExpectSyslog({});
}

TEST_F(VersionAppliance, OnlyARegularEnabledFileCounts) {
    const std::vector<std::string> args = {"check",          "sys.major=5",   "sys.minor=2",
                                           "sys.build=6000", "patch.major=6", "patch.build=8000"};
    Reset();
    // A directory named "enabled" must not count as enabled.
    appliance_->mkdir(std::string("/var/packages/") + blockedPackageTable[0].szDir + "/enabled");
    appliance_->mkdir(std::string("/var/packages/") + blockedPackageTable[1].szDir);
    // A dangling link named "enabled" must not count either. It is created on the host path.
    ASSERT_EQ(symlink("/nowhere", appliance_
                                      ->host(std::string("/var/packages/") +
                                             blockedPackageTable[1].szDir + "/enabled")
                                      .c_str()),
              0);
    // A package directory whose name differs only in letter case is another package.
    const std::string dir2 = blockedPackageTable[2].szDir;
    std::string otherCase = dir2;
    // XOR with 0x20 flips the ASCII letter case of the first character, giving a directory that
    // differs only in case.
    otherCase[0] = static_cast<char>(otherCase[0] ^ 0x20);
    Enable(otherCase);
    // None of the three setups above counts, so the update is accepted.
    EXPECT_EQ(Driver(args), "ret=0 err=0");
    EXPECT_FALSE(appliance_->exists(kMessageFile));

    // A link to a regular file counts.
    appliance_->writeFile("/var/packages/marker", "");
    appliance_->mkdir("/var/packages/" + dir2);
    // A link that points to an existing regular file does count.
    ASSERT_EQ(symlink("/var/packages/marker",
                      appliance_->host("/var/packages/" + dir2 + "/enabled").c_str()),
              0);
    EXPECT_EQ(Driver(args), "ret=-1 err=20");
    EXPECT_EQ(appliance_->readFile(kMessageFile),
              Extramsg(kPackageHeader + blockedPackageTable[2].szDisplayName));
}

TEST_F(VersionAppliance, MessageFileKeepsOtherLinesAndRefusalsWithoutReasonLeaveIt) {
    Reset();
    // Lines that are not extramsg, and their order, must survive every run below.
    const std::string before = "lang=enu\nextramsg=\"Not enough space\"\n# note\n";
    appliance_->writeFile(kMessageFile, before, 0640);
    // A build refusal (err=10) and a low-major refusal (err=13) carry no reason, so they leave the
    // file byte-for-byte as it was.
    EXPECT_EQ(
        Driver({"check", "sys.major=6", "sys.build=7300", "patch.major=6", "patch.build=7000"}),
        "ret=-1 err=10");
    EXPECT_EQ(appliance_->readFile(kMessageFile), before);
    EXPECT_EQ(
        Driver({"check", "sys.major=1", "sys.build=100", "patch.major=6", "patch.build=7000"}),
        "ret=-1 err=13");
    EXPECT_EQ(appliance_->readFile(kMessageFile), before);

    EXPECT_EQ(Driver({"check", "sys.major=4", "sys.minor=3", "sys.build=3000", "patch.major=6",
                      "patch.build=8000"}),
              "ret=-1 err=20");
    // A hint refusal replaces only the extramsg value and keeps its place between the other lines.
    EXPECT_EQ(appliance_->readFile(kMessageFile),
              "lang=enu\nextramsg=\"Please upgrade to VXM 5.0 first.\"\n# note\n");
}

TEST_F(VersionAppliance, UnwritableMessageFileStillRefuses) {
    Reset();
    // A directory at the message file's path makes writing the reason fail.
    appliance_->mkdir(kMessageFile);
    EXPECT_EQ(
        Driver({"check", "sys.major=5", "sys.build=5000", "patch.major=6", "patch.build=8000"}),
        "ret=-1 err=20");
    // The refusal is still err=20. The only addition is the error line naming the failed key-value
    // write.
    ExpectSyslog(
        {R"(updater:\d+ orgVXMVersion=500)",
         R"(updater:\d+ Failed to VLIBCFileSetKeyValue\[0x0900 file_set_key_value:\d+\])"});

    // The package reason is written without looking at the result.
    Enable(blockedPackageTable[3].szDir);
    EXPECT_EQ(
        Driver({"check", "sys.major=5", "sys.build=7000", "patch.major=6", "patch.build=8000"}),
        "ret=-1 err=20");
    // With a blocked package, the failed write adds no syslog line.
    ExpectSyslog({});
}

TEST_F(VersionAppliance, SuccessAppendsToTheUpdateLog) {
    Reset();
    appliance_->writeFile(kUpdateLog, "earlier\n");
    EXPECT_EQ(Driver({"check", "sys.major=6", "sys.build=7300", "sys.product=6.0", "patch.major=6",
                      "patch.build=8000", "patch.product=6.1"}),
              "ret=0 err=0");
    const std::string log = appliance_->readFile(kUpdateLog);
    // The earlier content is kept and the new timestamped line is appended after it.
    EXPECT_TRUE(std::regex_match(
        log, std::regex("earlier\n" +
                        ExpectedLog(Quote("Upgrade from version 6.0.7300 to version 6.1.8000")))))
        << log;
}

// The readers' messages: each failing step names its key and file.
TEST_F(VersionAppliance, SystemRecordMessages) {
    // The vexainfo.conf written for the valid cases; dropping "unique" produces the err=8 case.
    const std::string conf = "unique=vexa_board_a1\nos_name=VXM\n";
    const std::string good =
        "majorversion=6\nminorversion=0\nbuildphase=3\nproductversion=6.0\nbuildnumber=7321\n";
    struct Case {
        const char *name;
        std::string root;
        std::string conf;
        std::string version;
        std::string result;
        std::vector<std::string> syslog;
    };
    // For the "/" root, paths appear as "///etc.defaults/...", and "/tmpRoot" gives
    // "/tmpRoot//etc.defaults/...". A 33-character product version or a missing one still returns
    // 0; only the over-long value logs a line.
    const Case cases[] = {
        {"no unique",
         "/",
         "os_name=VXM\n",
         good,
         "ret=-1 err=8",
         {R"(fail to read company in ///etc\.defaults/vexainfo\.conf)"}},
        {"no major",
         "/",
         conf,
         "minorversion=0\nbuildphase=3\nbuildnumber=7\n",
         "ret=-1 err=6",
         {R"(fail to read major version in ///etc\.defaults/VERSION)"}},
        {"no minor",
         "/tmpRoot",
         conf,
         "majorversion=6\nbuildphase=3\nbuildnumber=7\n",
         "ret=-1 err=6",
         {R"(fail to read minor version in /tmpRoot//etc\.defaults/VERSION)"}},
        {"no buildphase",
         "/",
         conf,
         "majorversion=6\nminorversion=0\nbuildnumber=7\n",
         "ret=-1 err=6",
         {R"(fail to read buildphase in ///etc\.defaults/VERSION)"}},
        {"product too long",
         "/",
         conf,
         "majorversion=6\nminorversion=0\nbuildphase=3\nbuildnumber=7\nproductversion=" +
             std::string(33, 'p') + "\n",
         "ret=0 err=0",
         {R"(fail to read porduct version in ///etc\.defaults/VERSION)"}},
        {"no product",
         "/",
         conf,
         "majorversion=6\nminorversion=0\nbuildphase=3\nbuildnumber=7\n",
         "ret=0 err=0",
         {}},
        {"no buildnumber",
         "/",
         conf,
         "majorversion=6\nminorversion=0\nbuildphase=3\n",
         "ret=-1 err=6",
         {R"(fail to read buildnumber in ///etc\.defaults/VERSION)"}},
        {"not valid",
         "/tmpRoot",
         conf,
         "majorversion=0\nminorversion=99\nbuildphase=3\nbuildnumber=x7\n",
         "ret=-1 err=6",
         {R"(bad buildnumber or version of system in \[/tmpRoot\]: x7, 0, 99)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Files for the "/" root go at the appliance root; other roots get their files under that
        // directory.
        const std::string base = c.root == "/" ? "" : c.root;
        appliance_->writeFile(base + "/etc.defaults/vexainfo.conf", c.conf);
        appliance_->writeFile(base + "/etc.defaults/VERSION", c.version);
        EXPECT_EQ(Driver({"sysinfo", c.root}), c.result);
        std::vector<std::string> patterns;
        for (const auto &line : c.syslog) {
            patterns.push_back(R"(updater_util:\d+ )" + line);
        }
        ExpectSyslog(patterns);
    }
}

TEST_F(VersionAppliance, UpdateRecordMessages) {
    // A complete valid VERSION for the update; each case removes or replaces exactly one key.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"unique", "vexa_board_a1"},     {"majorversion", "6"},
        {"minorversion", "1"},         {"buildphase", "2"},
        {"productversion", "6.1"},     {"buildnumber", "8001"},
        {"extractsize", "100"},        {"packageextractsize", "200"},
        {"indexdbextractsize", "300"}, {"vexahdpackimgextractsize", "400"},
    };
    // The file without one key, or with one key's value replaced.
    auto without = [&keys](const std::string &dropped, const std::string &replacement = "") {
        std::string text;
        for (const auto &[key, value] : keys) {
            if (key != dropped) {
                text += key + "=" + value + "\n";
            } else if (!replacement.empty()) {
                text += key + "=" + replacement + "\n";
            }
        }
        return text;
    };
    struct Case {
        std::string version;
        std::string result;
        std::string message;  // empty: no syslog line
    };
    // A missing "unique" fails with err=9 and logs nothing. A hex build number such as "0x10" is
    // refused as a bad build number.
    const Case cases[] = {
        {without("unique"), "ret=-1 err=9", ""},
        {without("majorversion"), "ret=-1 err=7", "Fail to read new major version"},
        {without("minorversion"), "ret=-1 err=7", "Fail to read new minor version"},
        {without("buildphase"), "ret=-1 err=7", "Fail to read new build phase"},
        {without("productversion", std::string(33, 'p')), "ret=0 err=0",
         "Fail to read new product version"},
        {without("productversion"), "ret=0 err=0", ""},
        {without("buildnumber"), "ret=-1 err=7", "Fail to read new build number"},
        {without("extractsize"), "ret=-1 err=7", "Fail to get patch size"},
        {without("packageextractsize"), "ret=-1 err=7", "Fail to get package size"},
        {without("indexdbextractsize"), "ret=-1 err=7", "Fail to get indexdb size"},
        {without("vexahdpackimgextractsize"), "ret=-1 err=7", "Fail to get vexahdpack size"},
        {without("buildnumber", "0x10"), "ret=-1 err=7",
         R"(bad buildnumber or version of patch in \[/upd/VERSION\]: 0x10, 6, 1)"},
        {"", "ret=-1 err=7", R"(the file \[/upd/VERSION\])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        appliance_->writeFile("/upd/VERSION", c.version);
        EXPECT_EQ(Driver({"patchinfo", "/upd"}), c.result);
        ExpectSyslog(c.message.empty()
                         ? std::vector<std::string>{}
                         : std::vector<std::string>{R"(updater_util:\d+ )" + c.message});
    }
}

TEST_F(VersionAppliance, NegativeUpdateSizesAreRefusedByTheirReadStep) {
    const std::vector<std::pair<std::string, std::string>> sizeKeys = {
        {"extractsize", "Fail to get patch size"},
        {"packageextractsize", "Fail to get package size"},
        {"indexdbextractsize", "Fail to get indexdb size"},
        {"vexahdpackimgextractsize", "Fail to get vexahdpack size"},
    };
    const std::string head =
        "unique=vexa_board_a1\nmajorversion=6\nminorversion=1\nbuildphase=2\nbuildnumber=8001\n";
    // The record printed when the read is refused before anything is stored: every field is zero
    // or empty.
    const std::string untouched =
        "major=0 minor=0 vxm=0 build=0 phase=0 product=[] unique=[] sizes=0/0/0/0\n";
    for (size_t k = 0; k < sizeKeys.size(); ++k) {
        const auto &[key, message] = sizeKeys[k];
        // The values include zero, the int64 maximum, and negatives down to the int64 minimum. The
        // non-negative values must be accepted unchanged.
        for (const std::string value :
             {"0", "9223372036854775807", "-1", "-9223372036854775807", "-9223372036854775808"}) {
            SCOPED_TRACE(key + "=" + value);
            std::string version = head;
            std::string sizes;
            for (size_t i = 0; i < sizeKeys.size(); ++i) {
                // The other keys get 100, 200, 300 and 400 by position. For example, k = 1 with
                // "-1" writes sizes 100, -1, 300, 400.
                const std::string own = i == k ? value : std::to_string(100 * (i + 1));
                version += sizeKeys[i].first + "=" + own + "\n";
                sizes += (i == 0 ? "" : "/") + own;
            }
            appliance_->writeFile("/upd/VERSION", version);
            Driver({"patchinfo", "/upd"});
            if (value[0] == '-') {
                // Refused where an unreadable value of that key is, before the record is written.
                EXPECT_EQ(out_, "ret=-1 err=7\n" + untouched);
                ExpectSyslog({R"(updater_util:\d+ )" + message});
            } else {
                // For accepted values the record shows vxm 601 (6 * 100 + 1), and the sizes in key
                // order joined with "/".
                EXPECT_EQ(out_,
                          "ret=0 err=0\nmajor=6 minor=1 vxm=601 build=8001 phase=2 "
                          "product=[] unique=[vexa_board_a1] sizes=" +
                              sizes + "\n");
                ExpectSyslog({});
            }
        }
    }
}

}  // namespace
