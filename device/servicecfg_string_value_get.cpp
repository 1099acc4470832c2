// Reading a top-level string member of a service's merged configuration.
#include <stdio.h>

#include "servicecfg_internal.h"

namespace {
constexpr char kSource[] = "servicecfg_string_value_get";
}  // namespace

// Returns 1 with the string copied, cut to cbBuf-1 bytes and terminated. Returns 0 when the key is
// absent, leaving szBuf untouched, and -1 on bad input or when the member is not a string.
int VEXAServiceCfgStringValueGet(const char *szServ, const char *key, char *szBuf, int cbBuf) {
    if (szServ == nullptr || key == nullptr || szBuf == nullptr || cbBuf <= 0) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // An empty Json (no merged object) gives -1 without setting an error here.
    const vexa::servicecfg::Json merged(VEXAServiceCfgRootObjectGet(szServ));
    if (!merged) {
        return -1;
    }
    json_object *value = vexa::servicecfg::Member(merged.get(), key);
    if (value == nullptr) {
        return 0;
    }
    // A present member of another type is an error, not a miss: a number stored under key gives
    // -1, not 0.
    if (!json_object_is_type(value, json_type_string)) {
        VLIBCErrorSet(VLIBC_ERR_BAD_JSON, kSource, __LINE__);
        return -1;
    }
    (void)snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", json_object_get_string(value));
    return 1;
}
