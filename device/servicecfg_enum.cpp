// Listing the valid base files of the services; invalid ones are moved aside.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "servicecfg_internal.h"

namespace {

constexpr char kSource[] = "servicecfg_enum";
// Size of the buffers that hold a base file's path and its place in the error directory.
constexpr size_t kNameBuffer = 255;

bool EndsWithCfg(const char *name) {
    const size_t len = strlen(name);
    return len >= 4 && strcmp(name + len - 4, ".cfg") == 0;
}

// Forms "<dir>/<name>" in path; false, logged, when it does not fit whole: a cut path names
// another file, which must be neither listed nor moved in place of this one.
bool FormPath(char (&path)[kNameBuffer], const char *dir, const char *name) {
    const int len = snprintf(path, sizeof(path), "%s/%s", dir, name);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(path)) {
        syslog(LOG_ERR, "%s:%d Path [%s/%s] is too long, file skipped", kSource, __LINE__, dir,
               name);
        return false;
    }
    return true;
}

// Moves an invalid base file into the error directory, so that it leaves the service list. A name
// too long for its place there stays where it is: a cut place could be another file's.
void MoveAside(const char *from, const char *name) {
    using vexa::servicecfg::kErrorDir;
    char to[kNameBuffer];
    if (!FormPath(to, kErrorDir, name)) {
        return;
    }
    if (mkdir(kErrorDir, 0755) != 0) {
        // An existing error directory is reported too; the move is tried anyway.
        syslog(LOG_ERR, "%s:%d Failed to mkdir [%s] errno=%d/%m", kSource, __LINE__, kErrorDir,
               errno);
    }
    if (rename(from, to) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to move file [%s] to [%s] errno=%d/%m", kSource, __LINE__,
               from, to, errno);
    }
}

}  // namespace

int VEXAServiceCfgEnum(VLIBCStrList **plist) {
    if (plist == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    vlibc::StrListOwner names(VLIBCListAlloc(1024));
    if (names.list == nullptr || VLIBCFileEnumDir(vexa::servicecfg::kBaseDir, nullptr, &names.list,
                                                  VLIBC_FILE_ENUM_REG) < 0) {
        return -1;
    }
    for (int i = 0; i < names.list->count; ++i) {
        const char *name = VLIBCListGet(names.list, i);
        if (name == nullptr || !EndsWithCfg(name)) {
            continue;
        }
        char path[kNameBuffer];
        if (!FormPath(path, vexa::servicecfg::kBaseDir, name)) {
            continue;
        }
        if (VEXAServiceCfgValidate(path) == 0) {
            (void)VLIBCListInsert(plist, path);
        } else {
            MoveAside(path, name);
        }
    }
    return 0;
}
