// Path of the file that holds one layer of a service's configuration.
#include <stdio.h>
#include <syslog.h>

#include "servicecfg_internal.h"

namespace {

constexpr char kSource[] = "servicecfg_config_path_get";

// The path format of a layer, or null for a layer that does not exist.
const char *LayerFormat(int layer) {
    switch (layer) {
        case VEXA_SERVICECFG_BASE:
            return "/usr/vexa/etc/vexaservice.d/%s.cfg";
        case VEXA_SERVICECFG_OVERRIDE:
            return "/usr/vexa/etc/vexaservice.override/%s.cfg";
        case VEXA_SERVICECFG_RUNTIME:
            return "/run/vexaservice/service/%s.cfg";
        default:
            return nullptr;
    }
}

}  // namespace

// Writes the path of the given layer's file for szServ into szPath. A path longer than cbPath is
// cut by snprintf, not refused. Example: the override layer and service "web" give
// "/usr/vexa/etc/vexaservice.override/web.cfg". Returns 0, or -1 with a bad-parameter error.
int VEXAServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath) {
    // Only the first failing check is logged, in the order service, buffer, size.
    const char *failed = nullptr;
    if (szServ == nullptr) {
        failed = "((void *)0) != szServ";
    } else if (szPath == nullptr) {
        failed = "((void *)0) != szPath";
    } else if (cbPath <= 0) {
        failed = "0 < cbPath";
    }
    if (failed != nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kSource, __LINE__, failed, 0);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    const char *format = LayerFormat(layer);
    // An unknown layer records the error without a log line.
    if (format == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    (void)snprintf(szPath, static_cast<size_t>(cbPath), format, szServ);
    return 0;
}

namespace vexa::servicecfg {

int LayerPathGet(int layer, const char *szServ, char *szPath, int cbPath) {
    if (VEXAServiceCfgConfigPathGet(layer, szServ, szPath, cbPath) != 0) {
        return -1;
    }
    // Measuring with a null buffer gives the full length the path needs, and a length equal to
    // cbPath leaves no room for the terminator. For "web" in the base layer the length is 35, so a
    // cbPath of 35 is refused and 36 is accepted. The layer is known here because the call above
    // already refused unknown layers.
    if (snprintf(nullptr, 0, LayerFormat(layer), szServ) >= cbPath) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace vexa::servicecfg
