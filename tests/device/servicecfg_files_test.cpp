// Service configuration files: layer paths, validation, loading, merging, listing and writing.
#include <json-c/json.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "service_sandbox.h"
#include "test_support.h"
#include "vexa.h"

namespace {

using testsupport::ErrorState;
using testsupport::Exists;
using testsupport::Messages;
using testsupport::PlainJson;
using testsupport::ReadFile;
using testsupport::RunWithServiceDirs;
using testsupport::ServiceLayerPath;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::WriteServiceLayer;
using Lines = std::vector<std::string>;

// The smallest valid base file.
const std::string kMinimalBase = R"({"auto_start":"yes","init_job_map":{"upstart":["job"]}})";

// A result followed by the error state it left; the call is made before the state is read.
std::string WithState(int rc) {
    // The result is converted before ErrorState runs, giving reports such as "-1 0x0D00
    // servicecfg_config_path_get": the return value, then the code and source of the last recorded
    // error.
    return std::to_string(rc) + " " + ErrorState();
}

// A marker in the error state that a call which records nothing leaves in place.
void MarkErrorState() {
    // ErrorState then reads "0x0100 marker"; a report that still shows it after a call proves that
    // call recorded no error of its own.
    VLIBCErrorSet(0x0100, "marker", 1);
}

// PlainWithState: the object in plain form, then the error state that its getter left.
std::string PlainWithState(json_object *obj) {
    // Taken in its own statement so the error state is read after PlainJson: the two operands of a
    // single + expression have no fixed order of evaluation.
    const std::string text = PlainJson(obj);
    return text + " " + ErrorState();
}

// Entries of a directory, sorted; "-" when it cannot be read.
std::string Listing(const std::string &dir) {
    std::vector<std::string> names;
    // Passing an error_code makes a directory that cannot be opened set ec and yield an empty
    // range instead of throwing.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    // Tells an unreadable directory ("-") apart from an empty one, which gives "".
    if (ec) {
        return "-";
    }
    // Sorting removes any dependence on directory order, so tests can compare against fixed
    // strings such as "new old.cfg".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &name : names) {
        // A space goes only between names, never before the first.
        out += (out.empty() ? "" : " ") + name;
    }
    return out;
}

// Owns one string list for a test: the address of the member is handed to insert and enumeration
// calls, and the destructor frees whatever list pointer is left in it.
struct ListOwner {
    ListOwner() : list(VLIBCListAlloc(512)) {}
    ~ListOwner() { VLIBCListFree(list); }
    VLIBCStrList *list;
};

// Each layer maps the service name to its own directory with a ".cfg" suffix; the test also checks
// truncation and out-of-range layers.
TEST(ServiceCfgPath, LayersAndBadArguments) {
    char path[128];
    const struct {
        int layer;
        const char *expected;
    } layers[] = {{VEXA_SERVICECFG_BASE, "/usr/vexa/etc/vexaservice.d/svc.cfg"},
                  {VEXA_SERVICECFG_OVERRIDE, "/usr/vexa/etc/vexaservice.override/svc.cfg"},
                  {VEXA_SERVICECFG_RUNTIME, "/run/vexaservice/service/svc.cfg"}};
    for (const auto &row : layers) {
        EXPECT_EQ(VEXAServiceCfgConfigPathGet(row.layer, "svc", path, sizeof(path)), 0);
        EXPECT_STREQ(path, row.expected);
    }
    // A short buffer cuts the path.
    EXPECT_EQ(VEXAServiceCfgConfigPathGet(VEXA_SERVICECFG_RUNTIME, "svc", path, 9), 0);
    // Nine bytes hold eight characters and the terminator, so the result is the first eight
    // characters of the runtime path, and the call still returns 0.
    EXPECT_STREQ(path, "/run/vex");
    // The valid layers are the three in the table above; 3 and -1 lie on either side of them and
    // are refused with -1.
    for (const int layer : {3, -1}) {
        // Re-marked before each call, so the expected state must come from that call and not from
        // the previous one.
        MarkErrorState();
        EXPECT_EQ(VEXAServiceCfgConfigPathGet(layer, "svc", path, sizeof(path)), -1);
        EXPECT_EQ(ErrorState(), "0x0D00 servicecfg_config_path_get");
    }
}

TEST(ServiceCfgPath, NullArgumentsAreLogged) {
    REQUIRE_ROOT();
    // outcome.report carries the string the lambda returns and outcome.syslog the lines logged
    // while it ran, as the checks below compare them.
    const auto outcome = RunWithServiceDirs([] {
        char path[16];
        std::string out;
        // Layer 0 is valid here, so only the null service name makes the call fail.
        out += std::to_string(VEXAServiceCfgConfigPathGet(0, nullptr, path, sizeof(path)));
        out += std::to_string(VEXAServiceCfgConfigPathGet(0, "s", nullptr, 16));
        // A zero buffer size is refused with its own message before anything is copied.
        out += std::to_string(VEXAServiceCfgConfigPathGet(0, "s", path, 0));
        out += std::to_string(VEXAServiceCfgConfigPathGet(7, "s", path, sizeof(path)));
        return out + " " + ErrorState();
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    // Each of the four calls returns -1, giving "-1-1-1-1"; the state shown is the one left by the
    // last call, the unknown layer 7.
    EXPECT_EQ(outcome.report, "-1-1-1-1 0x0D00 servicecfg_config_path_get");
    // The unknown layer is refused without a message.
    EXPECT_EQ(
        Messages(outcome.syslog),
        (Lines{"ERR servicecfg_config_path_get:N Invaild Argument (((void *)0) != szServ)=[0]\n",
               "ERR servicecfg_config_path_get:N Invaild Argument (((void *)0) != szPath)=[0]\n",
               "ERR servicecfg_config_path_get:N Invaild Argument (0 < cbPath)=[0]\n"}));
}

// One base file and what validation says about it: no messages means valid.
struct ValidationCase {
    // Used as the trace label that names a failing case.
    const char *name;
    std::string content;
    Lines rowMessages;  // the failing row's message; "CheckFromat failed" follows
};

// Each case breaks one rule of an otherwise valid base file and checks the single message that
// rule logs, or that a valid variant logs nothing.
TEST(ServiceCfgValidate, OneRowPerRule) {
    REQUIRE_ROOT();
    // The two required members without braces, so cases can splice further members after them.
    const std::string req = R"("auto_start":"yes","init_job_map":{"upstart":["job"]})";
    // Every member the validator checks, each with a value of an accepted type, plus "unknown" and
    // a top-level "custom" number that the validator ignores.
    const std::string all =
        R"({"service_name":"s","ip_sensitive":"y","mtu_sensitive":"y","link_sensitive":"y",)"
        R"("hostname_sensitive":"y","user_controllable":"y","support_one_click_enable":"y",)"
        R"("auto_start":"yes","required_resource":{"volume":["v"],"share":["s"],"custom":["c"]},)"
        R"("init_job_map":{"upstart":["u"],"sysv":["s"]},"required_vexaservice":["r"],)"
        R"("conflict_vexaservice":["c"],"firewall_section_map":["f"],"status_hook":"h",)"
        R"("start_hook":"h","stop_hook":"h","restart_hook":"h","reload_hook":"h",)"
        R"("display_name":"d","skip_bootup_check":"n","request_service":["q"],)"
        R"("set_start_on_bootup":"y","set_stop_on_bootup":"y","unknown":[],"custom":7})";
    // Null is accepted for optional members but counts as missing for a required one; "earlier row
    // decides" also lacks init_job_map, yet only the auto_start message appears, so validation
    // stops at the first failing rule.
    const std::vector<ValidationCase> cases = {
        {"minimal", kMinimalBase, {}},
        {"every member, unknown ones not looked at", all, {}},
        {"optional container null", "{" + req + R"(,"required_resource":null})", {}},
        {"optional member null", "{" + req + R"(,"display_name":null})", {}},
        {"auto_start missing",
         R"({"init_job_map":{"upstart":["j"]}})",
         {"required key [auto_start] not exist"}},
        {"auto_start null",
         R"({"auto_start":null,"init_job_map":{"upstart":["j"]}})",
         {"required key [auto_start] not exist"}},
        {"auto_start boolean",
         R"({"auto_start":true,"init_job_map":{"upstart":["j"]}})",
         {"[auto_start] json type is not correct"}},
        {"first row number",
         "{" + req + R"(,"service_name":1})",
         {"[service_name] json type is not correct"}},
        {"container a string",
         "{" + req + R"(,"required_resource":"x"})",
         {"[required_resource] is not a json type object"}},
        {"optional array empty",
         "{" + req + R"(,"required_resource":{"volume":[]}})",
         {"[volume] json array is empty"}},
        {"share an object",
         "{" + req + R"(,"required_resource":{"share":{}}})",
         {"[share] json type is not correct"}},
        {"init_job_map missing",
         R"({"auto_start":"yes"})",
         {"required key [init_job_map] not exist"}},
        {"init_job_map an array",
         R"({"auto_start":"yes","init_job_map":["j"]})",
         {"[init_job_map] json type is not correct"}},
        {"upstart missing",
         R"({"auto_start":"yes","init_job_map":{"sysv":["s"]}})",
         {"required key [upstart] not exist"}},
        {"upstart empty",
         R"({"auto_start":"yes","init_job_map":{"upstart":[]}})",
         {"[upstart] json array is empty"}},
        {"sysv a string",
         R"({"auto_start":"yes","init_job_map":{"upstart":["u"],"sysv":"s"}})",
         {"[sysv] json type is not correct"}},
        {"firewall_section_map an object",
         "{" + req + R"(,"firewall_section_map":{}})",
         {"[firewall_section_map] json type is not correct"}},
        {"request_service empty",
         "{" + req + R"(,"request_service":[]})",
         {"[request_service] json array is empty"}},
        {"last row an array",
         "{" + req + R"(,"set_stop_on_bootup":["y"]})",
         {"[set_stop_on_bootup] json type is not correct"}},
        {"earlier row decides", R"({"auto_start":1})", {"[auto_start] json type is not correct"}},
        {"top level an array", R"([1,2])", {"[root] is not a json type object"}},
    };
    for (const ValidationCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps the file of one case out of the next.
        TempDir tmp;
        const std::string path = tmp.file("svc.cfg");
        WriteFile(path, c.content);
        const auto outcome = RunWithServiceDirs([&] {
            // Validating a valid file must leave this marker in place, which yields the "0 0x0100
            // marker" report below.
            MarkErrorState();
            return WithState(VEXAServiceCfgValidate(path.c_str()));
        });
        ASSERT_TRUE(outcome.ok) << outcome.report;
        Lines expected;
        for (const std::string &m : c.rowMessages) {
            expected.push_back("ERR servicecfg_validate:N " + m);
        }
        // No row messages means the file is valid: no log lines at all and the marker intact.
        if (expected.empty()) {
            EXPECT_EQ(outcome.report, "0 0x0100 marker");
        } else {
            // After the rule's message, the validator logs the file path with "CheckFromat failed"
            // as the last line.
            expected.push_back("ERR servicecfg_validate:N [" + path + "] CheckFromat failed");
            EXPECT_EQ(outcome.report, "-1 0x4000 servicecfg_validate");
        }
        EXPECT_EQ(Messages(outcome.syslog), expected);
        // Validation only reads: the file stays byte for byte as written, valid or not.
        EXPECT_EQ(ReadFile(path), c.content);
    }
}

// Files that cannot be opened or parsed fail before any rule is checked, each with its own error
// code.
TEST(ServiceCfgValidate, FilesThatCannotBeChecked) {
    REQUIRE_ROOT();
    TempDir tmp;
    // Cut off after the first member, so it does not parse as JSON.
    WriteFile(tmp.file("bad.cfg"), R"({"auto_start":"yes",)");
    // A regular file, used below as a path component so that "plain/under.cfg" cannot be opened.
    WriteFile(tmp.file("plain"), "x");
    std::filesystem::create_directory(tmp.file("dir.cfg"));
    const auto outcome = RunWithServiceDirs([&] {
        std::string out;
        // The missing file and the path through a regular file fail with different codes and log
        // nothing; the unparsable file and the directory both log "is not a json format file".
        for (const std::string &path : {tmp.file("missing.cfg"), tmp.file("plain/under.cfg"),
                                        tmp.file("bad.cfg"), tmp.file("dir.cfg")}) {
            out += WithState(VEXAServiceCfgValidate(path.c_str())) + "\n";
        }
        // A null path gives 0x0D00 and the message "Bad Parameters.", not the "Invaild Argument"
        // form the path getter uses.
        out += WithState(VEXAServiceCfgValidate(nullptr));
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report,
              "-1 0x0700 servicecfg_validate\n"
              "-1 0x8100 servicecfg_validate\n"
              "-1 0x4000 servicecfg_validate\n"
              "-1 0x4000 servicecfg_validate\n"
              "-1 0x0D00 servicecfg_validate");
    EXPECT_EQ(
        Messages(outcome.syslog),
        (Lines{"ERR servicecfg_validate:N [" + tmp.file("bad.cfg") + "] is not a json format file.",
               "ERR servicecfg_validate:N [" + tmp.file("dir.cfg") + "] is not a json format file.",
               "ERR servicecfg_validate:N Bad Parameters."}));
}

// Each member of the source replaces the destination member whole, without merging nested objects,
// and is moved to the end; members the source lacks keep their place.
TEST(ServiceCfgMerge, LaterMembersReplaceWholeAndMoveToTheEnd) {
    // Trace of the first row: b is removed from {a,b,c} and added again after c with the value 20,
    // giving {"a":1,"c":3,"b":20}.
    const struct {
        const char *dst;
        const char *src;
        const char *merged;
    } cases[] = {
        {R"({"a":1,"b":2,"c":3})", R"({"b":20})", R"({"a":1,"c":3,"b":20})"},
        {R"({"a":1,"b":2})", R"({"z":0,"a":{"x":1}})", R"({"b":2,"z":0,"a":{"x":1}})"},
        {R"({"r":{"volume":["v"],"share":["s"]}})", R"({"r":{"share":["t"]}})",
         R"({"r":{"share":["t"]}})"},
        {R"({"a":1,"b":2})", R"({"a":null})", R"({"b":2,"a":null})"},
        {R"({"a":1})", R"([1])", R"({"a":1})"},
        {R"({"a":1})", R"({})", R"({"a":1})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        // A source that is not an object, like [1], or an empty one leaves the destination as it
        // was; a null value is copied like any other member.
        json_object *dst = json_tokener_parse(c.dst);
        json_object *src = json_tokener_parse(c.src);
        // The source comes first and the destination second; only dst is changed.
        VEXAServiceCfgObjectMerge(src, dst);
        json_object_put(src);  // the merged values hold their own references
        EXPECT_EQ(PlainJson(dst), c.merged);
    }
    json_object *obj = json_tokener_parse(R"({"a":1})");
    // Merging an object into itself and passing null for either side all leave {"a":1} as it was.
    VEXAServiceCfgObjectMerge(obj, obj);
    VEXAServiceCfgObjectMerge(nullptr, obj);
    VEXAServiceCfgObjectMerge(obj, nullptr);
    EXPECT_EQ(PlainJson(obj), R"({"a":1})");
}

// Base, override and runtime are merged in that order, so each later layer replaces members of the
// earlier ones by the merge rules above.
TEST(ServiceCfgLoad, MergedViewOfTheThreeLayers) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        WriteServiceLayer(0, "svc",
                          R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"a":1,"b":2,)"
                          R"("c":3})");
        WriteServiceLayer(1, "svc", R"({"b":20})");
        WriteServiceLayer(2, "svc", R"({"a":10})");
        // Trace: {…,a,b,c} merged with {"b":20} becomes {…,a,c,b:20}; merging {"a":10} then moves
        // a to the end, giving {…,c,b:20,a:10}.
        std::string out = PlainJson(VEXAServiceCfgRootObjectGet("svc")) + "\n";
        // By layer, only that layer's own file is returned, with no merging.
        out += PlainJson(VEXAServiceCfgRootObjectGetByType("svc", VEXA_SERVICECFG_OVERRIDE)) + "\n";
        // Without the other layers the view is the base file's.
        WriteServiceLayer(0, "lone", kMinimalBase);
        out += PlainJson(VEXAServiceCfgRootObjectGet("lone")) + "\n";
        // A layer with no file yields an empty object, not null.
        out += PlainJson(VEXAServiceCfgRootObjectGetByType("lone", VEXA_SERVICECFG_RUNTIME));
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report,
              R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"c":3,"b":20,"a":10})"
              "\n"
              R"({"b":20})"
              "\n" +
                  kMinimalBase + "\n{}");
    // Missing override or runtime files are not an error and log nothing.
    EXPECT_EQ(Messages(outcome.syslog), Lines{});
}

// Each failing load returns null, which PlainJson prints as "null".
TEST(ServiceCfgLoad, BaseFileFailures) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        std::string out;
        // The missing base file logs a message but records no error, so this marker still shows
        // after the call.
        MarkErrorState();
        out += PlainWithState(VEXAServiceCfgRootObjectGet("none")) + "\n";
        WriteServiceLayer(0, "broken", R"({"auto_start":)");
        // The unparsable file fails inside the validator, which records 0x4000 and logs the file
        // before the loader adds its own message.
        out += PlainWithState(VEXAServiceCfgRootObjectGet("broken")) + "\n";
        WriteServiceLayer(0, "list", R"(["auto_start"])");
        // Marked again because the previous call replaced the marker.
        MarkErrorState();
        // An array base file is refused by the loader with "Incorrect object format" before
        // validation runs: no validator message is logged and the marker stays.
        out += PlainWithState(VEXAServiceCfgRootObjectGet("list")) + "\n";
        WriteServiceLayer(0, "typed", R"({"auto_start":1,"init_job_map":{"upstart":["j"]}})");
        // The wrong auto_start type fails the rule check: the validator logs the rule, then
        // "CheckFromat failed", then the loader logs the failed validation.
        out += PlainWithState(VEXAServiceCfgRootObjectGet("typed")) + "\n";
        out += PlainWithState(VEXAServiceCfgRootObjectGet(nullptr)) + "\n";
        // Layer 3 is refused by the path getter, whose state remains, while the loader logs "Fail
        // to get config".
        out += PlainWithState(VEXAServiceCfgRootObjectGetByType("typed", 3));
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report,
              "null 0x0100 marker\n"
              "null 0x4000 servicecfg_validate\n"
              "null 0x0100 marker\n"
              "null 0x4000 servicecfg_validate\n"
              "null 0x0D00 servicecfg_root_object_get\n"
              "null 0x0D00 servicecfg_config_path_get");
    const std::string broken = ServiceLayerPath(0, "broken");
    const std::string typed = ServiceLayerPath(0, "typed");
    EXPECT_EQ(
        Messages(outcome.syslog),
        (Lines{"ERR servicecfg_root_object_get:N service config for service [none] is not exist",
               "ERR servicecfg_validate:N [" + broken + "] is not a json format file.",
               "ERR servicecfg_root_object_get:N Failed to validate service file [" + broken + "]",
               "ERR servicecfg_root_object_get:N Incorrect object format on service [list]",
               "ERR servicecfg_validate:N [auto_start] json type is not correct",
               "ERR servicecfg_validate:N [" + typed + "] CheckFromat failed",
               "ERR servicecfg_root_object_get:N Failed to validate service file [" + typed + "]",
               "ERR servicecfg_root_object_get:N Invaild Argument (((void *)0) != szServ)=[0]\n",
               "ERR servicecfg_root_object_get:N Fail to get config for service [typed]"}));
}

// An override that parses but is not an object is deleted with a message and skipped; one that
// does not parse is skipped silently and stays on disk. Either way the runtime layer still merges.
TEST(ServiceCfgLoad, OverrideThatIsNoObjectIsDeletedUnparsableOneStays) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        WriteServiceLayer(0, "svc", kMinimalBase);
        WriteServiceLayer(1, "svc", R"(["b"])");
        WriteServiceLayer(2, "svc", R"({"r":1})");
        std::string out = PlainJson(VEXAServiceCfgRootObjectGet("svc"));
        // Exists tells whether the loader deleted the non-object override file.
        out += Exists(ServiceLayerPath(1, "svc")) ? " kept\n" : " deleted\n";
        // Recreates the override, now absent, with JSON that stops mid-member.
        WriteServiceLayer(1, "svc", R"({"b":)");
        out += PlainJson(VEXAServiceCfgRootObjectGet("svc"));
        // The unparsable override must still be there with its content untouched.
        out += " " + ReadFile(ServiceLayerPath(1, "svc"));
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report, R"({"auto_start":"yes","init_job_map":{"upstart":["job"]},"r":1})"
                              " deleted\n"
                              R"({"auto_start":"yes","init_job_map":{"upstart":["job"]},"r":1})"
                              R"( {"b":)");
    // Only the deleted override logs; the unparsable one adds nothing.
    EXPECT_EQ(Messages(outcome.syslog),
              Lines{"ERR servicecfg_root_object_get:N Incorrect object format on service [svc] "
                    "type [1] config, remove file [" +
                    ServiceLayerPath(1, "svc") + "]"});
}

// Only regular files ending in ".cfg" are considered: c.txt, the file named "cfg" and the
// directory d.cfg stay in place and log nothing.
TEST(ServiceCfgEnum, ValidFilesListedInvalidOnesMovedAside) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        const std::string base = testsupport::kServiceBaseDir;
        WriteServiceLayer(0, "a", kMinimalBase);
        // Lacks init_job_map, so it fails validation and is moved to the error directory.
        WriteServiceLayer(0, "b", R"({"auto_start":"yes"})");
        WriteServiceLayer(0, "e", kMinimalBase);
        WriteFile(base + "/c.txt", "{}");
        WriteFile(base + "/cfg", kMinimalBase);
        std::filesystem::create_directory(base + "/d.cfg");
        ListOwner paths;
        // An entry inserted before the call stays at index 0; the enumeration appends after it.
        VLIBCListInsert(&paths.list, "earlier");
        // Enum returns 0 even though one file failed validation.
        std::string out = std::to_string(VEXAServiceCfgEnum(&paths.list)) + " ";
        std::vector<std::string> items;
        // Starts at 1 to skip "earlier"; the rest is sorted because directory order is not fixed.
        for (int i = 1; i < paths.list->count; ++i) {
            items.push_back(VLIBCListGet(paths.list, i));
        }
        std::sort(items.begin(), items.end());
        out += std::string(VLIBCListGet(paths.list, 0));
        for (const std::string &item : items) {
            out += " " + item;
        }
        // The error directory is created under the base directory, and b.cfg keeps its content
        // there.
        out += "\n" + Listing(base) + "\n" + Listing(base + "/error") + "\n";
        out += ReadFile(base + "/error/b.cfg") + "\n";
        // A second invalid file meets the error directory already there.
        WriteServiceLayer(0, "f", "[]");
        ListOwner names;
        // VEXAServiceEnum lists service names, the file names without directory or ".cfg", for
        // valid files only; b.cfg, already moved, is not met again.
        out += std::to_string(VEXAServiceEnum(&names.list)) + " ";
        std::vector<std::string> sorted;
        for (int i = 0; i < names.list->count; ++i) {
            sorted.push_back(VLIBCListGet(names.list, i));
        }
        std::sort(sorted.begin(), sorted.end());
        for (const std::string &name : sorted) {
            out += name + ",";
        }
        out += "\n" + Listing(base + "/error");
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    const std::string base = testsupport::kServiceBaseDir;
    EXPECT_EQ(outcome.report, "0 earlier " + base + "/a.cfg " + base +
                                  "/e.cfg\n"
                                  "a.cfg c.txt cfg d.cfg e.cfg error\n"
                                  "b.cfg\n"
                                  R"({"auto_start":"yes"})"
                                  "\n"
                                  "0 a,e,\n"
                                  "b.cfg f.cfg");
    // With the error directory already present, mkdir fails with errno 17 and is logged, yet f.cfg
    // is still moved into it.
    EXPECT_EQ(
        Messages(outcome.syslog),
        (Lines{"ERR servicecfg_validate:N required key [init_job_map] not exist",
               "ERR servicecfg_validate:N [" + base + "/b.cfg] CheckFromat failed",
               "ERR servicecfg_validate:N [root] is not a json type object",
               "ERR servicecfg_validate:N [" + base + "/f.cfg] CheckFromat failed",
               "ERR servicecfg_enum:N Failed to mkdir [" + base + "/error] errno=17/File exists"}));
}

// The service directories are not created here, so listing the base directory fails.
TEST(ServiceCfgEnum, MissingDirectoryAndNullList) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        ListOwner list;
        // The enumeration fails in file_enum_dir and leaves the fresh list empty.
        std::string out = WithState(VEXAServiceEnum(&list.list)) + " ";
        out += std::to_string(list.list->count) + "\n";
        // A null list is refused with -1 and 0x0D00 under each function's own source name.
        out += WithState(VEXAServiceCfgEnum(nullptr)) + "\n";
        out += WithState(VEXAServiceEnum(nullptr));
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report,
              "-1 0x0900 file_enum_dir 0\n"
              "-1 0x0D00 servicecfg_enum\n"
              "-1 0x0D00 service_enum");
}

// A base file name of length characters in all: fill, then tail, then ".cfg".
std::string CfgName(size_t length, char fill, const std::string &tail = "") {
    // Example: CfgName(226, 'v') is 222 'v' and ".cfg"; CfgName(220, 't', "1") is 215 't', "1" and
    // ".cfg". length must be at least the tail's size plus four.
    return std::string(length - tail.size() - 4, fill) + tail + ".cfg";
}

// Every file of the service trees as "path=content" lines, in path order.
std::string TreeText() {
    std::string out;
    for (const auto &[path, content] : testsupport::ServiceTreeSnapshot()) {
        // One line per file, so any moved, kept, new or changed file shows in the text.
        out += path + "=" + content + "\n";
    }
    return out;
}

// The messages that one source sent, sorted: the order of a directory listing is not fixed.
Lines SortedMessagesOf(const std::vector<testsupport::SyslogLine> &lines, const std::string &src) {
    Lines out;
    for (const std::string &m : Messages(lines)) {
        // rfind at position 0 matches only at the start, making this a prefix test on "ERR
        // <source>:".
        if (m.rfind("ERR " + src + ":", 0) == 0) {
            out.push_back(m);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Base files of one enumeration and what it must make of them.
struct LongNameCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> listed;                         // names whose paths are listed
    std::vector<std::string> moved;                          // names found in the error directory
    Lines messages;                                          // the enumeration's own, sorted
};

// Paths are formed in 255 bytes: a name of 226 characters still fits after the base directory,
// one of 220 after the error directory. A name that does not fit is skipped: no file is listed,
// validated in its place or moved, and every other file stays as it was.
TEST(ServiceCfgEnum, LongNamesAtThePathLimits) {
    REQUIRE_ROOT();
    const std::string base = testsupport::kServiceBaseDir;
    const std::string error = base + "/error";
    const std::string invalid = R"({"auto_start":"yes"})";
    // The message for a skipped file names the full path that did not fit, under the base or the
    // error directory.
    const auto skipped = [](const std::string &path) {
        return "ERR servicecfg_enum:N Path [" + path + "] is too long, file skipped";
    };
    // The file that a path cut at 254 bytes would name instead.
    const auto cutName = [](const std::string &name) { return name.substr(0, 226); };
    // For a 227-character name the cut keeps 223 'w' and ".cf", so the file it would name ends in
    // ".cf" rather than ".cfg".
    const std::string w227 = CfgName(227, 'w');
    const std::string x227 = CfgName(227, 'x');
    // The 226 and 220 limits differ by the six characters of "/error". Names of 221 to 226
    // characters are validated in place but cannot be moved, so an invalid one is skipped with its
    // error-directory path; only the second of two moves logs mkdir, since the first creates the
    // directory.
    const std::vector<LongNameCase> cases = {
        {"the longest name that fits is listed",
         {{CfgName(226, 'v'), kMinimalBase}},
         {CfgName(226, 'v')},
         {},
         {}},
        {"a valid name one longer is skipped",
         {{CfgName(227, 'v'), kMinimalBase}},
         {},
         {},
         {skipped(base + "/" + CfgName(227, 'v'))}},
        {"the files that cut paths would name are neither listed nor moved",
         {{w227, kMinimalBase},
          {cutName(w227), invalid},
          {x227, kMinimalBase},
          {cutName(x227), kMinimalBase}},
         {},
         {},
         {skipped(base + "/" + w227), skipped(base + "/" + x227)}},
        {"the longest invalid name that fits the error directory is moved",
         {{CfgName(220, 'i'), invalid}},
         {},
         {CfgName(220, 'i')},
         {}},
        {"an invalid name one longer stays in place",
         {{CfgName(221, 'i'), invalid}},
         {},
         {},
         {skipped(error + "/" + CfgName(221, 'i'))}},
        {"an invalid name as long as a file name may be stays in place",
         {{CfgName(255, 'i'), invalid}},
         {},
         {},
         {skipped(base + "/" + CfgName(255, 'i'))}},
        {"two invalid names sharing their first 220 characters both stay",
         {{CfgName(225, 's', "1"), invalid}, {CfgName(225, 's', "2"), "[]"}},
         {},
         {},
         {skipped(error + "/" + CfgName(225, 's', "1")),
          skipped(error + "/" + CfgName(225, 's', "2"))}},
        {"two invalid names of 220 characters are both moved",
         {{CfgName(220, 't', "1"), invalid}, {CfgName(220, 't', "2"), "[]"}},
         {},
         {CfgName(220, 't', "1"), CfgName(220, 't', "2")},
         {"ERR servicecfg_enum:N Failed to mkdir [" + error + "] errno=17/File exists"}},
    };
    for (const LongNameCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = RunWithServiceDirs([&] {
            // The service trees start empty in each run, so the base directory is made before
            // files are written.
            std::filesystem::create_directories(base);
            for (const auto &[name, content] : c.files) {
                WriteFile(base + "/" + name, content);
            }
            ListOwner paths;
            // Every case expects 0: a skipped file does not make the enumeration fail.
            std::string out = std::to_string(VEXAServiceCfgEnum(&paths.list)) + "\n";
            std::vector<std::string> items;
            for (int i = 0; i < paths.list->count; ++i) {
                items.push_back(VLIBCListGet(paths.list, i));
            }
            std::sort(items.begin(), items.end());
            for (const std::string &item : items) {
                out += item + "\n";
            }
            return out + "--\n" + TreeText();
        });
        ASSERT_TRUE(outcome.ok) << outcome.report;
        // Built from the case: the listed names as full paths, then every file at the place it
        // must end up.
        std::string expected = "0\n";
        for (const std::string &name : c.listed) {
            expected += base + "/" + name + "\n";
        }
        // A map orders the expected files by path, the same order TreeText gives.
        std::map<std::string, std::string> tree;
        for (const auto &[name, content] : c.files) {
            const bool moved = std::find(c.moved.begin(), c.moved.end(), name) != c.moved.end();
            // Moved files keep their content and only change directory.
            tree[(moved ? error : base) + "/" + name] = content;
        }
        expected += "--\n";
        for (const auto &[path, content] : tree) {
            expected += path + "=" + content + "\n";
        }
        EXPECT_EQ(outcome.report, expected);
        // Only servicecfg_enum's own lines are compared; lines from other sources, such as the
        // validator, are filtered out.
        EXPECT_EQ(SortedMessagesOf(outcome.syslog, "servicecfg_enum"), c.messages);
    }
}

// A service name, made of directories, that makes the path of layer length characters long.
std::string NameForPathLength(int layer, size_t length) {
    const size_t dirPart = ServiceLayerPath(layer, "").size() - 4;  // the layer's directory and "/"
    // rest is the number of name characters: the target length minus the directory part and
    // ".cfg".
    size_t rest = length - dirPart - 4;
    std::string name;
    // Splits the name into 200-character directories so that no single component passes the common
    // 255-byte name limit; e.g. rest 650 gives three parts of 200 'd' and "/" each, then 47 'n'.
    while (rest > 210) {
        name += std::string(200, 'd') + "/";
        rest -= 201;
    }
    return name + std::string(rest, 'n');
}

// A layer path is formed in 4095 bytes; the file that the first 4094 characters of a longer one
// would name is another file.
std::string CutPath(int layer, const std::string &name) {
    // Used to place a decoy file exactly where a path cut to fit the buffer would reach.
    return ServiceLayerPath(layer, name).substr(0, 4094);
}

// One action on layer paths, with the files present before it, its expected result and the whole
// tree it must leave.
struct LayerPathCase {
    const char *what;
    std::map<std::string, std::string> files;  // written first, path and content
    std::function<std::string()> action;
    std::string result;
    std::map<std::string, std::string> after;  // every file of the service trees afterwards
    Lines messages;
};

TEST(ServiceCfgLayerPath, PathTooLongForItsBufferNamesNoOtherFile) {
    REQUIRE_ROOT();
    // Its path fills the 4095-byte buffer exactly with the terminator, so it is read whole.
    const std::string rt94 = NameForPathLength(VEXA_SERVICECFG_RUNTIME, 4094);
    // The longest path that can be written: its temporary name (path and ".XXXXXX") still fits.
    const std::string rt87 = NameForPathLength(VEXA_SERVICECFG_RUNTIME, 4087);
    // One character over the buffer, so its path is refused.
    const std::string rt95 = NameForPathLength(VEXA_SERVICECFG_RUNTIME, 4095);
    // Its path cut to 4094 characters ends in six 'X': the writer's temporary name, cut the same
    // way, is then a template that mkstemp takes, and a write would reach the cut path.
    std::string rtX = NameForPathLength(VEXA_SERVICECFG_RUNTIME, 4100);
    // The name starts after the runtime directory and "/", so subtracting their length puts the
    // six 'X' at path positions 4088 to 4093, the end of the first 4094 characters.
    rtX.replace(4088 - (testsupport::kServiceRuntimeDir.size() + 1), 6, "XXXXXX");
    // Base and override paths one character over, tested against a decoy or a real file at the
    // same place.
    const std::string base95 = NameForPathLength(VEXA_SERVICECFG_BASE, 4095);
    const std::string over95 = NameForPathLength(VEXA_SERVICECFG_OVERRIDE, 4095);
    const auto failed = [](const std::string &name) {
        return "ERR servicecfg_root_object_get:N Fail to get config for service [" + name + "]";
    };
    // Writes {"x":1} to a layer and returns the result with the error state; the test drops its
    // own reference to the object after the call.
    const auto set = [](const std::string &name, int layer) {
        json_object *obj = json_tokener_parse(R"({"x":1})");
        const int rc = VEXAServiceCfgRootObjectSet(name.c_str(), obj, layer);
        json_object_put(obj);
        return WithState(rc);
    };
    // Sets the custom info to the list ["c"], a second writer whose failure state also comes from
    // the path lookup.
    const auto setCustom = [](const std::string &name) {
        ListOwner list;
        VLIBCListInsert(&list.list, "c");
        return WithState(
            VEXAServiceCfgConfigInfoSet(name.c_str(), VEXA_SERVICECFG_INFO_CUSTOM, list.list));
    };
    // The writer's output for {"x":1}: two-space indent and no space after the colon.
    const std::string pretty = "{\n  \"x\":1\n}";
    const std::vector<LayerPathCase> cases = {
        {"a runtime path of 4094 characters is read whole, one of 4087 written whole",
         {{ServiceLayerPath(2, rt94), R"({"a":1})"}},
         [&] {
             // Reading a single runtime layer needs only that file; no base file exists for rt94.
             const std::string read = PlainJson(VEXAServiceCfgRootObjectGetByType(rt94.c_str(), 2));
             return read + " " + set(rt87, 2);
         },
         R"({"a":1} 0 0x0100 marker)",
         {{ServiceLayerPath(2, rt94), R"({"a":1})"}, {ServiceLayerPath(2, rt87), pretty}},
         {}},
        {"a runtime path one longer: the file its cut path names is neither read nor deleted",
         {{CutPath(2, rt95), "[1]"}},
         [&] { return PlainWithState(VEXAServiceCfgRootObjectGetByType(rt95.c_str(), 2)); },
         "null 0x0D00 servicecfg_config_path_get",
         {{CutPath(2, rt95), "[1]"}},
         {failed(rt95)}},
        {"writing a runtime path that does not fit writes no other file",
         {{CutPath(2, rtX), R"({"keep":1})"}},
         [&] {
             // Both writers fail at the path lookup and leave the decoy at the cut path untouched.
             const std::string whole = set(rtX, 2);
             return whole + ", " + setCustom(rtX);
         },
         "-1 0x0D00 servicecfg_config_path_get, -1 0x0D00 servicecfg_config_path_get",
         {{CutPath(2, rtX), R"({"keep":1})"}},
         {failed(rtX),
          "ERR servicecfg_config_info_set:N Failed to get json object for set "
          "service config info"}},
        {"a base path one longer: the valid file its cut path names makes no service",
         {{CutPath(0, base95), kMinimalBase}},
         [&] { return PlainWithState(VEXAServiceCfgRootObjectGet(base95.c_str())); },
         "null 0x0D00 servicecfg_config_path_get",
         {{CutPath(0, base95), kMinimalBase}},
         {failed(base95)}},
        {"an override path one longer is not taken as absent",
         {{ServiceLayerPath(0, over95), kMinimalBase}, {ServiceLayerPath(1, over95), R"({"b":2})"}},
         [&] { return PlainWithState(VEXAServiceCfgRootObjectGet(over95.c_str())); },
         "null 0x0D00 servicecfg_config_path_get",
         {{ServiceLayerPath(0, over95), kMinimalBase}, {ServiceLayerPath(1, over95), R"({"b":2})"}},
         {failed(over95)}},
    };
    for (const LayerPathCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = RunWithServiceDirs([&] {
            for (const auto &[path, content] : c.files) {
                // Names contain directories, so every parent is created before the file is
                // written.
                std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                WriteFile(path, content);
            }
            // Marked after setup, so the state in the result comes from the action alone.
            MarkErrorState();
            const std::string result = c.action();
            // The whole tree follows the result, proving that no other file was created, changed
            // or deleted.
            return result + "\n" + TreeText();
        });
        ASSERT_TRUE(outcome.ok) << outcome.report;
        std::string expected = c.result + "\n";
        for (const auto &[path, content] : c.after) {
            expected += path + "=" + content + "\n";
        }
        EXPECT_EQ(outcome.report, expected);
        // Messages must match exactly, so the first case must log nothing at all.
        EXPECT_EQ(Messages(outcome.syslog), c.messages);
    }
}

// Defaults of mode 0 and owner 1 make a failed stat fail every check below, which expect owner 0
// and a nonzero mode.
struct FileInfo {
    mode_t mode = 0;
    uid_t uid = 1;
    gid_t gid = 1;
};

FileInfo Stat(const std::string &path) {
    struct stat st;
    FileInfo info;
    if (stat(path.c_str(), &st) == 0) {
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
        info = {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
    }
    return info;
}

TEST(ServiceCfgWrite, CreatesDirectoryAndWritesPrettyWithMode0644) {
    REQUIRE_ROOT();
    TempDir tmp;
    // With umask 077 a plain create would lose the group and other bits, so the 0644 and 0755
    // checks show the writer sets these modes itself.
    const mode_t oldMask = umask(077);
    json_object *obj = json_tokener_parse(R"({"custom":["a","b"],"e":{}})");
    const std::string path = tmp.file("new/dir/svc.cfg");
    // Both missing directories, new and new/dir, are created before the file.
    const int rc = VEXAServiceCfgRootObjectWrite(path.c_str(), obj);
    // Replacing an existing file keeps no trace of the old one.
    WriteFile(tmp.file("old.cfg"), std::string(4000, 'x'), 0600);
    const int rc2 = VEXAServiceCfgRootObjectWrite(tmp.file("old.cfg").c_str(), obj);
    // Restored at once so later code runs with the previous mask.
    umask(oldMask);
    json_object_put(obj);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rc2, 0);
    // Arrays put one element per line, and the empty object e still spans two lines.
    const std::string pretty = "{\n  \"custom\":[\n    \"a\",\n    \"b\"\n  ],\n  \"e\":{\n  }\n}";
    EXPECT_EQ(ReadFile(path), pretty);
    EXPECT_EQ(ReadFile(tmp.file("old.cfg")), pretty);
    for (const std::string &made : {tmp.file("new"), tmp.file("new/dir")}) {
        const FileInfo info = Stat(made);
        EXPECT_EQ(info.mode, 0755u) << made;
        EXPECT_EQ(info.uid, 0u) << made;
        EXPECT_EQ(info.gid, 0u) << made;
    }
    EXPECT_EQ(Stat(path).mode, 0644u);
    EXPECT_EQ(Stat(tmp.file("old.cfg")).mode, 0644u);
    // No temporary file is left beside the written one.
    EXPECT_EQ(Listing(tmp.file("new/dir")), "svc.cfg");
    EXPECT_EQ(Listing(tmp.path()), "new old.cfg");
}

// A write that fails leaves the old file byte for byte and no temporary file.
TEST(ServiceCfgWrite, FailuresKeepTheOldFileAndLeaveNoTemporary) {
    REQUIRE_ROOT();
    TempDir tmp;
    // A 64 KiB string, larger than the 16 KiB file system below, so the write cannot complete
    // there.
    const std::string big = "[\"" + std::string(64 * 1024, 'v') + "\"]";
    const auto outcome = RunWithServiceDirs([&] {
        std::string out;
        json_object *obj = json_object_new_object();
        json_object_object_add(obj, "big", json_tokener_parse(big.c_str()));
        // A full file system: the temporary file is made but cannot take the object.
        const std::string full = tmp.file("full");
        std::filesystem::create_directory(full);
        // A failed mount returns a report that fails the check below instead of running the case
        // on an ordinary directory.
        if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0) {
            return std::string("mount failed");
        }
        WriteFile(full + "/svc.cfg", "old full");
        MarkErrorState();
        // Fails with 0x0B00, reported under servicecfg_root_object_set; the old content stays and
        // svc.cfg is the only entry left.
        out += std::to_string(VEXAServiceCfgRootObjectWrite((full + "/svc.cfg").c_str(), obj));
        out +=
            " " + ErrorState() + " [" + ReadFile(full + "/svc.cfg") + "] " + Listing(full) + "\n";
        // The target is a directory: the rename fails.
        const std::string dirTarget = tmp.file("w/svc.cfg");
        // svc.cfg is a non-empty directory, so replacing it fails with 0x2800 and the directory
        // remains.
        std::filesystem::create_directories(dirTarget + "/inner");
        out += std::to_string(VEXAServiceCfgRootObjectWrite(dirTarget.c_str(), obj));
        out += " " + ErrorState() + " " + Listing(tmp.file("w")) + "\n";
        // A read-only file system: no temporary file can be made; a missing directory cannot be.
        const std::string ro = tmp.file("ro");
        std::filesystem::create_directory(ro);
        WriteFile(ro + "/svc.cfg", "old ro");
        // Binding the directory onto itself and remounting the bind read-only makes both file and
        // directory creation fail there.
        if (mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return std::string("read-only bind failed");
        }
        // No temporary file can be created: 0x0900, with the old content kept.
        out += std::to_string(VEXAServiceCfgRootObjectWrite((ro + "/svc.cfg").c_str(), obj));
        out += " " + ErrorState() + " [" + ReadFile(ro + "/svc.cfg") + "] " + Listing(ro) + "\n";
        // The missing sub directory cannot be made; the state comes from fs_mkdir_p, and the
        // writer logs the call with the error text.
        out += std::to_string(VEXAServiceCfgRootObjectWrite((ro + "/sub/svc.cfg").c_str(), obj));
        out += " " + ErrorState() + "\n";
        // Null path and null object each log an "Invaild Argument" line; the two RootObjectSet
        // calls after them return -1 without logging.
        out += std::to_string(VEXAServiceCfgRootObjectWrite(nullptr, obj));
        out += std::to_string(VEXAServiceCfgRootObjectWrite("/tmp/x", nullptr));
        out += std::to_string(VEXAServiceCfgRootObjectSet(nullptr, obj, 1));
        out += std::to_string(VEXAServiceCfgRootObjectSet("svc", obj, 3));
        json_object_put(obj);
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report,
              "-1 0x0B00 servicecfg_root_object_set [old full] svc.cfg\n"
              "-1 0x2800 servicecfg_root_object_set svc.cfg\n"
              "-1 0x0900 servicecfg_root_object_set [old ro] svc.cfg\n"
              "-1 0x3C00 fs_mkdir_p\n"
              "-1-1-1-1");
    EXPECT_EQ(Messages(outcome.syslog),
              (Lines{"ERR servicecfg_root_object_set:N VEXAFSMkdirP(" + tmp.file("ro/sub") +
                         ") failed. [0x3C00 fs_mkdir_p:N] (Read-only file system)",
                     "ERR servicecfg_root_object_set:N Invaild Argument (((void *)0) != "
                     "szPath)=[0]\n",
                     "ERR servicecfg_root_object_set:N Invaild Argument (NULL != pObj)=[0]\n"}));
}

}  // namespace
