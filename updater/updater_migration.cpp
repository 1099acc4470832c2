// System-migration backup and package moves (not built yet: placeholders).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

int UPDTMigrationBackup(void) {
    syslog(LOG_ERR, "%s:%d system-migration backup is not built yet", kSource, __LINE__);
    return 0;
}
void UPDTMovePackages(void) {
    syslog(LOG_ERR, "%s:%d package moves are not built yet", kSource, __LINE__);
}
