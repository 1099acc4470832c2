// A failed update through the real binary: on the installed build that needs it, the failure tail
// takes "vxm-upgrade" out of the add-on packages' custom items and leaves every other file alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "test_support.h"

namespace {

using testsupport::Appliance;
using Fields = std::map<std::string, std::string>;

// Runs the real updater against an update package meant for another model, so it exits with error
// 12 before writing anything, and checks what its failure path does to the service configuration
// files. SetUp writes the device identity and a base and runtime layer for several service
// entries. Each test writes the installed VERSION with installBuild before runFailingUpdate.
// changedFiles then reports every service file whose content no longer matches what SetUp wrote.
// Only build 7135 is expected to strip the reason from packages.
constexpr char kUpdater[] = "/volume1/upd@te/updater";
constexpr char kBase[] = "/usr/vexa/etc/vexaservice.d/";
constexpr char kRuntime[] = "/run/vexaservice/service/";
// Fields every base file carries; the entries differ only in is_package and custom, which follow
// it.
const std::string kRequired = R"("auto_start":"yes","init_job_map":{"upstart":["job"]})";

class ServiceResetRun : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        appliance_->installBinary("updater", kUpdater);
        appliance_->writeFile("/etc.defaults/vexainfo.conf",
                              testsupport::KeyValueText({{"unique", "vexa_arm_cradle"}}));
        // A small update for another model: refused with error 12 before anything is written.
        appliance_->writeFile("/volume1/upd@te/VERSION",
                              testsupport::KeyValueText({{"unique", "vexa_arm_other"},
                                                         {"majorversion", "6"},
                                                         {"minorversion", "0"},
                                                         {"buildnumber", "7400"}}));
        // Keyed by path, so changedFiles walks the files in path order, and every runtime file
        // sorts before every base file.
        files_ = {
            // Packages with the reason in the runtime layer and in the base file.
            {std::string(kBase) + "pkg.cfg", "{" + kRequired + R"(,"is_package":"yes"})"},
            {std::string(kRuntime) + "pkg.cfg", R"({"custom":["a","vxm-upgrade"],"n":1})"},
            {std::string(kBase) + "pkgbase.cfg",
             "{" + kRequired + R"(,"is_package":"yes","custom":["vxm-upgrade"]})"},
            // A package without the reason, and a service that is no package.
            {std::string(kBase) + "pkgother.cfg", "{" + kRequired + R"(,"is_package":"yes"})"},
            {std::string(kRuntime) + "pkgother.cfg", R"({"custom":["b"]})"},
            {std::string(kBase) + "plain.cfg", "{" + kRequired + R"(,"is_package":"no"})"},
            {std::string(kRuntime) + "plain.cfg", R"({"custom":["vxm-upgrade"]})"},
        };
        for (const auto &[path, content] : files_) {
            appliance_->writeFile(path, content);
        }
    }

    // Must run before runFailingUpdate. Its buildnumber decides whether the failure path resets
    // anything. Its unique matches vexainfo.conf, while the update's VERSION names another model.
    void installBuild(const std::string &build) {
        appliance_->writeFile("/etc.defaults/VERSION",
                              testsupport::KeyValueText({{"majorversion", "6"},
                                                         {"minorversion", "0"},
                                                         {"buildnumber", build},
                                                         {"unique", "vexa_arm_cradle"}}));
    }

    testsupport::RunResult runFailingUpdate() {
        // Runs with working directory "/". Because the update is refused, every test gets a
        // failing run.
        return appliance_->run({kUpdater, "-r", "/volume1"}, "/");
    }

    bool logged(const std::string &line) { return appliance_->logged(line); }

    // The service files that differ from what the test wrote, with their content now.
    std::string changedFiles() {
        std::string out;
        for (const auto &[path, content] : files_) {
            const std::string now =
                appliance_->exists(path) ? appliance_->readFile(path) : "<gone>";
            if (now != content) {
                out += path + "\n" + now + "\n";
            }
        }
        // pkgbase.cfg has only a base file. A runtime copy exists only if the updater writes one,
        // so it is checked here and always reported with its content.
        const std::string created = std::string(kRuntime) + "pkgbase.cfg";
        if (appliance_->exists(created)) {
            out += created + "\n" + appliance_->readFile(created) + "\n";
        }
        return out;
    }

    std::unique_ptr<Appliance> appliance_;
    std::map<std::string, std::string> files_;
};

TEST_F(ServiceResetRun, FailureOnTheResetBuildTakesTheReasonOutOfPackagesOnly) {
    installBuild("7135");
    const auto result = runFailingUpdate();
    EXPECT_EQ(result.exitCode, 12) << result.err;
    EXPECT_TRUE(logged("updater:N Start reset reason for v.7135 "));
    // pkg.cfg is rewritten without "vxm-upgrade" and with its keys reordered. pkgbase.cfg, whose
    // reason sat in the base file, gets a new runtime file holding an empty object. pkgother.cfg
    // has no reason and plain.cfg is no package, so both stay as written.
    EXPECT_EQ(changedFiles(),
              "/run/vexaservice/service/pkg.cfg\n"
              "{\n  \"n\":1,\n  \"custom\":[\n    \"a\"\n  ]\n}\n"
              "/run/vexaservice/service/pkgbase.cfg\n"
              "{\n}\n");
    // The progress file records the failure code as "A:-12" in its first five characters.
    EXPECT_EQ(appliance_->readFile("/tmp/update.progress").substr(0, 5), "A:-12");
}

TEST_F(ServiceResetRun, FailureOnAnotherBuildChangesNothing) {
    installBuild("7300");
    const auto result = runFailingUpdate();
    EXPECT_EQ(result.exitCode, 12) << result.err;
    EXPECT_TRUE(logged("updater:N No need to reset reason for v.7300 "));
    EXPECT_FALSE(logged("updater:N Start reset reason for v.7300 "));
    // Empty: no file differs and no runtime pkgbase.cfg was made.
    EXPECT_EQ(changedFiles(), "");
}

}  // namespace
