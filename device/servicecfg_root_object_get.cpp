// Loading one layer of a service's configuration, and the merged view of all three.
#include <syslog.h>
#include <unistd.h>

#include "servicecfg_internal.h"

namespace {
constexpr char kSource[] = "servicecfg_root_object_get";
}  // namespace

using vexa::servicecfg::Json;

json_object *VEXAServiceCfgRootObjectGetByType(const char *szServ, int layer) {
    if (szServ == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kSource, __LINE__,
               "((void *)0) != szServ", 0);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    char path[vexa::servicecfg::kPathBuffer];
    if (vexa::servicecfg::LayerPathGet(layer, szServ, path, sizeof(path)) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get config for service [%s]", kSource, __LINE__, szServ);
        return nullptr;
    }
    const bool exists = VLIBCFileExist(path) == 1;
    if (layer == VEXA_SERVICECFG_BASE && !exists) {
        syslog(LOG_ERR, "%s:%d service config for service [%s] is not exist", kSource, __LINE__,
               szServ);
        return nullptr;
    }
    Json root(exists ? json_object_from_file(path) : nullptr);
    // A missing or unparsable layer reads as empty; a base file that does not parse fails in
    // validation below.
    if (!root) {
        root.reset(json_object_new_object());
        if (!root) {
            syslog(LOG_ERR, "%s:%d Failed to create json object for service [%s]", kSource,
                   __LINE__, szServ);
            return nullptr;
        }
    }
    const bool isObject = json_object_is_type(root.get(), json_type_object);
    if (layer == VEXA_SERVICECFG_BASE) {
        if (!isObject) {
            syslog(LOG_ERR, "%s:%d Incorrect object format on service [%s]", kSource, __LINE__,
                   szServ);
            return nullptr;
        }
        if (VEXAServiceCfgValidate(path) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to validate service file [%s]", kSource, __LINE__, path);
            return nullptr;
        }
        return root.release();
    }
    if (!isObject) {
        // Not a layer at all: drop it, so that the next write of the layer starts afresh.
        syslog(LOG_ERR,
               "%s:%d Incorrect object format on service [%s] type [%d] config, remove "
               "file [%s]",
               kSource, __LINE__, szServ, layer, path);
        (void)unlink(path);
        return nullptr;
    }
    return root.release();
}

json_object *VEXAServiceCfgRootObjectGet(const char *szServ) {
    if (szServ == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kSource, __LINE__,
               "((void *)0) != szServ", 0);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    Json merged(VEXAServiceCfgRootObjectGetByType(szServ, VEXA_SERVICECFG_BASE));
    if (!merged) {
        return nullptr;
    }
    for (const int layer : {VEXA_SERVICECFG_OVERRIDE, VEXA_SERVICECFG_RUNTIME}) {
        // A layer whose file cannot be named whole fails the view: left out, it would read as
        // absent while a file of it may exist.
        char path[vexa::servicecfg::kPathBuffer];
        if (vexa::servicecfg::LayerPathGet(layer, szServ, path, sizeof(path)) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get config for service [%s]", kSource, __LINE__, szServ);
            return nullptr;
        }
        const Json over(VEXAServiceCfgRootObjectGetByType(szServ, layer));
        if (over) {
            VEXAServiceCfgObjectMerge(over.get(), merged.get());
        }
    }
    return merged.release();
}
