// Update hooks (not built yet: placeholder).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

int HookRunTable(int) {
    syslog(LOG_ERR, "%s:%d update hooks is not available in this build", kSource, __LINE__);
    return -1;
}
