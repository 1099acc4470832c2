// Validation of a service's base file against the table of its known members.
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "servicecfg_internal.h"

namespace {

constexpr char kSource[] = "servicecfg_validate";

// Name printed for the top-level value when it is not an object: it has no key of its own.
constexpr char kTopLevelName[] = "root";

// One check of the table: key must be a member of its container, have the given type, and, when it
// is an array, hold at least one element.
struct ValidationRow {
    const char *key;        // null ends the table
    const char *container;  // member of the top level holding key; null: the top level itself
    json_type type;
    // Covers the container as well as the key: when true, an absent container passes the row
    // without looking for key.
    bool mayBeMissing;
};

// Tested in this order; the first failing row decides the message.
constexpr ValidationRow ServiceCfgValidationTable[] = {
    {"service_name", nullptr, json_type_string, true},
    {"ip_sensitive", nullptr, json_type_string, true},
    {"mtu_sensitive", nullptr, json_type_string, true},
    {"link_sensitive", nullptr, json_type_string, true},
    {"hostname_sensitive", nullptr, json_type_string, true},
    {"user_controllable", nullptr, json_type_string, true},
    {"support_one_click_enable", nullptr, json_type_string, true},
    {"auto_start", nullptr, json_type_string, false},
    {"volume", "required_resource", json_type_array, true},
    {"share", "required_resource", json_type_array, true},
    {"custom", "required_resource", json_type_array, true},
    {"init_job_map", nullptr, json_type_object, false},
    {"upstart", "init_job_map", json_type_array, false},
    {"sysv", "init_job_map", json_type_array, true},
    {"required_vexaservice", nullptr, json_type_array, true},
    {"conflict_vexaservice", nullptr, json_type_array, true},
    {"firewall_section_map", nullptr, json_type_array, true},
    {"status_hook", nullptr, json_type_string, true},
    {"start_hook", nullptr, json_type_string, true},
    {"stop_hook", nullptr, json_type_string, true},
    {"restart_hook", nullptr, json_type_string, true},
    {"reload_hook", nullptr, json_type_string, true},
    {"display_name", nullptr, json_type_string, true},
    {"skip_bootup_check", nullptr, json_type_string, true},
    {"request_service", nullptr, json_type_array, true},
    {"set_start_on_bootup", nullptr, json_type_string, true},
    {"set_stop_on_bootup", nullptr, json_type_string, true},
    {nullptr, nullptr, json_type_null, true},
};

// Whether root passes one row; a failing row is logged.
bool RowPasses(json_object *root, const ValidationRow &row) {
    using vexa::servicecfg::Member;
    // Example: for {"sysv", "init_job_map"} the container is the root's init_job_map member; for
    // {"auto_start", nullptr} it is the root itself, so a root that is not an object fails the
    // first row.
    json_object *container = row.container == nullptr ? root : Member(root, row.container);
    const char *containerName = row.container == nullptr ? kTopLevelName : row.container;
    if (container == nullptr) {
        if (row.mayBeMissing) {
            return true;
        }
        syslog(LOG_ERR, "%s:%d required object [%s] is not exist", kSource, __LINE__,
               containerName);
        return false;
    }
    // A container that is present but not an object fails even on an optional row; the top level
    // is reported as root.
    if (!json_object_is_type(container, json_type_object)) {
        syslog(LOG_ERR, "%s:%d [%s] is not a json type object", kSource, __LINE__, containerName);
        return false;
    }
    json_object *member = Member(container, row.key);
    if (member == nullptr) {
        if (row.mayBeMissing) {
            return true;
        }
        syslog(LOG_ERR, "%s:%d required key [%s] not exist", kSource, __LINE__, row.key);
        return false;
    }
    // A key of the wrong type is reported as such, not as missing: auto_start given as a boolean
    // fails here.
    if (!json_object_is_type(member, row.type)) {
        syslog(LOG_ERR, "%s:%d [%s] json type is not correct", kSource, __LINE__, row.key);
        return false;
    }
    // An optional array, when present, must hold something too.
    if (row.type == json_type_array && json_object_array_length(member) == 0) {
        syslog(LOG_ERR, "%s:%d [%s] json array is empty", kSource, __LINE__, row.key);
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 when every row passes, and -1 otherwise with the library error set. Readability is
// checked before parsing, so a missing file is told apart from one that is not JSON.
int VEXAServiceCfgValidate(const char *path) {
    if (path == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters.", kSource, __LINE__);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // ENOENT becomes a file-not-exist error; any other access failure, such as EACCES, becomes a
    // system error.
    if (access(path, R_OK) != 0) {
        VLIBCErrorSet(errno == ENOENT ? VLIBC_ERR_FILE_NOT_EXIST : VLIBC_ERR_SYSTEM, kSource,
                      __LINE__);
        return -1;
    }
    // A file that does not parse leaves root empty, and that is reported as bad JSON.
    const vexa::servicecfg::Json root(json_object_from_file(path));
    if (!root) {
        syslog(LOG_ERR, "%s:%d [%s] is not a json format file.", kSource, __LINE__, path);
        VLIBCErrorSet(VLIBC_ERR_BAD_JSON, kSource, __LINE__);
        return -1;
    }
    // Stops at the first failing row, whose reason RowPasses has already logged. The closing row
    // with a null key is never tested.
    for (const ValidationRow *row = ServiceCfgValidationTable; row->key != nullptr; ++row) {
        if (!RowPasses(root.get(), *row)) {
            syslog(LOG_ERR, "%s:%d [%s] CheckFromat failed", kSource, __LINE__, path);
            VLIBCErrorSet(VLIBC_ERR_BAD_JSON, kSource, __LINE__);
            return -1;
        }
    }
    return 0;
}
