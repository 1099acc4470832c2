// The update hooks (-k) of the real binary in the simulated appliance: the built-in tables and
// the installed build number they are run for.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "test_support.h"

namespace {

using testsupport::Appliance;

constexpr char kUpdater[] = "/upd@te/updater";
constexpr char kBuildDriver[] = "/drivers/hook-build";
constexpr char kVersionFile[] = "/etc.defaults/VERSION";
// The message the binary logs when it cannot read the build number, with its line number shown as
// N because run() stores messages through messagesAsN.
constexpr char kBuildUnreadable[] =
    "updater_hook:N Failed to get buildnum from /etc.defaults/VERSION";

class Hooks : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        appliance_->installBinary("updater", kUpdater);
        appliance_->installBinary("hook-build", kBuildDriver);
    }

    // Runs argv; returns its exit status and keeps the messages it logged, line numbers as N.
    int run(const std::vector<std::string> &argv) {
        // Counts the messages already in the syslog so that only the lines this run adds are kept
        // in logged_.
        const size_t first = appliance_->syslogMessages().size();
        const auto result = appliance_->run(argv, "/upd@te");
        logged_ = appliance_->messagesAsN(first);
        out_ = result.out;
        return result.exitCode;
    }

    // Keeps only the logged lines that begin with "updater_hook:"; rfind from position 0 matches
    // only at the start, so it is a prefix test.
    std::vector<std::string> hookLines() const {
        std::vector<std::string> lines;
        std::copy_if(logged_.begin(), logged_.end(), std::back_inserter(lines),
                     [](const std::string &line) { return line.rfind("updater_hook:", 0) == 0; });
        return lines;
    }

    std::unique_ptr<Appliance> appliance_;
    std::vector<std::string> logged_;
    std::string out_;
};

// With a readable build number of 7300, both hook types must exit 0, log no hook line and leave no
// /tmp/update.progress behind.
TEST_F(Hooks, BuiltInTablesSucceedQuietly) {
    appliance_->writeFile(kVersionFile, "majorversion=\"6\"\nbuildnumber=\"7300\"\n");
    for (const char *type : {"pre", "post"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(0, run({kUpdater, "-k", type}));
        EXPECT_EQ(std::vector<std::string>{}, hookLines());
        EXPECT_FALSE(appliance_->exists("/tmp/update.progress"));
    }
}

TEST_F(Hooks, UnreadableBuildNumberIsLoggedAndTheHooksStillRun) {
    EXPECT_EQ(0, run({kUpdater, "-k", "pre"}));  // no version file at all
    EXPECT_EQ(std::vector<std::string>{kBuildUnreadable}, hookLines());
    // logged_ is replaced on every run, so this expectation sees only the post run's lines, which
    // must hold the same single message.
    EXPECT_EQ(0, run({kUpdater, "-k", "post"}));
    EXPECT_EQ(std::vector<std::string>{kBuildUnreadable}, hookLines());
}

// One version-file case: build is the number the driver is expected to print, and logged says
// whether the unreadable message is expected.
struct BuildCase {
    const char *name;
    const char *version;  // content of the version file, or nullptr for none
    const char *build;
    bool logged;
};

TEST_F(Hooks, InstalledBuildNumber) {
    // Expected values: -1 prints as 4294967295 (2^32 - 1), digits stop at the first letter, only
    // the first buildnumber line counts, and a 16-character value is logged and read as 0.
    const BuildCase cases[] = {
        {"plain number", "buildnumber=\"7300\"\n", "7300", false},
        {"negative: above every hook's version", "buildnumber=\"-1\"\n", "4294967295", false},
        {"digits then letters", "buildnumber=12abc\n", "12", false},
        {"first line decides", "buildnumber=100\nbuildnumber=200\n", "100", false},
        {"missing key", "majorversion=6\n", "0", false},
        {"key without value", "buildnumber=\n", "0", false},
        {"value of 15 characters fits", "buildnumber=000000000004242\n", "4242", false},
        {"value of 16 characters", "buildnumber=0000000000004242\n", "0", true},
        {"no version file", nullptr, "0", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps the previous case's contents from leaking into this one.
        appliance_->remove(kVersionFile);
        if (c.version != nullptr) {
            appliance_->writeFile(kVersionFile, c.version);
        }
        EXPECT_EQ(0, run({kBuildDriver}));
        EXPECT_EQ(std::string(c.build) + "\n", out_);
        EXPECT_EQ(
            c.logged ? std::vector<std::string>{kBuildUnreadable} : std::vector<std::string>{},
            hookLines());
    }
}

}  // namespace
