// Path of the file that holds one layer of a service's configuration.
#include <stdio.h>
#include <syslog.h>

#include "vexa.h"

namespace {
constexpr char kSource[] = "servicecfg_config_path_get";
}  // namespace

int VEXAServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath) {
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
    const char *format = nullptr;
    switch (layer) {
        case VEXA_SERVICECFG_BASE:
            format = "/usr/vexa/etc/vexaservice.d/%s.cfg";
            break;
        case VEXA_SERVICECFG_OVERRIDE:
            format = "/usr/vexa/etc/vexaservice.override/%s.cfg";
            break;
        case VEXA_SERVICECFG_RUNTIME:
            format = "/run/vexaservice/service/%s.cfg";
            break;
        default:
            VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
            return -1;
    }
    (void)snprintf(szPath, static_cast<size_t>(cbPath), format, szServ);
    return 0;
}
