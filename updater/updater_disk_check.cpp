// Disk check (-d) of the network-install environment: may the update replace the disk's system?
#include <string.h>
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
constexpr int kErrMountRoot = 5;

// Version rules against the system mounted at "/tmpRoot"; 0 when it has no readable system.
int CheckMountedSystem(const char *szPath) {
    SysVersionInfo sysInfo;
    memset(&sysInfo, 0, sizeof(sysInfo));
    int err = 0;
    if (UPDTGetSysInfo(UPDT_ROOT_MOUNT_POINT, &sysInfo, &err) != 0) {
        return 0;  // a disk without a readable system accepts any update
    }
    PatchVersionInfo patchInfo;
    memset(&patchInfo, 0, sizeof(patchInfo));
    err = 7;
    if (UPDTGetPatchInfo(szPath, &patchInfo, &err) != 0) {
        return err;
    }
    err = 13;
    if (UPDTCheckVersion(&sysInfo, &patchInfo, netInstall, 1, &err) != 0) {
        return err;
    }
    return 0;
}

}  // namespace

int UPDTDiskCheck(const char *szPath) {
    char szDevice[32];
    (void)VEXADiskSysDevicePathGet(szDevice, sizeof(szDevice));
    if (UPDTMountRoot(szDevice) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", kSource, __LINE__,
               UPDT_ROOT_MOUNT_POINT);
        (void)UPDTUmount(UPDT_ROOT_MOUNT_POINT);
        return kErrMountRoot;
    }
    const int result = CheckMountedSystem(szPath);
    (void)UPDTUmount(UPDT_ROOT_MOUNT_POINT);
    return result;
}
