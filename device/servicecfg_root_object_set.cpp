// Atomic write of a service configuration layer: temporary file, rename, mode 0644.
#include <errno.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "servicecfg_internal.h"

namespace {
constexpr char kSource[] = "servicecfg_root_object_set";

const char *OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}
}  // namespace

// Writes pObj as pretty JSON to a temporary file beside szPath, then renames it over szPath, so
// readers see either the old file or the whole new one. The file ends with mode 0644. Returns 0 or
// -1.
int VEXAServiceCfgRootObjectWrite(const char *szPath, json_object *pObj) {
    if (szPath == nullptr || pObj == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kSource, __LINE__,
               szPath == nullptr ? "((void *)0) != szPath" : "NULL != pObj", 0);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // dirname may change its argument, so it works on a copy and szPath stays whole for the later
    // steps.
    std::string copy(szPath);
    const char *dir = dirname(copy.data());
    if (dir == nullptr || *dir == '\0') {
        syslog(LOG_ERR, "%s:%d faild to get dir path [%s]", kSource, __LINE__, szPath);
        return -1;
    }
    // Missing parent directories are created; a failure whose errno is EEXIST still counts as
    // success.
    if (VEXAFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d VEXAFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", kSource, __LINE__,
               dir, VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
        return -1;
    }
    char temp[vexa::servicecfg::kPathBuffer];
    (void)snprintf(temp, sizeof(temp), "%s.XXXXXX", szPath);
    // mkstemp replaces the six X characters with a unique suffix and creates that file, so no
    // existing file is taken over as the temporary one.
    const int fd = mkstemp(temp);
    if (fd < 0) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }
    // The object is written to the temporary file by name; the descriptor only made it.
    (void)close(fd);
    // A failed write or rename removes the temporary file, so nothing but the old file remains.
    if (json_object_to_file_ext(temp, pObj, JSON_C_TO_STRING_PRETTY) != 0) {
        VLIBCErrorSet(VLIBC_ERR_WRITE_FAILED, kSource, __LINE__);
        (void)unlink(temp);
        return -1;
    }
    // The temporary file sits in the same directory as the target, so the rename replaces the
    // target in one step.
    if (rename(temp, szPath) != 0) {
        VLIBCErrorSet(VLIBC_ERR_RENAME_FAILED, kSource, __LINE__);
        (void)unlink(temp);
        return -1;
    }
    // A chmod failure returns -1 although the new contents are already in place.
    if (chmod(szPath, 0644) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to chmod [%s]. errno=%m", kSource, __LINE__, szPath);
        return -1;
    }
    return 0;
}

// Forms the layer's path, refusing one that would be cut, and writes pObj there. pObj stays the
// caller's, since nothing here releases it.
int VEXAServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int layer) {
    if (szServ == nullptr || pObj == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    char path[vexa::servicecfg::kPathBuffer];
    // LayerPathGet has already recorded the error, so this returns without setting another.
    if (vexa::servicecfg::LayerPathGet(layer, szServ, path, sizeof(path)) != 0) {
        return -1;
    }
    return VEXAServiceCfgRootObjectWrite(path, pObj);
}
