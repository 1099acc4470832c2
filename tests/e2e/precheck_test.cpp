// The pre-check (-p) of the real binary in the simulated appliance: the reason file and the exit
// status for each kind of reason, the old-release template, and failures of the check itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"
#include "test_support.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;
using Fields = std::map<std::string, std::string>;

// The program is installed at this path inside the appliance, and every run starts it with
// "/upd@te" as its working directory, next to the update's VERSION file and its texts.
constexpr char kUpdater[] = "/upd@te/updater";
constexpr char kReasonFile[] = "/tmp/customized_reason";
// This file is written before every run. No expected reason file contains the "extra=1" line, so a
// match shows the program rewrote the whole file rather than editing keys in it, and a missing
// file shows the program removed it.
constexpr char kStale[] = "can_continue=no\nreason=from an earlier run\nextra=1\n";

// These are the enu strings. The expected reasons are built from the same constants, so changing
// one changes both what is written and what is expected.
constexpr char kHeading1[] = "<b>Incompatible packages:</b>";
constexpr char kHeading2[] = "<b>Packages that will never be supported:</b>";
constexpr char kVolumeText[] = "<b>No volume has room for the packages.</b>";
constexpr char kConfirm[] = "Continue anyway?";

// Each package name in a reason list is wrapped in exactly this markup: 41 characters before the
// name and 5 after it.
std::string Item(const std::string &name) {
    return "<li style=\"list-style-position: inside;\">" + name + "</li>";
}

class PreCheck : public ::testing::Test {
  protected:
    // Every test gets a fresh appliance, its disks and the installed program. The text files are
    // written later by writeFiles, so a test can change the field maps first.
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        disks_ = std::make_unique<ApplianceDisks>(*appliance_);
        appliance_->installBinary("updater", kUpdater);
    }

    // Writes the installed system, the update beside the program and its strings file.
    void writeFiles() {
        // A test that edits a map must call writeFiles again before run. A file removed after
        // writeFiles stays removed until the next call.
        appliance_->writeFile("/etc.defaults/VERSION", testsupport::KeyValueText(system_));
        appliance_->writeFile("/etc.defaults/vexainfo.conf", testsupport::KeyValueText(model_));
        appliance_->writeFile("/upd@te/VERSION", testsupport::KeyValueText(update_));
        appliance_->writeFile("/upd@te/texts/enu/strings", testsupport::KeyValueText(strings_));
    }

    // A package counts as enabled when its directory holds an empty "enabled" file. The directory
    // name is given here, and the reason shows a display name, so "fotoframe" appears as "Foto
    // Frame".
    void enable(const std::string &dir) {
        appliance_->writeFile("/var/packages/" + dir + "/enabled", "");
    }

    // Runs the pre-check over a stale reason file; returns the exit status.
    int run(const std::vector<std::string> &extra = {}, const std::string &argv0 = kUpdater) {
        appliance_->writeFile(kReasonFile, kStale);
        // The syslog length is recorded so that logged, loggedMatch and messages only look at
        // lines from this run.
        first_ = appliance_->syslogMessages().size();
        // argv0 lets a test start the program under a relative or padded path, while the working
        // directory stays "/upd@te".
        std::vector<std::string> argv = {argv0, "-p"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return appliance_->run(argv, "/upd@te").exitCode;
    }

    // The messages of the last run, line numbers as N.
    std::vector<std::string> messages() { return appliance_->messagesAsN(first_); }

    bool logged(const std::string &line) { return appliance_->logged(line, first_); }

    // regex_match must match the whole line, not just part of it, so each pattern spells out or
    // wildcards everything up to the end.
    bool loggedMatch(const std::string &pattern) {
        const std::regex re(pattern);
        const auto all = messages();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string &line) { return std::regex_match(line, re); });
    }

    std::string reasonFile() { return appliance_->readFile(kReasonFile); }

    // The installed release is 6.0, build 7300, which does not trigger the old-release template.
    // Tests change buildnumber, and sometimes the version fields, to reach that template.
    Fields system_ = {{"majorversion", "6"},
                      {"minorversion", "0"},
                      {"buildphase", "1"},
                      {"buildnumber", "7300"},
                      {"productversion", "6.0"}};
    Fields model_ = {{"unique", "vexa_board_d1"}, {"os_name", "VXM"}};
    // ReasonForEachCase switches packageextractsize between 10 and 1000 so that the packages
    // either fit or do not fit on a 64 KB volume.
    Fields update_ = {{"unique", "vexa_board_d1"},    {"majorversion", "6"},
                      {"minorversion", "1"},        {"buildphase", "2"},
                      {"buildnumber", "7400"},      {"productversion", "6.1"},
                      {"extractsize", "1000"},      {"packageextractsize", "10"},
                      {"indexdbextractsize", "10"}, {"vexahdpackimgextractsize", "20"}};
    // The template holds one "%s" for the release name. The other keys give the two list headings,
    // the no-room text and the closing question.
    Fields strings_ = {{"not_enough_version", "Please update to %s before this one."},
                       {"incompatible_desc", kHeading1},
                       {"never_support_desc", kHeading2},
                       {"full_volume_desc", kVolumeText},
                       {"confirm_continue", kConfirm}};
    // The syslog index where the current run's messages begin.
    size_t first_ = 0;
    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<ApplianceDisks> disks_;
};

// Each row gives the installed build, the package directories to enable, whether the bundle is too
// large, and the expected reason file and exit status.
struct ReasonCase {
    const char *name;
    const char *build;
    std::vector<std::string> enabled;
    bool noRoom;
    std::string file;
    int exitCode;
};

TEST_F(PreCheck, ReasonForEachCase) {
    // 64 KB free: a bundle of 10 KB (20 KB needed) fits, one of 1000 KB does not.
    disks_->addTmpfsVolume("/volume1", 64);
    // The incompatible list always shows Backup Courier before Log Collector, whatever order the
    // packages were enabled in.
    const std::string items1 = Item("Backup Courier") + Item("Log Collector");
    const std::string items2 = Item("Foto Frame");
    const ReasonCase cases[] = {
        {"installed build 5564: the template, whatever else",
         "5564",
         {"LogCollector", "fotoframe"},
         true,
         "can_continue=no\nreason=Please update to VXM 4.3 before this one.\n",
         62},
        // Enabled in reverse order: the list follows the table.
        {"only incompatible packages, build 5565",
         "5565",
         {"LogCollector", "BackupCourier"},
         false,
         "can_continue=yes\nreason=" + std::string(kHeading1) + items1 + "<br><br>" + kConfirm +
             "\n",
         62},
        {"only never-supported packages",
         "7300",
         {"fotoframe"},
         false,
         "can_continue=yes\nreason=" + std::string(kHeading2) + items2 + "<br><br>" + kConfirm +
             "\n",
         62},
        {"both kinds",
         "7300",
         {"fotoframe", "LogCollector", "BackupCourier"},
         false,
         "can_continue=yes\nreason=" + std::string(kHeading1) + items1 + "<br>" + kHeading2 +
             items2 + "<br><br>" + kConfirm + "\n",
         62},
        {"only no room",
         "7300",
         {},
         true,
         "can_continue=yes\nreason=" + std::string(kVolumeText) + "<br>" + kConfirm + "\n",
         62},
        {"packages and no room",
         "9000",
         {"BackupCourier", "LogCollector"},
         true,
         "can_continue=yes\nreason=" + std::string(kHeading1) + items1 + "<br>" + kVolumeText +
             "<br>" + kConfirm + "\n",
         62},
        {"nothing to say", "5565", {}, false, "can_continue=yes\nreason=\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's enabled packages are cleared so rows do not affect one another.
        appliance_->remove("/var/packages");
        system_["buildnumber"] = c.build;
        // Build 5564 is paired with release 4.2, whose template names "VXM 4.3". Every other build
        // keeps release 6.0.
        system_["majorversion"] = c.build == std::string("5564") ? "4" : "6";
        system_["minorversion"] = c.build == std::string("5564") ? "2" : "0";
        // A size of 1000 does not fit on the 64 KB volume, while 10 does.
        update_["packageextractsize"] = c.noRoom ? "1000" : "10";
        writeFiles();
        for (const auto &dir : c.enabled) {
            enable(dir);
        }
        EXPECT_EQ(c.exitCode, run());
        EXPECT_EQ(c.file, reasonFile());
        // Exit status 62 comes with one of these two decision lines, and exit status 0 comes with
        // neither.
        EXPECT_EQ(c.exitCode == 62, logged("updater_util:N Inform user or block update flow") ||
                                        logged("updater_util:N Version not enough"));
        // The volume lines are checked only where the reason allows continuing. They are not
        // checked for the row blocked by the template.
        if (c.noRoom && c.file.find("can_continue=yes") == 0) {
            EXPECT_TRUE(logged(
                "updater_util:N [CheckPackageSizeFullVolume] Find [1] internal volume, external "
                "volume count= [0]"));
            EXPECT_TRUE(logged("updater_util:N CheckPackageSizeFullVolume, err=-1"));
        }
    }
    // Across all rows, the pre-check never leaves an update message file behind.
    EXPECT_FALSE(appliance_->exists("/tmp/update.message"));
}

TEST_F(PreCheck, NoVolumeMountedPasses) {
    // No volume is added, so even this size raises no reason, and the volume check reports err=0.
    update_["packageextractsize"] = "100000000";
    writeFiles();
    EXPECT_EQ(0, run());
    EXPECT_EQ("can_continue=yes\nreason=\n", reasonFile());
    EXPECT_TRUE(logged("updater_util:N CheckPackageSizeFullVolume, err=0"));
}

TEST_F(PreCheck, RulesOfTheFullUpdateDoNotApply) {
    // An update that the analysis refuses on every count: an older build, major version 1,
    // another model and far too large to extract on the system partition.
    update_["buildnumber"] = "100";
    update_["majorversion"] = "1";
    update_["unique"] = "vexa_other_model";
    update_["extractsize"] = "999999999";
    writeFiles();
    // A wrong build, a wrong major version, another model and an oversized extract each leave the
    // pre-check with nothing to say.
    EXPECT_EQ(0, run());
    EXPECT_EQ("can_continue=yes\nreason=\n", reasonFile());
}

struct TemplateCase {
    const char *major;
    const char *minor;
    const char *tmpl;
    const char *reason;
};

TEST_F(PreCheck, OldReleaseTemplateIsNeverAFormat) {
    system_["buildnumber"] = "5564";
    // 509 characters plus "%s" make the 511-character template used at the end.
    const std::string longText(509, 'x');
    // Release 4.2 needs "VXM 4.3", releases 4.3 through 4.99 need "VXM 5.0", and 5.0 needs "VXM
    // 5.2-5565". A template without "%s" comes out verbatim, and any "%%" in it stays doubled.
    const TemplateCase cases[] = {
        // the release names by vxmVersion
        {"2", "0", "%s", "VXM 2.1"},
        {"2", "1", "%s", "VXM 4.3"},
        {"4", "2", "%s", "VXM 4.3"},
        {"4", "3", "%s", "VXM 5.0"},
        {"4", "99", "%s", "VXM 5.0"},
        {"5", "0", "%s", "VXM 5.2-5565"},
        // only the first "%s" is replaced, "%%" is one '%', the rest stays as written
        {"4", "2", "Please update to %s before this one.",
         "Please update to VXM 4.3 before this one."},
        {"4", "2", "%n%n%n then %s", "%n%n%n then VXM 4.3"},
        {"4", "2", "%s%s", "VXM 4.3%s"},
        {"4", "2", "%d items, %s", "%d items, VXM 4.3"},
        {"4", "2", "%5s and %s", "%5s and VXM 4.3"},
        {"4", "2", "%s at 100%", "VXM 4.3 at 100%"},
        {"4", "2", "%s is 100%% needed", "VXM 4.3 is 100% needed"},
        {"4", "2", "100%%s then %s", "100%s then VXM 4.3"},
        {"4", "2", "Too old (100%%) %d", "Too old (100%%) %d"},
        {"4", "2", "%", "%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tmpl);
        system_["majorversion"] = c.major;
        system_["minorversion"] = c.minor;
        strings_["not_enough_version"] = c.tmpl;
        writeFiles();
        EXPECT_EQ(62, run());
        EXPECT_EQ(std::string("can_continue=no\nreason=") + c.reason + "\n", reasonFile());
        // orgVXMVersion is major*100+minor, so "4","2" logs 402 and "4","99" logs 499.
        EXPECT_TRUE(logged("updater_util:N orgVXMVersion=" +
                           std::to_string(std::stoi(c.major) * 100 + std::stoi(c.minor))));
        EXPECT_TRUE(logged("updater_util:N Version not enough"));
    }
    // The longest template: 511 characters.
    strings_["not_enough_version"] = longText + "%s";
    writeFiles();
    EXPECT_EQ(62, run());
    // The reason is 516 characters long: 509 'x' plus the 7 characters of "VXM 4.3". Substituting
    // the name can make the result longer than the template.
    EXPECT_EQ("can_continue=no\nreason=" + longText + "VXM 4.3\n", reasonFile());
}

TEST_F(PreCheck, OldReleaseWithoutTemplateChecksTheRest) {
    system_["buildnumber"] = "5564";
    // Without the template, an old release is not blocked. The lookup failure is logged, and the
    // package and volume checks run as they would for any build.
    strings_.erase("not_enough_version");
    writeFiles();
    EXPECT_EQ(0, run());
    EXPECT_EQ("can_continue=yes\nreason=\n", reasonFile());
    EXPECT_TRUE(logged("updater_util:N Failed to find key [0x2000 file_get_key_value:N]"));
    EXPECT_FALSE(logged("updater_util:N Version not enough"));

    // The second run reuses the same files. Only the enabled package differs, and it is reported
    // as incompatible.
    enable("DNSKeeper");
    EXPECT_EQ(62, run());
    EXPECT_EQ("can_continue=yes\nreason=" + std::string(kHeading1) + Item("DNS Keeper") +
                  "<br><br>" + kConfirm + "\n",
              reasonFile());
}

TEST_F(PreCheck, MissingStringsFileRemovesTheReasonFile) {
    writeFiles();
    // The texts directory is removed after writeFiles, so the version files are still present and
    // the only failure is the strings lookup.
    appliance_->remove("/upd@te/texts");
    EXPECT_EQ(62, run());
    // The stale file is removed rather than left in place, so no reason from an earlier run can be
    // read afterwards.
    EXPECT_FALSE(appliance_->exists(kReasonFile));
    // The bracket must hold a four-digit uppercase hexadecimal code; the text after it is matched
    // loosely.
    EXPECT_TRUE(loggedMatch(
        R"(updater_util:N Failed to get strings! /upd@te/texts/enu/strings\[0x[0-9A-F]{4} .*\])"));
}

TEST_F(PreCheck, StringsOfTheChosenLanguageBesideTheProgram) {
    writeFiles();
    enable("fotoframe");
    // The French file sets only two keys. Those two keys are enough because fotoframe only appears
    // in the never-supported list.
    appliance_->writeFile("/upd@te/texts/fre/strings",
                          "never_support_desc=Jamais:\nconfirm_continue=Continuer ?\n");
    EXPECT_EQ(62, run({"-l", "fre"}));
    EXPECT_EQ("can_continue=yes\nreason=Jamais:" + Item("Foto Frame") + "<br><br>Continuer ?\n",
              reasonFile());

    // A relative program path: the texts are found from the working directory.
    EXPECT_EQ(62, run({}, "./updater"));
    EXPECT_EQ("can_continue=yes\nreason=" + std::string(kHeading2) + Item("Foto Frame") +
                  "<br><br>" + kConfirm + "\n",
              reasonFile());

    // No strings in that language: the check fails.
    EXPECT_EQ(62, run({"-l", "ger"}));
    EXPECT_FALSE(appliance_->exists(kReasonFile));
    EXPECT_TRUE(
        loggedMatch(R"(updater_util:N Failed to get strings! /upd@te/texts/ger/strings.*)"));
}

TEST_F(PreCheck, LongProgramPathFindsTheTextsAndTheUpdateBesideIt) {
    // 1022 characters through "./" steps: the paths of the strings file and of "VERSION" beside
    // the program are longer than 1023 and 511.
    const std::string self = testsupport::PaddedPath("/upd@te//", "updater", 1022);
    ASSERT_EQ(1022u, self.size());
    // The huge bundle raises no reason because no volume is mounted, so only the never-supported
    // package is reported.
    update_["packageextractsize"] = "100000000";
    writeFiles();
    enable("fotoframe");
    EXPECT_EQ(62, run({}, self));
    EXPECT_EQ("can_continue=yes\nreason=" + std::string(kHeading2) + Item("Foto Frame") +
                  "<br><br>" + kConfirm + "\n",
              reasonFile());
}

TEST_F(PreCheck, UnreadableRecordsFailTheCheck) {
    writeFiles();
    enable("PrintHub");
    // Without the installed VERSION, the check fails before writing a reason: exit status 62 and
    // the file is removed, even though PrintHub is enabled.
    appliance_->remove("/etc.defaults/VERSION");
    EXPECT_EQ(62, run());
    EXPECT_FALSE(appliance_->exists(kReasonFile));
    EXPECT_TRUE(logged("updater_util:N Failed to get system info, errorNum = 6"));
    EXPECT_TRUE(logged("updater_util:N Failed to parse version to update"));

    // writeFiles restores the installed VERSION. This time the update's VERSION is missing, which
    // gives a different error number and a different follow-up line.
    writeFiles();
    appliance_->remove("/upd@te/VERSION");
    EXPECT_EQ(62, run());
    EXPECT_FALSE(appliance_->exists(kReasonFile));
    EXPECT_TRUE(logged("updater_util:N Failed to get patch info, errorNum = 7"));
    EXPECT_TRUE(logged("updater_util:N soft check failed"));

    // An old release without a template leaves only its own lines.
    system_["buildnumber"] = "5000";
    strings_.erase("not_enough_version");
    writeFiles();
    appliance_->remove("/upd@te/VERSION");
    EXPECT_EQ(62, run());
    EXPECT_EQ("can_continue=no\nreason=\n", reasonFile());
}

TEST_F(PreCheck, MissingAndOverlongTexts) {
    // Ten package directories. The reason lists them in the order used by `items` below.
    for (const auto &dir :
         {"BackupCourier", "docviewer", "RadioCast", "PrintHub", "SurveyDesk", "GuestPortal",
          "feedreader", "ShelfLibrary", "DNSKeeper", "LogCollector"}) {
        enable(dir);
    }
    // A heading of 511 characters fills the packages part: the items are cut away.
    const std::string heading(511, 'h');
    strings_["incompatible_desc"] = heading;
    writeFiles();
    EXPECT_EQ(62, run());
    EXPECT_EQ("can_continue=yes\nreason=" + heading + "<br>" + kConfirm + "\n", reasonFile());

    // One character more cannot be read: the items stand without a heading, and without a
    // closing text the reason ends with the breaks.
    strings_["incompatible_desc"] = heading + "h";
    strings_.erase("confirm_continue");
    writeFiles();
    EXPECT_EQ(62, run());
    const std::string items = Item("Backup Courier") + Item("Document Viewer") +
                              Item("Radio Cast") + Item("Print Hub") + Item("Survey Desk") +
                              Item("Guest Portal") + Item("Feed Reader") + Item("Shelf Library") +
                              Item("DNS Keeper") + Item("Log Collector");
    // Each item carries at least 46 characters of markup, so ten items exceed 511. The cut
    // therefore lands inside the list and removes the part's own trailing "<br>".
    const std::string packages = (items + "<br>").substr(0, 511);
    EXPECT_EQ("can_continue=yes\nreason=" + packages + "<br>\n", reasonFile());
    EXPECT_TRUE(logged("updater_util:N Failed to find key [0x0100 file_get_key_value:N]"));
    EXPECT_TRUE(logged("updater_util:N Failed to find key [0x2000 file_get_key_value:N]"));
}

TEST_F(PreCheck, BrokenStringsFileNeverStopsTheCheck) {
    writeFiles();
    enable("GuestPortal");
    enable("LegacyStream");
    // The file mixes binary bytes, lines without '=', empty keys, a '#' line, a 10000-character
    // line, spaced key and value, extra '=' signs, and a last line with no newline.
    appliance_->writeFile("/upd@te/texts/enu/strings",
                          std::string("\x01\x02\xff binary\n") + "no equals sign here\n" +
                              "incompatible_desc\n" + "=\n" + "==\n" +
                              "#never_support_desc=comment\n" + std::string(10000, 'z') + "\n" +
                              "never_support_desc = Dropped: \n" + "confirm_continue==odd==\"\n" +
                              "full_volume_desc");
    EXPECT_EQ(62, run());
    // The expectation shows several things. A key line without '=' sets no heading, the '#' line
    // does not set never_support_desc, surrounding spaces are dropped ("Dropped:"), and a value
    // runs from the first '=' to the line end.
    EXPECT_EQ("can_continue=yes\nreason=" + Item("Guest Portal") +
                  "<br>Dropped:" + Item("Legacy Stream Server") + "<br><br>=odd==\"\n",
              reasonFile());
}

TEST_F(PreCheck, UnwritableTmpOnlyLogs) {
    writeFiles();
    enable("SurveyDesk");
    // The stale file is written before /tmp becomes read-only, and the program can neither replace
    // nor remove it.
    appliance_->writeFile(kReasonFile, kStale);
    // run() is not used because it rewrites the reason file first, and that write would now fail
    // on the read-only /tmp.
    appliance_->mustInNamespace("mount -o remount,ro \"$ROOT/tmp\"");
    first_ = appliance_->syslogMessages().size();
    EXPECT_EQ(62, appliance_->run({kUpdater, "-p"}, "/upd@te").exitCode);
    EXPECT_EQ(kStale, reasonFile());
    const auto all = messages();
    // Exactly two write failures are logged. The decision line still appears and the exit status
    // is still 62.
    EXPECT_EQ(2,
              std::count(all.begin(), all.end(),
                         "updater_util:N Failed to set key value [0x0900 file_set_key_value:N]"));
    EXPECT_TRUE(logged("updater_util:N Inform user or block update flow"));
}

}  // namespace
