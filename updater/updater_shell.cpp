// Shell routines of the updater: run a command line, mount and unmount the installed root.
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>

#include <memory>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater";

// Exit status of a command run by system(): bits 8 to 15 of its wait status.
int ExitStatus(int status) {
    return (status >> 8) & 0xFF;
}

struct FSInfoDeleter {
    void operator()(FS_INFO *info) const { VEXAFSInfoFree(info); }
};

}  // namespace

int UPDTExecute(const char *cmd) {
    if (cmd == nullptr) {
        return -1;
    }
    const int status = system(cmd);
    if (status == -1) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", kSource, __LINE__,
               "UPDTExecute", __LINE__, cmd, -1);
        return -1;
    }
    // A command ended by a signal has no exit status; it failed all the same, and its wait status
    // is what the log line shows.
    const int ret = WIFSIGNALED(status) ? status : status / 256;
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", kSource, __LINE__,
               "UPDTExecute", __LINE__, cmd, ret);
        return -1;
    }
    return 0;
}

int UPDTMountRoot(const char *devPath) {
    char szCmd[1024];
    snprintf(szCmd, sizeof(szCmd), "/bin/mkdir -p %s > /dev/null 2>&1", UPDT_ROOT_MOUNT_POINT);
    int ret = ExitStatus(system(szCmd));
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d fail to make directory :%s", kSource, __LINE__,
               UPDT_ROOT_MOUNT_POINT);
        return ret;
    }
    FS_INFO *raw = nullptr;
    const int found = VEXAFSInfoGet(UPDT_ROOT_MOUNT_POINT, &raw);
    const std::unique_ptr<FS_INFO, FSInfoDeleter> info(raw);
    if (found > 0 && info && strcmp(info->szDevice, devPath) == 0) {
        syslog(LOG_ERR, "%s:%d already mounted. dev=%s, path=%s", kSource, __LINE__, devPath,
               UPDT_ROOT_MOUNT_POINT);
        return 0;
    }
    // The device path comes from the caller: quoted, it stays one word of the command line.
    snprintf(szCmd, sizeof(szCmd), "/bin/mount %s %s", vlibc::ShellQuote(devPath).c_str(),
             UPDT_ROOT_MOUNT_POINT);
    ret = ExitStatus(system(szCmd));
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d mount root partition failed. devPath=%s, path=%s", kSource, __LINE__,
               devPath, UPDT_ROOT_MOUNT_POINT);
    }
    return ret;
}

int UPDTUmount(const char *path) {
    char szCmd[1024];
    // The path comes from the caller: quoted, it stays one word of the command line.
    snprintf(szCmd, sizeof(szCmd), netInstall ? "/bin/umount -f %s" : "/bin/umount -R %s",
             vlibc::ShellQuote(path).c_str());
    return ExitStatus(system(szCmd));
}
