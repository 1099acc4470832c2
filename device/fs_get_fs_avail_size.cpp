// Free space of the file system that holds a path.
#include <sys/vfs.h>
#include <syslog.h>

#include "vexa.h"

namespace {
constexpr char kSource[] = "fs_get_fs_avail_size";
}

uint64_t VEXAFSGetFSAvailSize(const char *path) {
    if (path == nullptr) {
        syslog(LOG_ERR, "%s(%d)bad parameter", kSource, __LINE__);
        return 0;
    }
    struct statfs st;
    if (statfs(path, &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
}
