// Reset of the services' upgrade reasons (not built yet: placeholder).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

void UPDTResetServiceUpgradeReasons(void) {
    syslog(LOG_ERR, "%s:%d reset of the upgrade reasons is not built yet", kSource, __LINE__);
}
