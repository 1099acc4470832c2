// Creating an empty marker file unless a regular file is already there.
#include <syslog.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "file_touch";
}

int VLIBCFileTouch(const char *path) {
    if (path == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", kSource, __LINE__);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // An existing file keeps its content and times.
    if (VLIBCFileExist(path) == 1) {
        return 0;
    }
    vlibc::File fp(fopen(path, "w"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", kSource, __LINE__, path);
        return -1;
    }
    return 0;
}
