// Pre-check for the user interface (not built yet: placeholder).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

int UPDTPreCheck(void) {
    syslog(LOG_ERR, "%s:%d pre-check is not available in this build", kSource, __LINE__);
    return -1;
}
