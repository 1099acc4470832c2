// Entries of the modes that this build does not offer yet: each says so and refuses the run.
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";

int NotAvailable(const char *mode) {
    syslog(LOG_ERR, "%s:%d %s is not available in this build", kSource, __LINE__, mode);
    return -1;
}
}  // namespace

int UPDTRecoverPatchCheck(const char *) {
    return NotAvailable("recover-patch check");
}

int UPDTPreCheck(void) {
    return NotAvailable("pre-check");
}

int HookRunTable(int) {
    return NotAvailable("update hooks");
}

int UPDTFullUpdate(const UPDTRunOptions *, const char *) {
    return NotAvailable("full update");
}
