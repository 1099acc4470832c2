// Failure tail's reset of the services' upgrade reasons: "vxm-upgrade" leaves the add-on packages.
#include <syslog.h>

#include "updater.h"
#include "vexa.h"

namespace {

constexpr char kSource[] = "updater";
// Custom item that marks a package service as waiting for an upgrade.
constexpr char kUpgradeReason[] = "vxm-upgrade";

// Keeps the log's %s fields from receiving a null pointer.
const char *OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

}  // namespace

// Removes the upgrade item from the custom configuration of every package service and writes the
// list back. A failure on one service is logged and the next is tried; only a failed allocation or
// enumeration ends the run early.
void UPDTResetServiceUpgradeReasons(void) {
    vlibc::StrListOwner services(VLIBCListAlloc(1024));
    vlibc::StrListOwner custom(VLIBCListAlloc(1024));
    if (services.list == nullptr || custom.list == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list [0x%04X %s:%d]", kSource, __LINE__,
               VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
        return;
    }
    if (VEXAServiceEnum(&services.list) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum service [0x%04X %s:%d]", kSource, __LINE__,
               VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
        return;
    }
    for (int i = 0; i < services.list->count; ++i) {
        const char *name = VLIBCListGet(services.list, i);
        if (name == nullptr || VEXAServiceIsPackage(name) == 0) {
            continue;
        }
        // Cleared before each read so that items of the previous service are not written into this
        // one.
        VLIBCListReset(custom.list);
        if (VEXAServiceCfgConfigInfoGet(name, VEXA_SERVICECFG_INFO_CUSTOM, &custom.list) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get info of %s [0x%04X %s:%d]", kSource, __LINE__,
                   name, VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
            continue;
        }
        // Only the first match is removed.
        const int index = VLIBCListFind(custom.list, kUpgradeReason);
        if (index < 0) {
            continue;
        }
        // The || stops at a failed removal, so the list is never written back unchanged.
        if (VLIBCListRemove(custom.list, index) == nullptr ||
            VEXAServiceCfgConfigInfoSet(name, VEXA_SERVICECFG_INFO_CUSTOM, custom.list) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to reset %s [0x%04X %s:%d]", kSource, __LINE__, name,
                   VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
        }
    }
}
