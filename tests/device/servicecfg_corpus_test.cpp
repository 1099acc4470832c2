// Malformed service configuration files in each layer: every reader and the listing survive them,
// no valid layer is lost and no file changes that was not meant to.
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "service_sandbox.h"
#include "test_support.h"
#include "vexa.h"

namespace {

using testsupport::PlainJson;
using testsupport::ReadFile;
using testsupport::RunWithServiceDirs;
using testsupport::ServiceLayerPath;
using testsupport::ServiceTreeSnapshot;
using testsupport::WriteFile;
using testsupport::WriteServiceLayer;

enum class Kind { kText, kDirectory, kUnreadable };

struct CorpusEntry {
    const char *name;
    std::string content;
    Kind kind = Kind::kText;
    bool isObject = false;    // parses to an object (for root)
    bool validBase = false;   // passes validation as a base file
    bool nonObject = false;   // parses, but not to an object: an override or runtime is deleted
    bool movableBase = true;  // an invalid base file is a regular file the listing can move
};

const std::string kRequired = R"("auto_start":"yes","init_job_map":{"upstart":["job"]})";

std::vector<CorpusEntry> Corpus() {
    std::string deep = R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"d":)";
    deep += std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string huge = "{" + kRequired + R"(,"custom":[)";
    for (int i = 0; i < 100000; ++i) {
        huge += i % 3 == 2 ? "7," : "\"dup\",";
    }
    huge += R"("vxm-upgrade"],"is_package":"yes"})";
    std::vector<CorpusEntry> corpus = {
        {"truncated", R"({"auto_start":"yes","init_job_map":{"upstart":["j"])"},
        {"empty", ""},
        {"array", R"(["auto_start","yes"])", Kind::kText, false, false, true},
        {"string", R"("text")", Kind::kText, false, false, true},
        {"number", "42\n", Kind::kText, false, false, true},
        {"number without an end", "42"},
        {"null", "null"},
        {"wrong member types",
         R"({"auto_start":true,"init_job_map":[],"custom":"x","is_package":1,)"
         R"("required_resource":"r"})",
         Kind::kText, true},
        {"deep nesting", deep},
        {"huge array", huge, Kind::kText, true, true},
        {"invalid utf-8",
         "{\"auto_start\":\"\xff\xfe\",\"init_job_map\":{\"upstart\":[\"\xc3\"]},"
         "\"custom\":[\"\xed\xa0\x80\"],\"is_package\":\"yes\xff\"}",
         Kind::kText, true, true},
        {"nul byte", std::string("{\"auto_start\":\"yes\"\0,\"x\":1}", 26)},
        {"directory", "", Kind::kDirectory, false, false, false, false},
        {"unreadable", "{" + kRequired + "}", Kind::kUnreadable, true, false, false, false},
    };
    return corpus;
}

// Differences between two snapshots, one line per path.
std::string Diff(const std::map<std::string, std::string> &before,
                 const std::map<std::string, std::string> &after) {
    std::string out;
    for (const auto &[path, bytes] : before) {
        const auto it = after.find(path);
        if (it == after.end()) {
            out += "gone " + path + "\n";
        } else if (it->second != bytes) {
            out += "changed " + path + "\n";
        }
    }
    for (const auto &[path, bytes] : after) {
        if (before.count(path) == 0) {
            out += "new " + path + "\n";
        }
    }
    return out;
}

// Calls every reader on the service, whatever they return.
void ReadEverything(const char *service) {
    json_object_put(VEXAServiceCfgRootObjectGet(service));
    for (int layer = 0; layer < 3; ++layer) {
        json_object_put(VEXAServiceCfgRootObjectGetByType(service, layer));
    }
    for (const ServiceCfgConfigInfo *row = VEXAServiceCfgConfigInfoTable(); row->key != nullptr;
         ++row) {
        VLIBCStrList *list = VLIBCListAlloc(512);
        (void)VEXAServiceCfgConfigInfoGet(service, row->id, &list);
        VLIBCListFree(list);
    }
    char buf[32];
    (void)VEXAServiceCfgStringValueGet(service, "auto_start", buf, sizeof(buf));
    (void)VEXAServiceIsPackage(service);
}

// The corpus entry in one layer of "bad", beside a service "good" with three valid layers.
std::string RunCase(const CorpusEntry &entry, int layer) {
    WriteServiceLayer(0, "good", "{" + kRequired + R"(,"g":0})");
    WriteServiceLayer(1, "good", R"({"g":1})");
    WriteServiceLayer(2, "good", R"({"g":2,"custom":["vxm-upgrade"]})");
    WriteServiceLayer(0, "bad", "{" + kRequired + R"(,"b":0})");
    WriteServiceLayer(1, "bad", R"({"b":1})");
    WriteServiceLayer(2, "bad", R"({"b":2,"rt":1})");
    const std::string path = ServiceLayerPath(layer, "bad");
    std::filesystem::remove(path);
    if (entry.kind == Kind::kDirectory) {
        std::filesystem::create_directories(path + "/inner");
    } else {
        WriteFile(path, entry.content, entry.kind == Kind::kUnreadable ? 0000 : 0644);
    }
    const auto before = ServiceTreeSnapshot();
    const std::string goodView = PlainJson(VEXAServiceCfgRootObjectGet("good"));

    // The unreadable file is unreadable only to a user other than root.
    if (entry.kind == Kind::kUnreadable && setresuid(65534, 65534, 0) != 0) {
        return "cannot drop privileges";
    }
    ReadEverything("bad");
    ReadEverything("good");
    VLIBCStrList *names = VLIBCListAlloc(512);
    const int enumerated = VEXAServiceEnum(&names);
    std::string listed;
    for (int i = 0; names != nullptr && i < names->count; ++i) {
        listed += std::string(VLIBCListGet(names, i)) + ",";
    }
    VLIBCListFree(names);
    if (entry.kind == Kind::kUnreadable && setresuid(0, 0, 0) != 0) {
        return "cannot regain root";
    }

    std::string out;
    // What the readers and the listing may have done: move an invalid base file aside, delete
    // an override or runtime file that is no object. Nothing else.
    auto expected = before;
    if (entry.kind != Kind::kDirectory) {
        if (layer == 0 && !entry.validBase && entry.movableBase) {
            expected["/usr/vexa/etc/vexaservice.d/error/bad.cfg"] = expected[path];
            expected.erase(path);
        } else if (layer != 0 && entry.nonObject) {
            expected.erase(path);
        }
    }
    out += Diff(expected, ServiceTreeSnapshot());
    const bool badListed = layer != 0 || entry.validBase;
    const std::string wantListed = badListed ? "2 services" : "1 service";
    const int count = static_cast<int>(std::count(listed.begin(), listed.end(), ','));
    if (enumerated != 0 || count != (badListed ? 2 : 1) || listed.find("good,") == listed.npos) {
        out += "listed " + listed + " want " + wantListed + "\n";
    }
    if (PlainJson(VEXAServiceCfgRootObjectGet("good")) != goodView) {
        out += "view of good changed\n";
    }
    // A layer that does not read as an object leaves the view of the other two.
    const std::string badView = PlainJson(VEXAServiceCfgRootObjectGet("bad"));
    if (layer != 0 && !entry.isObject) {
        const std::string want =
            "{" + kRequired + (layer == 1 ? R"(,"b":2,"rt":1})" : R"(,"b":1})");
        if (badView != want) {
            out += "view of bad " + badView + "\n";
        }
    }
    // Root reads the unreadable file; only the listing ran without the right to.
    if (layer == 0 && !entry.validBase && entry.kind != Kind::kUnreadable && badView != "null") {
        out += "invalid base still read: " + badView.substr(0, 200) + "\n";
    }

    // Writing the runtime layer changes that file alone and keeps its members.
    const auto beforeSet = ServiceTreeSnapshot();
    VLIBCStrList *custom = VLIBCListAlloc(512);
    VLIBCListInsert(&custom, "s");
    const int set = VEXAServiceCfgConfigInfoSet("bad", VEXA_SERVICECFG_INFO_CUSTOM, custom);
    VLIBCListFree(custom);
    const std::string runtime = ServiceLayerPath(2, "bad");
    auto afterSet = ServiceTreeSnapshot();
    const std::string runtimeText = PlainJson(json_object_from_file(runtime.c_str()));
    afterSet.erase(runtime);
    auto expectedAfterSet = beforeSet;
    expectedAfterSet.erase(runtime);
    out += Diff(expectedAfterSet, afterSet);
    const std::string tail = R"("custom":["s"]})";
    bool runtimeOk = runtimeText.size() >= tail.size() &&
                     runtimeText.compare(runtimeText.size() - tail.size(), tail.size(), tail) == 0;
    if (layer != 2) {
        runtimeOk = runtimeText == R"({"b":2,"rt":1,"custom":["s"]})";
    } else if (entry.kind == Kind::kDirectory) {
        runtimeOk = runtimeText == "null";  // a directory stays where it is
    } else if (!entry.isObject) {
        runtimeOk = runtimeText == "{" + tail;
    }
    const int wantSet = layer == 2 && entry.kind == Kind::kDirectory ? -1 : 0;
    if (set != wantSet || !runtimeOk) {
        out += "set " + std::to_string(set) + " runtime " + runtimeText.substr(0, 200) + "\n";
    }
    return out;
}

TEST(ServiceCfgCorpus, MalformedLayersAreSurvivedAndNothingElseChanges) {
    REQUIRE_ROOT();
    for (const CorpusEntry &entry : Corpus()) {
        for (int layer = 0; layer < 3; ++layer) {
            SCOPED_TRACE(std::string(entry.name) + " in layer " + std::to_string(layer));
            const auto outcome = RunWithServiceDirs([&] { return RunCase(entry, layer); });
            ASSERT_TRUE(outcome.ok) << outcome.report;
            EXPECT_EQ(outcome.report, "");
        }
    }
}

}  // namespace
