// Test whether a key of the model configuration is set to yes.
#include <strings.h>

#include "conf_internal.h"
#include "vlibc.h"

int VLIBCConfKeyIsYes(const char *key) {
    if (key == nullptr) {
        return 0;
    }
    // Five bytes: a value of five characters or more does not fit and counts as no.
    char value[5] = {};
    if (VLIBCFileGetKeyValue(vlibc::internal::kModelConfPath, key, value, sizeof(value), 0) < 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
