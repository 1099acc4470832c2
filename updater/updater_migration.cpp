// System-migration backup of the update's image files into the installed root, and the moves of
// the package bundles onto the volume.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater";

constexpr char kBackupDir[] = "/.vexa/patch";
constexpr char kListName[] = "checksum.vexa";
constexpr int kImageSlots = 32;
constexpr int kImageSlotBytes = 64;
constexpr size_t kCommandBytes = 4096;

// Exit status of a command run by system(): bits 8 to 15 of its wait status.
int ExitStatus(int status) {
    return (status >> 8) & 0xFF;
}

// Logs, for the operator only, when the listed files will not fit into what "/tmpRoot" has free;
// the backup is tried whatever this finds.
void EstimateRoom(const struct statfs64 &st, char names[][kImageSlotBytes], int count) {
    int64_t room = static_cast<int64_t>(st.f_bsize) * static_cast<int64_t>(st.f_bavail);
    for (int i = 0; i < count; ++i) {
        struct stat64 file;
        if (stat64(names[i], &file) != 0) {
            syslog(LOG_ERR, "%s:%d can't stat file %s", kSource, __LINE__, names[i]);
            return;
        }
        room -= static_cast<int64_t>(file.st_blocks) * 512;
    }
    if (room < 0) {
        syslog(LOG_ERR, "%s:%d not enough space.", kSource, __LINE__);
    }
}

// Copies each listed image file into szDest and gathers its lines of the update's checksum list
// into the recover list, then places that list beside the copies. 0, or -1 (logged).
int CopyImages(char names[][kImageSlotBytes], int count, const char *szDest,
               const char *szRecover) {
    for (int i = 0; i < count; ++i) {
        // The names come from the update: "--" keeps one such as "--version" or "-n" an operand.
        if (VLIBCProcExecl("/bin/cp", 0xAB, "-f", "--", names[i], szDest, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d fail to backup image files. file(%s), to path(%s)", kSource,
                   __LINE__, names[i], szDest);
            return -1;
        }
        // The name stays a pattern (case-insensitive, anywhere in a line); quoting keeps names
        // with blanks or shell characters in one word, and "-e" keeps one that begins with "-"
        // the pattern rather than an option.
        const std::string cmd =
            "/bin/grep -i -e " + vlibc::ShellQuote(names[i]) + " " + kListName + " >> " + szRecover;
        const int status = ExitStatus(system(cmd.c_str()));
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d failed to get checksum, file(%s), Error[%d]", kSource, __LINE__,
                   names[i], status);
            return -1;
        }
    }
    char szList[1024];
    snprintf(szList, sizeof(szList), "%s/%s", szDest, kListName);
    if (VLIBCProcExecl("/bin/cp", 0xAB, "-af", szRecover, szList, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d failed to update recover patch checksum", kSource, __LINE__);
        return -1;
    }
    return 0;
}

// The backup with "/tmpRoot" mounted (or its mount tried); the caller unmounts. 0 or -1.
int BackupImages() {
    char szDest[1024] = {0};
    char szDevice[32] = {0};
    char names[kImageSlots][kImageSlotBytes];
    int count = 0;
    if (VEXASystemPatchFileGet(".", names, sizeof(names), &count) < 0) {
        syslog(LOG_ERR, "%s:%d fail to get system patch file names", kSource, __LINE__);
        return -1;
    }
    (void)VEXADiskSysDevicePathGet(szDevice, sizeof(szDevice));
    if (UPDTMountRoot(szDevice) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", kSource, __LINE__,
               UPDT_ROOT_MOUNT_POINT);
        return -1;
    }
    snprintf(szDest, sizeof(szDest), "%s%s", UPDT_ROOT_MOUNT_POINT, kBackupDir);
    struct statfs64 st;
    if (statfs64(UPDT_ROOT_MOUNT_POINT, &st) != 0) {
        syslog(LOG_ERR, "%s:%d failed to statfs %s", kSource, __LINE__, UPDT_ROOT_MOUNT_POINT);
        syslog(LOG_ERR, "%s:%d not enough space for backup vexa image.", kSource, __LINE__);
        return -1;
    }
    EstimateRoom(st, names, count);
    char szCmd[kCommandBytes];
    snprintf(szCmd, sizeof(szCmd), "/bin/rm -rf %s", szDest);
    int status = ExitStatus(system(szCmd));
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d fail to clear vexa boot folder (%s). WEXITSTATUS()=%d", kSource,
               __LINE__, szDest, status);
    }
    snprintf(szCmd, sizeof(szCmd), "/bin/mkdir -p %s", szDest);
    status = ExitStatus(system(szCmd));
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d fail to create vexa boot folder (%s). WEXITSTATUS()=%d", kSource,
               __LINE__, szDest, status);
        syslog(LOG_ERR, "%s:%d fail to make vexa boot folder (%s).", kSource, __LINE__, szDest);
        return -1;
    }
    char szRecover[1024];
    snprintf(szRecover, sizeof(szRecover), "/tmp/%s.recover", kListName);
    (void)unlink(szRecover);
    if (CopyImages(names, count, szDest, szRecover) != 0) {
        syslog(LOG_ERR, "%s:%d fail to back up image to %s", kSource, __LINE__, szDest);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d successfully backup image for System Migration in path (%s).", kSource,
           __LINE__, szDest);
    return 0;
}

}  // namespace

int UPDTMigrationBackup(void) {
    const int ret = BackupImages();
    (void)UPDTUmount(UPDT_ROOT_MOUNT_POINT);
    return ret;
}

void UPDTMovePackages(void) {
    static const struct {
        const char *bundle;
        const char *command;
        const char *failure;
    } kBundles[] = {
        {"packages", "/bin/mv -f -- %s/packages %s/VexaUpgradePackages",
         "%s:%d mv packages to %s/VexaUpgradePackages fail."},
        {"indexdb.txz", "/bin/mv -f -- %s/indexdb.txz %s/VexaUpgradeIndexdb.txz",
         "%s:%d mv indexdb.txz to %s/VexaUpgradeIndexdb.txz fail."},
        {"vexahdpack_img.txz",
         "/bin/mv -f -- %s/vexahdpack_img.txz %s/VexaUpgradeVexahdpackImg.txz",
         "%s:%d mv vexahdpack_img.txz to %s/VexaUpgradeVexahdpackImg.txz fail."},
    };
    // The volume comes from the command line and may begin with "-": "--" in each command keeps
    // it an operand.
    const std::string updateDir = vlibc::ShellQuote(gszUpdateDir);
    const std::string volume = vlibc::ShellQuote(gszVolumePath);
    for (const auto &b : kBundles) {
        char szPath[kCommandBytes];
        snprintf(szPath, sizeof(szPath), "%s/%s", gszUpdateDir, b.bundle);
        if (access(szPath, F_OK) != 0) {
            continue;
        }
        char szCmd[kCommandBytes];
        snprintf(szCmd, sizeof(szCmd), b.command, updateDir.c_str(), volume.c_str());
        if (UPDTExecute(szCmd) < 0) {
            syslog(LOG_ERR, b.failure, kSource, __LINE__, gszVolumePath);
        }
    }
}
