// The failure tail's reset of the upgrade reasons: "vxm-upgrade" leaves the custom items of the
// add-on package services, and nothing else changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "service_sandbox.h"
#include "test_support.h"
#include "updater.h"

namespace {

using testsupport::Messages;
using testsupport::ReadFile;
using testsupport::RunWithServiceDirs;
using testsupport::ServiceLayerPath;
using testsupport::ServiceTreeSnapshot;
using testsupport::WriteServiceLayer;
using Lines = std::vector<std::string>;

const std::string kRequired = R"("auto_start":"yes","init_job_map":{"upstart":["job"]})";

// The files that differ between two snapshots, with their new content ("<gone>" when removed).
std::string Changes(const std::map<std::string, std::string> &before,
                    const std::map<std::string, std::string> &after) {
    std::string out;
    for (const auto &[path, bytes] : after) {
        const auto it = before.find(path);
        if (it == before.end() || it->second != bytes) {
            out += path + "\n" + bytes + "\n";
        }
    }
    for (const auto &[path, bytes] : before) {
        if (after.count(path) == 0) {
            out += path + "\n<gone>\n";
        }
    }
    return out;
}

std::string Base(const std::string &extra) {
    return "{" + kRequired + extra + "}";
}

TEST(ServiceReset, OnlyTheUpgradeReasonOfPackagesIsRemoved) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        // Packages whose reason sits in the runtime layer, alone or among others.
        WriteServiceLayer(0, "pkgmix", Base(R"(,"is_package":"yes")"));
        WriteServiceLayer(2, "pkgmix", R"({"keep":1,"custom":["x","vxm-upgrade","y","x"]})");
        WriteServiceLayer(0, "pkgonly", Base(R"(,"is_package":"yes")"));
        WriteServiceLayer(2, "pkgonly", R"({"custom":["vxm-upgrade"],"after":[true]})");
        // A package whose reason comes from its base file: the runtime layer takes the rest.
        WriteServiceLayer(0, "pkgbase",
                          Base(R"(,"is_package":"yes","custom":["vxm-upgrade","z"])"));
        WriteServiceLayer(1, "pkgbase", R"({"display_name":"P"})");
        // The package test reads the merged view: the runtime layer makes this one a package.
        WriteServiceLayer(0, "pkglate", Base(R"(,"is_package":"no")"));
        WriteServiceLayer(2, "pkglate", R"({"is_package":"yes","custom":["vxm-upgrade"]})");
        // Packages without the reason, and services that are no packages.
        WriteServiceLayer(0, "pkgnone", Base(R"(,"is_package":"yes","custom":["a"])"));
        WriteServiceLayer(2, "pkgnone", R"({"custom":["vxm-upgrade-not","a"]})");
        WriteServiceLayer(0, "plain", Base(R"(,"is_package":"no","custom":["vxm-upgrade"])"));
        WriteServiceLayer(2, "plain", R"({"custom":["vxm-upgrade"]})");
        WriteServiceLayer(0, "upper", Base(R"(,"is_package":"YES")"));
        WriteServiceLayer(2, "upper", R"({"custom":["vxm-upgrade"]})");
        WriteServiceLayer(0, "noflag", Base(R"(,"custom":["vxm-upgrade"])"));
        // A package whose runtime file cannot be replaced: the others are still reset.
        WriteServiceLayer(0, "pkgstuck", Base(R"(,"is_package":"yes","custom":["vxm-upgrade"])"));
        std::filesystem::create_directories(ServiceLayerPath(2, "pkgstuck") + "/inner");
        // An invalid base file leaves the list of services.
        WriteServiceLayer(0, "broken", R"({"is_package":"yes","custom":["vxm-upgrade"]})");

        const auto before = ServiceTreeSnapshot();
        UPDTResetServiceUpgradeReasons();
        return Changes(before, ServiceTreeSnapshot());
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    const std::string broken = ServiceLayerPath(0, "broken");
    EXPECT_EQ(outcome.report,
              "/run/vexaservice/service/pkgbase.cfg\n"
              "{\n  \"custom\":[\n    \"z\"\n  ]\n}\n"
              "/run/vexaservice/service/pkglate.cfg\n"
              "{\n  \"is_package\":\"yes\"\n}\n"
              "/run/vexaservice/service/pkgmix.cfg\n"
              "{\n  \"keep\":1,\n  \"custom\":[\n    \"x\",\n    \"y\"\n  ]\n}\n"
              "/run/vexaservice/service/pkgonly.cfg\n"
              "{\n  \"after\":[\n    true\n  ]\n}\n"
              "/usr/vexa/etc/vexaservice.d/error/broken.cfg\n"
              R"({"is_package":"yes","custom":["vxm-upgrade"]})"
              "\n" +
                  broken + "\n<gone>\n");
    EXPECT_EQ(
        Messages(outcome.syslog),
        (Lines{"ERR servicecfg_validate:N required key [auto_start] not exist",
               "ERR servicecfg_validate:N [" + broken + "] CheckFromat failed",
               "ERR updater:N Failed to reset pkgstuck [0x2800 servicecfg_root_object_set:N]"}));
}

TEST(ServiceReset, NoServiceDirectory) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        UPDTResetServiceUpgradeReasons();
        return std::string();
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(Messages(outcome.syslog),
              Lines{"ERR updater:N Failed to enum service [0x0900 file_enum_dir:N]"});
}

}  // namespace
