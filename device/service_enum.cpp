// Names of the services whose base file is valid.
#include <stdio.h>
#include <string.h>

#include "servicecfg_internal.h"

namespace {
constexpr char kSource[] = "service_enum";
}  // namespace

int VEXAServiceEnum(VLIBCStrList **plist) {
    if (plist == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    vlibc::StrListOwner paths(VLIBCListAlloc(1024));
    if (paths.list == nullptr || VEXAServiceCfgEnum(&paths.list) != 0) {
        return -1;
    }
    for (int i = 0; i < paths.list->count; ++i) {
        const char *path = VLIBCListGet(paths.list, i);
        if (path == nullptr) {
            continue;
        }
        const char *slash = strrchr(path, '/');
        char name[255];
        (void)snprintf(name, sizeof(name), "%s", slash != nullptr ? slash + 1 : path);
        // Every listed path ends in ".cfg"; the name is what comes before it.
        const size_t len = strlen(name);
        name[len >= 4 ? len - 4 : 0] = '\0';
        (void)VLIBCListInsert(plist, name);
    }
    return 0;
}
