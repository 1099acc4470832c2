// Service configuration items: arrays into lists, item get and set through the layers, string
// values and the package test.
#include <json-c/json.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_sandbox.h"
#include "test_support.h"
#include "vexa.h"

namespace {

using testsupport::ErrorState;
using testsupport::Exists;
using testsupport::Messages;
using testsupport::ReadFile;
using testsupport::RunWithServiceDirs;
using testsupport::ServiceLayerPath;
using testsupport::WriteServiceLayer;
using Lines = std::vector<std::string>;

// Members put into every base-layer file written here; the upstart entry is why the UPSTART read
// in ReadFromTheMergedView expects [job].
const std::string kRequired = R"("auto_start":"yes","init_job_map":{"upstart":["job"]})";

// Owns one list from VLIBCListAlloc(512) and frees whatever list holds at destruction. Callers
// hand the library &owner.list, a pointer to the pointer, and never a copy of the owner.
struct ListOwner {
    ListOwner() : list(VLIBCListAlloc(512)) {}
    ~ListOwner() { VLIBCListFree(list); }
    VLIBCStrList *list;
};

// Joins the items with commas and no quoting, so an empty-string item shows only as two adjacent
// commas, as in "[b,a,,c]".
std::string ListText(const VLIBCStrList *list) {
    std::string out = "[";
    for (int i = 0; i < list->count; ++i) {
        out += (i == 0 ? "" : ",") + std::string(VLIBCListGet(list, i));
    }
    return out + "]";
}

// Result, error state when it failed, and the list after the call.
std::string GetItem(const char *service, int id, VLIBCStrList **list) {
    // The list is not cleared first, so items already in it stay in front of what the call adds.
    // The text reads "rc [list]" on success and "rc error [list]" on failure.
    const int rc = VEXAServiceCfgConfigInfoGet(service, id, list);
    return std::to_string(rc) + (rc < 0 ? " " + ErrorState() : "") + " " + ListText(*list);
}

// Result and, when it failed, the error state.
std::string SetItem(const char *service, int id, const std::vector<std::string> &items) {
    // Builds a fresh list from items. An empty vector passes an empty list, not a null one;
    // SetRewritesOnlyItsMember uses that to remove a member.
    ListOwner owner;
    for (const std::string &item : items) {
        VLIBCListInsert(&owner.list, item.c_str());
    }
    const int rc = VEXAServiceCfgConfigInfoSet(service, id, owner.list);
    return std::to_string(rc) + (rc < 0 ? " " + ErrorState() : "");
}

TEST(ServiceCfgItems, ArrayStringsAreAddedOnce) {
    json_object *obj =
        json_tokener_parse(R"({"k":["a","b",1,null,"a","",{"x":1},"c"],"s":"text","n":null})");
    ListOwner owner;
    VLIBCListInsert(&owner.list, "b");
    // Worked trace: "b" is already in the list. From the array, "a" is added, "b" is skipped as
    // present, 1, null and the object are skipped as non-strings, the second "a" is skipped, "" is
    // added and "c" is added. The result, 4, is the list's size after the call, not the 3 items
    // added.
    EXPECT_EQ(VEXAServiceCfgListGetFromArray(obj, "k", &owner.list), 4);
    EXPECT_EQ(ListText(owner.list), "[b,a,,c]");
    for (const char *key : {"s", "n", "absent"}) {
        EXPECT_EQ(VEXAServiceCfgListGetFromArray(obj, key, &owner.list), 0) << key;
    }
    EXPECT_EQ(ListText(owner.list), "[b,a,,c]");
    // The marker is set first so the next check proves the failing call overwrote the error state
    // with 0x0D00 and its own name.
    VLIBCErrorSet(0x0100, "marker", 1);
    EXPECT_EQ(VEXAServiceCfgListGetFromArray(nullptr, "k", &owner.list), -1);
    EXPECT_EQ(ErrorState(), "0x0D00 servicecfg_list_get_from_array");
    EXPECT_EQ(VEXAServiceCfgListGetFromArray(obj, nullptr, &owner.list), -1);
    EXPECT_EQ(VEXAServiceCfgListGetFromArray(obj, "k", nullptr), -1);
    // A null list pointer is rejected as well as a null address of one.
    VLIBCStrList *none = nullptr;
    EXPECT_EQ(VEXAServiceCfgListGetFromArray(obj, "k", &none), -1);
    json_object_put(obj);
}

TEST(ServiceCfgItems, ReadFromTheMergedView) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        WriteServiceLayer(0, "svc",
                          "{" + kRequired +
                              R"(,"required_resource":{"volume":["vol1","vol2","vol1"]},)"
                              R"("custom":["a"],"request_service":["q",2]})");
        // The runtime layer's custom ["b"] replaces the base's ["a"] in the merged view instead of
        // adding to it.
        WriteServiceLayer(2, "svc", R"({"custom":["b"]})");
        std::string out;
        ListOwner list;
        // The duplicate "vol1" in the base file is read only once.
        out += GetItem("svc", VEXA_SERVICECFG_INFO_VOLUME, &list.list) + "\n";
        ListOwner holding;
        VLIBCListInsert(&holding.list, "vol2");
        // The list already holds "vol2", so it stays first and is not repeated; only "vol1" is
        // appended.
        out += GetItem("svc", VEXA_SERVICECFG_INFO_VOLUME, &holding.list) + "\n";
        ListOwner custom;
        out += GetItem("svc", VEXA_SERVICECFG_INFO_CUSTOM, &custom.list) + "\n";
        ListOwner upstart;
        out += GetItem("svc", VEXA_SERVICECFG_INFO_UPSTART, &upstart.list) + "\n";
        ListOwner request;
        // The number 2 in request_service is dropped because only strings are taken.
        out += GetItem("svc", VEXA_SERVICECFG_INFO_REQUEST_SERVICE, &request.list) + "\n";
        // Absent members and containers add nothing.
        ListOwner absent;
        // The same list is reused across these reads; it stays empty because each missing member
        // returns 0 and adds nothing.
        for (const int id : {VEXA_SERVICECFG_INFO_SHARE, VEXA_SERVICECFG_INFO_SYSV,
                             VEXA_SERVICECFG_INFO_FIREWALL_SECTION}) {
            out += GetItem("svc", id, &absent.list) + ";";
        }
        out += "\n";
        // Ids no row carries, also combinations of bits.
        for (const int id : {3, 0, 512}) {
            out += GetItem("svc", id, &absent.list) + ";";
        }
        out += "\n" + GetItem(nullptr, VEXA_SERVICECFG_INFO_CUSTOM, &absent.list) + "\n";
        // The override turns the container into a string: a wrong type.
        WriteServiceLayer(1, "svc", R"({"required_resource":"x"})");
        // Unlike a missing container, a container of the wrong type is an error (0x4000). Only the
        // "nobase" case below writes to syslog.
        out += GetItem("svc", VEXA_SERVICECFG_INFO_VOLUME, &absent.list) + "\n";
        out += GetItem("nobase", VEXA_SERVICECFG_INFO_CUSTOM, &absent.list);
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report,
              "0 [vol1,vol2]\n"
              "0 [vol2,vol1]\n"
              "0 [b]\n"
              "0 [job]\n"
              "0 [q]\n"
              "0 [];0 [];0 [];\n"
              "-1 0x0D00 servicecfg_config_info_get [];-1 0x0D00 servicecfg_config_info_get [];"
              "-1 0x0D00 servicecfg_config_info_get [];\n"
              "-1 0x0D00 servicecfg_config_info_get []\n"
              "-1 0x4000 servicecfg_config_info_get []\n"
              "-1 0x4000 servicecfg_config_info_get []");
    EXPECT_EQ(Messages(outcome.syslog),
              Lines{"ERR servicecfg_root_object_get:N service config for service [nobase] is not "
                    "exist"});
}

// Every item is written to its own layer and container and read back through the merged view.
TEST(ServiceCfgItems, EachItemRoundTripsThroughItsLayer) {
    REQUIRE_ROOT();
    // Each row gives the layer the set must write to and that layer file's exact content
    // afterwards. Custom goes to layer 2 and every other item to layer 1.
    const struct {
        int id;
        int layer;
        const char *file;  // the layer file after setting 'x', 'y', 'x'
    } rows[] = {
        {VEXA_SERVICECFG_INFO_VOLUME, 1, R"({"required_resource":{"volume":["x","y","x"]}})"},
        {VEXA_SERVICECFG_INFO_SHARE, 1, R"({"required_resource":{"share":["x","y","x"]}})"},
        {VEXA_SERVICECFG_INFO_CUSTOM, 2, R"({"custom":["x","y","x"]})"},
        {VEXA_SERVICECFG_INFO_UPSTART, 1, R"({"init_job_map":{"upstart":["x","y","x"]}})"},
        {VEXA_SERVICECFG_INFO_SYSV, 1, R"({"init_job_map":{"sysv":["x","y","x"]}})"},
        {VEXA_SERVICECFG_INFO_REQUIRED_SERVICE, 1, R"({"required_vexaservice":["x","y","x"]})"},
        {VEXA_SERVICECFG_INFO_CONFLICT_SERVICE, 1, R"({"conflict_vexaservice":["x","y","x"]})"},
        {VEXA_SERVICECFG_INFO_FIREWALL_SECTION, 1, R"({"firewall_section_map":["x","y","x"]})"},
        {VEXA_SERVICECFG_INFO_REQUEST_SERVICE, 1, R"({"request_service":["x","y","x"]})"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        const auto outcome = RunWithServiceDirs([&] {
            WriteServiceLayer(0, "svc", "{" + kRequired + "}");
            // The set stores the duplicate "x" as given; the read at the end returns [x,y], so
            // duplicates are dropped only when reading.
            std::string out = SetItem("svc", row.id, {"x", "y", "x"}) + " ";
            const std::string layerFile = ServiceLayerPath(row.layer, "svc");
            json_object *written = json_object_from_file(layerFile.c_str());
            out += written != nullptr
                       ? json_object_to_json_string_ext(written, JSON_C_TO_STRING_PLAIN)
                       : "none";
            json_object_put(written);
            // 3 - row.layer maps 1 to 2 and 2 to 1. Any file in the other writable layer adds
            // words that break the expected single space.
            out += Exists(ServiceLayerPath(3 - row.layer, "svc")) ? " other layer written " : " ";
            ListOwner list;
            return out + GetItem("svc", row.id, &list.list);
        });
        ASSERT_TRUE(outcome.ok) << outcome.report;
        EXPECT_EQ(outcome.report, std::string("0 ") + row.file + " 0 [x,y]");
    }
}

TEST(ServiceCfgItems, SetRewritesOnlyItsMember) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        WriteServiceLayer(0, "svc", "{" + kRequired + R"(,"custom":["base"]})");
        const std::string runtime = ServiceLayerPath(2, "svc");
        std::string out = SetItem("svc", VEXA_SERVICECFG_INFO_CUSTOM, {"a", "b"}) + "\n";
        // A new runtime file holds the member alone, in the pretty form.
        out += ReadFile(runtime) + "\n";
        // After this set, "keep" and "last" stay in their order and "custom" moves from between
        // them to the end. So the member is removed and appended again, not edited in place.
        WriteServiceLayer(2, "svc", R"({"keep":{"n":1},"custom":["old"],"last":true})");
        out += SetItem("svc", VEXA_SERVICECFG_INFO_CUSTOM, {"c"}) + " ";
        out += ReadFile(runtime) + "\n";
        // An empty list removes the member, and the base file's shows again.
        out += SetItem("svc", VEXA_SERVICECFG_INFO_CUSTOM, {}) + " ";
        out += ReadFile(runtime) + " ";
        ListOwner list;
        out += GetItem("svc", VEXA_SERVICECFG_INFO_CUSTOM, &list.list) + "\n";
        // A null list also returns 0. This call reads no error state.
        out += std::to_string(
                   VEXAServiceCfgConfigInfoSet("svc", VEXA_SERVICECFG_INFO_CUSTOM, nullptr)) +
               "\n";
        // A container of the wrong type is replaced by an object holding only the item.
        WriteServiceLayer(1, "svc", R"({"required_resource":"text","other":1})");
        // "other" survives, and the string container is replaced by an object holding only volume,
        // appended after it. No syslog line comes from this.
        out += SetItem("svc", VEXA_SERVICECFG_INFO_VOLUME, {"v"}) + " ";
        out += ReadFile(ServiceLayerPath(1, "svc")) + "\n";
        // A name without a base file still gets its layer file.
        out += SetItem("ghost", VEXA_SERVICECFG_INFO_CUSTOM, {"g"}) + " ";
        out += ReadFile(ServiceLayerPath(2, "ghost")) + "\n";
        out += SetItem(nullptr, VEXA_SERVICECFG_INFO_CUSTOM, {"g"}) + "\n";
        out += SetItem("svc", 3, {"g"});
        return out;
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report,
              "0\n"
              "{\n  \"custom\":[\n    \"a\",\n    \"b\"\n  ]\n}\n"
              "0 {\n  \"keep\":{\n    \"n\":1\n  },\n  \"last\":true,\n  \"custom\":[\n"
              "    \"c\"\n  ]\n}\n"
              "0 {\n  \"keep\":{\n    \"n\":1\n  },\n  \"last\":true\n} 0 [base]\n"
              "0\n"
              "0 {\n  \"other\":1,\n  \"required_resource\":{\n    \"volume\":[\n      \"v\"\n"
              "    ]\n  }\n}\n"
              "0 {\n  \"custom\":[\n    \"g\"\n  ]\n}\n"
              "-1 0x0D00 servicecfg_config_info_set\n"
              "-1 0x0D00 servicecfg_config_info_set");
    EXPECT_EQ(Messages(outcome.syslog), Lines{});
}

// A runtime layer that parses but is not an object makes the set fail. The set returns -1 but
// keeps the marker error, deletes the file and logs the two lines checked below. The unparsable
// file later logs nothing.
TEST(ServiceCfgItems, SetOnALayerThatIsNoObject) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        WriteServiceLayer(0, "svc", "{" + kRequired + "}");
        WriteServiceLayer(2, "svc", R"(["custom"])");
        VLIBCErrorSet(0x0100, "marker", 1);
        std::string out = SetItem("svc", VEXA_SERVICECFG_INFO_CUSTOM, {"a"});
        out += Exists(ServiceLayerPath(2, "svc")) ? " kept" : " deleted";
        // An unparsable layer reads as empty and the write replaces it.
        WriteServiceLayer(2, "svc", R"({"custom":[)");
        out += " " + SetItem("svc", VEXA_SERVICECFG_INFO_CUSTOM, {"a"}) + " ";
        return out + ReadFile(ServiceLayerPath(2, "svc"));
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report, "-1 0x0100 marker deleted 0 {\n  \"custom\":[\n    \"a\"\n  ]\n}");
    const std::string path = ServiceLayerPath(2, "svc");
    EXPECT_EQ(Messages(outcome.syslog),
              (Lines{"ERR servicecfg_root_object_get:N Incorrect object format on service [svc] "
                     "type [2] config, remove file [" +
                         path + "]",
                     "ERR servicecfg_config_info_set:N Failed to get json object for set service "
                     "config info"}));
}

TEST(ServiceCfgItems, StringValues) {
    REQUIRE_ROOT();
    const auto outcome = RunWithServiceDirs([] {
        WriteServiceLayer(0, "svc", "{" + kRequired + R"(,"s":"abcdef","n":3,"z":null})");
        std::string out;
        for (const char *key : {"s", "absent", "z", "n"}) {
            // The buffer is prefilled with '#' and has no terminator, so strnlen bounds the read.
            // "####" in the report means the call left the buffer untouched.
            char buf[4] = {'#', '#', '#', '#'};
            // Worked trace: "abcdef" in 4 bytes gives "abc" plus the terminator and rc 1. A
            // missing key and a null value give 0. The number 3 fails with 0x4000.
            const int rc = VEXAServiceCfgStringValueGet("svc", key, buf, sizeof(buf));
            out += std::to_string(rc) + (rc < 0 ? " " + ErrorState() : "") + " " +
                   std::string(buf, strnlen(buf, sizeof(buf))) + "\n";
        }
        char buf[8];
        // Sizes 0 and -1 are rejected with 0x0D00 before the service is read.
        for (const int size : {0, -1}) {
            const int rc = VEXAServiceCfgStringValueGet("svc", "s", buf, size);
            out += std::to_string(rc) + " " + ErrorState() + ";";
        }
        // An unknown service gives -1. This case checks no error state.
        const int rc = VEXAServiceCfgStringValueGet("none", "s", buf, sizeof(buf));
        return out + std::to_string(rc);
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report,
              "1 abc\n"
              "0 ####\n"
              "0 ####\n"
              "-1 0x4000 servicecfg_string_value_get ####\n"
              "-1 0x0D00 servicecfg_string_value_get;-1 0x0D00 servicecfg_string_value_get;-1");
}

TEST(ServiceCfgItems, PackageOnlyForExactlyYes) {
    REQUIRE_ROOT();
    const struct {
        const char *member;  // the "is_package" member as JSON text; null: absent
        const char *result;
    } cases[] = {
        {R"("yes")", "1"}, {R"("YES")", "0"}, {R"("yes ")", "0"},
        {R"("no")", "0"},  {R"("")", "0"},    {"1", "0 0x4000 servicecfg_string_value_get"},
        {nullptr, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member != nullptr ? c.member : "absent");
        const auto outcome = RunWithServiceDirs([&] {
            const std::string member =
                c.member != nullptr ? std::string(R"(,"is_package":)") + c.member : "";
            WriteServiceLayer(0, "svc", "{" + kRequired + member + "}");
            VLIBCErrorSet(0x0100, "marker", 1);
            const int rc = VEXAServiceIsPackage("svc");
            // The error state is appended only when it differs from the marker, so "0" alone means
            // the call did not touch it.
            return std::to_string(rc) +
                   (VLIBCErrorGet() != 0x0100 ? " " + ErrorState() : std::string());
        });
        ASSERT_TRUE(outcome.ok) << outcome.report;
        EXPECT_EQ(outcome.report, c.result);
    }
    const auto outcome = RunWithServiceDirs([] {
        // Only the runtime layer says so: the merged view decides.
        WriteServiceLayer(0, "svc", "{" + kRequired + R"(,"is_package":"no"})");
        WriteServiceLayer(2, "svc", R"({"is_package":"yes"})");
        // The report "10 ..." is the two results written back to back: 1 from the runtime layer's
        // "yes" over the base's "no", then 0 for the null name.
        std::string out = std::to_string(VEXAServiceIsPackage("svc"));
        out += std::to_string(VEXAServiceIsPackage(nullptr));
        return out + " " + ErrorState();
    });
    ASSERT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report, "10 0x0D00 service_is_package");
    EXPECT_EQ(Messages(outcome.syslog),
              Lines{"ERR service_is_package:N Invaild Argument (((void *)0) != szService)=[0]\n"});
}

}  // namespace
