// Creation of every missing directory of a path, with a chosen mode and owner (mkdir -p).
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "vexa.h"

namespace {

constexpr char kSource[] = "fs_mkdir_p";

// Sets the process umask to 0 for the life of the guard when an explicit mode is asked for,
// so that created directories get exactly that mode; the old umask comes back on every path.
class UmaskGuard {
  public:
    explicit UmaskGuard(bool active) : active_(active) {
        if (active_) {
            old_ = umask(0);
        }
    }
    ~UmaskGuard() {
        if (active_) {
            (void)umask(old_);
        }
    }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

  private:
    bool active_;
    mode_t old_ = 0;
};

bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int VEXAFSMkdirP(const char *szPath, const char **failPos, int replaceNonDir, int uid, int gid,
                 int mode) {
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kSource, __LINE__,
               "((void *)0) != szPath", 0);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    if (*szPath == '\0') {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kSource, __LINE__, "0 != *szPath", 0);
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // Each prefix is cut out of the copy in place by putting a NUL where it ends.
    vlibc::MallocPtr<char> copy(strdup(szPath));
    if (!copy) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return -1;
    }
    char *path = copy.get();

    const UmaskGuard umaskGuard(mode != -1);
    const mode_t dirMode = mode == -1 ? 0777 : static_cast<mode_t>(mode);
    const bool chownNew = uid != -1 || gid != -1;
    const uid_t owner = uid != -1 ? static_cast<uid_t>(uid) : geteuid();
    const gid_t group = gid != -1 ? static_cast<gid_t>(gid) : getegid();

    // A leading '/' never ends a prefix of its own; "/" alone is the root as one prefix.
    size_t start = path[0] == '/' ? 1 : 0;
    for (;;) {
        size_t end = start;
        while (path[end] != '\0' && path[end] != '/') {
            ++end;
        }
        const bool last = path[end] == '\0' || path[end + 1] == '\0';
        const char saved = path[end];
        path[end] = '\0';

        uint32_t code = 0;
        int err = 0;
        struct stat st;
        bool create = stat(path, &st) != 0;
        if (!create && !S_ISDIR(st.st_mode)) {
            if (replaceNonDir != 0) {
                (void)unlink(path);
                create = true;
            } else if (last) {
                code = VLIBC_ERR_EXISTS_NOT_DIR;
                err = EEXIST;
            } else {
                code = VLIBC_ERR_COMPONENT_NOT_DIR;
                err = ENOTDIR;
            }
        }
        if (create) {
            if (mkdir(path, dirMode) == 0) {
                if (chownNew) {
                    (void)chown(path, owner, group);
                }
            } else {
                err = errno;
                // Another process may have created it between the stat and the mkdir.
                if (err != EEXIST || !IsDirectory(path)) {
                    code = VLIBC_ERR_MKDIR_FAILED;
                }
            }
        }
        path[end] = saved;

        if (code != 0) {
            VLIBCErrorSet(code, kSource, __LINE__);
            if (failPos != nullptr) {
                *failPos = szPath + end;
            }
            errno = err;
            return -1;
        }
        if (last) {
            if (failPos != nullptr) {
                *failPos = szPath + end;
            }
            return 0;
        }
        start = end + 1;
    }
}
