// System archive staging (not built yet: placeholders).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

int UPDTStageSystemArchive(const PatchVersionInfo *, int) {
    syslog(LOG_ERR, "%s:%d system archive staging is not built yet", kSource, __LINE__);
    return 0;
}
void UPDTRemoveStagedFiles(void) {}
