// Whether the model has two heads, kept per process and across processes by marker files.
#include <syslog.h>
#include <unistd.h>

#include "conf_internal.h"
#include "vlibc.h"

namespace {
constexpr char kSource[] = "conf_support_dual_head";
constexpr char kDualHeadMarker[] = "/tmp/.dualhead";
constexpr char kNotDualHeadMarker[] = "/tmp/.not.dualhead";
int gDualHead = -1;  // not yet known
}  // namespace

int VLIBCConfSupportDualHead(void) {
    if (gDualHead != -1) {
        return gDualHead;
    }
    int answer;
    if (access(kDualHeadMarker, F_OK) == 0) {
        answer = 1;
    } else if (access(kNotDualHeadMarker, F_OK) == 0) {
        answer = 0;
    } else {
        // The first process of a boot asks the configuration and leaves its answer for the rest.
        answer =
            VLIBCFileCheckKeyValue(vlibc::internal::kModelConfPath, "support_dual_head", "yes", 0);
        const char *marker = answer == 1 ? kDualHeadMarker : kNotDualHeadMarker;
        if (VLIBCFileTouch(marker) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to touch '%s'", kSource, __LINE__, marker);
        }
    }
    gDualHead = answer;
    return answer;
}
