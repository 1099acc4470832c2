// The full update's road (not built yet: the entry refuses it).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

int UPDTFullUpdate(const UPDTRunOptions *, const char *) {
    syslog(LOG_ERR, "%s:%d full update is not available in this build", kSource, __LINE__);
    return -1;
}
