// Boot files of eMMC models and the recover-patch check (not built yet: placeholders).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

int VEXABootInitPatch(PatchPartInfo *, int) {
    return 0;
}
int VEXABootBackupPatch(PatchPartInfo *, int) {
    return 0;
}
int VEXABootInstallPatch(PatchPartInfo *, int, int) {
    return 0;
}
int VEXABootVerifyPatch(const char *) {
    return 0;
}
int VEXABootRestorePatch(PatchPartInfo *, int) {
    return 0;
}
void UPDTBootMount(void) {}

int UPDTBootFilesPatch(int) {
    syslog(LOG_ERR, "%s:%d eMMC boot files are not written by this build", kSource, __LINE__);
    return 0;
}

int UPDTRecoverPatchCheck(const char *) {
    syslog(LOG_ERR, "%s:%d recover-patch check is not available in this build", kSource, __LINE__);
    return -1;
}
