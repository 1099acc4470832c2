// Whether a service is an add-on package.
#include <string.h>
#include <syslog.h>

#include "vexa.h"

namespace {
constexpr char kSource[] = "service_is_package";
}  // namespace

// Returns 1 only when the is_package value reads back (a result of 1) as exactly "yes". A missing
// value, any other value or a null name gives 0; a null name also records a bad-parameter error.
int VEXAServiceIsPackage(const char *szService) {
    if (szService == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kSource, __LINE__,
               "((void *)0) != szService", 0);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return 0;
    }
    char value[32] = {};
    return VEXAServiceCfgStringValueGet(szService, "is_package", value, sizeof(value)) == 1 &&
                   strcmp(value, "yes") == 0
               ? 1
               : 0;
}
