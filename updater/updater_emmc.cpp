// Boot files of eMMC models: init, backup, install, verify and restore in the boot partition, the
// eMMC step of the flash phase, and the recover-patch check.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater";
constexpr char kBackupDirName[] = "vexab@ckup";
constexpr char kChecksumList[] = "checksum.vexa";
constexpr char kRecoverPatchDir[] = "/.vexa/patch";

constexpr int kErrInit = 19;
constexpr int kErrBackup = 15;
constexpr int kErrInstall = 16;
constexpr int kErrVerify = 21;

// What this run's backup and install did to one file of the boot partition, so that a restore
// puts back exactly what was there before the run and nothing else.
struct BootFileRun {
    bool recorded;  // the backup looked at the file
    bool existed;   // it was in the boot partition before the run
    bool saved;     // the backup copied it into the backup directory
    bool written;   // the install started writing it
    mode_t mode;    // its type and permission bits before the run, when it existed
};

BootFileRun gEntryRun[UPDT_TABLE_SLOTS];
BootFileRun gListRun;  // the boot partition's own checksum list

// Exit status of a command run by system(): bits 8 to 15 of its wait status.
int ExitStatus(int status) {
    return (status >> 8) & 0xFF;
}

int RunShell(const std::string &cmd) {
    return system(cmd.c_str());
}

// Whether path exists; its type and permission bits go to *mode.
bool PathExists(const std::string &path, mode_t *mode) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    *mode = st.st_mode;
    return true;
}

std::string BootPath(const char *name) {
    return std::string(UPDT_BOOT_MOUNT_POINT) + "/" + name;
}

std::string BackupDir() {
    return std::string(gszVolumePath) + "/" + kBackupDirName;
}

std::string BackupPath(const char *name) {
    return BackupDir() + "/" + name;
}

// Copies one file of the boot partition into the backup directory; the command's status. The
// backup directory lies on the volume of the command line, which may begin with "-": each command
// on it ends the options with "--".
int SaveBootFile(const char *name, std::string *cmd) {
    *cmd = "cp -f -- " + BootPath(name) + " " + vlibc::ShellQuote(BackupDir());
    return RunShell(*cmd);
}

// Puts one file of the boot partition back as the backup found it. Returns 0, or -1 when the
// file could not be put back.
int RestoreBootFile(const char *name, const BootFileRun &run) {
    syslog(LOG_ERR, "%s:%d Restoring [%s]", kSource, __LINE__, name);
    const std::string backup = BackupPath(name);
    const std::string target = BootPath(name);
    int result = 0;
    // A copy saved by this run, or (when no backup of this run looked at the file) whatever copy
    // an earlier run left in the backup directory.
    const bool copyBack = run.recorded ? run.saved : access(backup.c_str(), F_OK) == 0;
    if (copyBack) {
        const std::string cmd =
            "/bin/cp -f -- " + vlibc::ShellQuote(backup) + " \"" + target + "\"";
        result = RunShell(cmd);
        syslog(LOG_ERR, "%s:%d Copying file [%s] as [%s], result[%d]", kSource, __LINE__,
               backup.c_str(), target.c_str(), result);
        // A file taken out before the copy comes back as a new file: give it its earlier mode.
        if (result == 0 && run.recorded && S_ISREG(run.mode) &&
            chmod(target.c_str(), run.mode & 07777) != 0) {
            result = -1;
        }
    } else if (!run.recorded || (!run.existed && run.written)) {
        // Only a file that the install brought in is taken away; one that was there before the
        // run stays, even when it could not be saved.
        result = unlink(target.c_str());
        syslog(LOG_ERR, "%s:%d Removing file [%s], result[%d]", kSource, __LINE__, target.c_str(),
               result);
    } else if (run.existed && run.written) {
        result = -1;  // overwritten, and no copy of it to put back
    }
    if (result != 0) {
        syslog(LOG_ERR, "%s:%d Restore [%s] fail, remove it from vexaboot", kSource, __LINE__,
               name);
        return -1;
    }
    return 0;
}

// Takes a regular file that goes back from this run's saved copy out of the boot partition, so
// that the new files give back their room before any earlier file is copied in. A file that the
// install brought in, and that the restore removes afterwards, is emptied now for the same reason.
void ClearForCopyBack(const char *name, const BootFileRun &run) {
    if (run.recorded && !run.saved && !run.existed && run.written) {
        (void)truncate(BootPath(name).c_str(), 0);
        return;
    }
    if (!run.recorded || !run.saved || !S_ISREG(run.mode) ||
        access(BackupPath(name).c_str(), F_OK) != 0) {
        return;
    }
    // Whatever stays in the way shows in the copy's own result.
    (void)unlink(BootPath(name).c_str());
}

struct FSInfoDeleter {
    void operator()(FS_INFO *info) const { VEXAFSInfoFree(info); }
};

}  // namespace

int VEXABootInitPatch(PatchPartInfo *table, int count) {
    gListRun = BootFileRun{};
    for (auto &run : gEntryRun) {
        run = BootFileRun{};
    }
    for (int i = 0; i < count; ++i) {
        PatchPartInfo &entry = table[i];
        struct stat st;
        if (access(entry.file, F_OK) == 0) {
            if (stat(entry.file, &st) != 0) {
                syslog(LOG_ERR, "%s(%d): failed to stat file %s", "VEXABootInitPatch", __LINE__,
                       entry.file);
                return -1;
            }
            entry.fneedupdate = 1;
            entry.datalen = static_cast<int32_t>(static_cast<int64_t>(st.st_blocks) * 512);
            continue;
        }
        entry.fneedupdate = 0;
        if (entry.required == 1) {
            syslog(LOG_ERR, "%s:%d Lake of %s for upgrade", kSource, __LINE__, entry.file);
            return -1;
        }
        const std::string path = BootPath(entry.file);
        if (stat(path.c_str(), &st) == 0) {
            entry.datalen = static_cast<int32_t>(static_cast<int64_t>(st.st_blocks) * 512);
        } else if (errno == ENOENT) {
            entry.datalen = 0;
        } else {
            syslog(LOG_ERR, "%s:%d Failed to stat file %s", kSource, __LINE__, path.c_str());
            return -1;
        }
    }
    return 0;
}

int VEXABootBackupPatch(PatchPartInfo *table, int count) {
    const std::string mkdirCmd = "/bin/mkdir -p -- " + vlibc::ShellQuote(BackupDir());
    if (RunShell(mkdirCmd) != 0) {
        syslog(LOG_ERR, "%s:%d fail to create %s.", kSource, __LINE__, kBackupDirName);
        return -1;
    }
    std::string cmd;
    for (int i = 0; i < count && i < UPDT_TABLE_SLOTS; ++i) {
        const PatchPartInfo &entry = table[i];
        if (entry.fneedupdate != 1) {
            continue;
        }
        BootFileRun &run = gEntryRun[i];
        run.recorded = true;
        run.existed = PathExists(BootPath(entry.part), &run.mode);
        run.saved = SaveBootFile(entry.part, &cmd) == 0;
        // A file that cannot be saved is reported; the later files are still saved, so that a
        // restore can put them back.
        if (!run.saved && entry.required == 1) {
            syslog(LOG_ERR, "%s:%d fail to backup images. %s", kSource, __LINE__, cmd.c_str());
        }
    }
    // The partition's list goes with its files, so that a restore brings back the list as well.
    gListRun.recorded = true;
    gListRun.existed = PathExists(BootPath(kChecksumList), &gListRun.mode);
    if (gListRun.existed) {
        gListRun.saved = SaveBootFile(kChecksumList, &cmd) == 0;
        if (!gListRun.saved) {
            syslog(LOG_ERR, "%s:%d fail to backup images. %s", kSource, __LINE__, cmd.c_str());
        }
    }
    return 0;
}

int VEXABootInstallPatch(PatchPartInfo *table, int count, int smallUpdate) {
    SysVersionInfo sysInfo;
    PatchVersionInfo patchInfo;
    memset(&sysInfo, 0, sizeof(sysInfo));
    memset(&patchInfo, 0, sizeof(patchInfo));
    int err = 0;
    if (UPDTGetSysInfo("/", &sysInfo, &err) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get sys (/) info", kSource, __LINE__);
        return err;
    }
    if (UPDTGetPatchInfo(gszUpdateDir, &patchInfo, &err) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get patch (%s) info", kSource, __LINE__, gszUpdateDir);
        return err;
    }
    const std::string tmpList = std::string("/tmp/") + kChecksumList + ".tmp";
    (void)RunShell("/bin/rm -f " + tmpList);
    for (int i = 0; i < count && i < UPDT_TABLE_SLOTS; ++i) {
        const PatchPartInfo &entry = table[i];
        if (entry.fneedupdate != 1) {
            continue;
        }
        if (!smallUpdate) {
            const std::string grepCmd =
                std::string("/bin/grep -i ") + entry.part + " " + kChecksumList + " >> " + tmpList;
            if (RunShell(grepCmd) != 0) {
                syslog(LOG_ERR, "%s:%d Fail to get checksum. [%s]", kSource, __LINE__,
                       grepCmd.c_str());
                return -1;
            }
            syslog(LOG_ERR, "%s:%d checksum generated by [%s]", kSource, __LINE__, grepCmd.c_str());
        }
        syslog(LOG_ERR, "%s:%d file [%s] is being copied to [%s]", kSource, __LINE__, entry.file,
               UPDT_BOOT_MOUNT_POINT);
        // The image lands under its name in the boot partition (the ramdisk "rd.bin" as "rd.gz"),
        // which is the name the boot loader and the list use.
        gEntryRun[i].written = true;
        const std::string cpCmd =
            std::string("/bin/cp -f ") + entry.file + " " + BootPath(entry.part);
        if (RunShell(cpCmd) != 0) {
            syslog(LOG_ERR, "%s:%d fail to install patch.", kSource, __LINE__);
            return -1;
        }
        syslog(LOG_ERR, "%s:%d file [%s/%s] process done.", kSource, __LINE__,
               UPDT_BOOT_MOUNT_POINT, entry.file);
    }
    if (!smallUpdate) {
        const std::string listCmd = "/bin/cp -f " + tmpList + " " + BootPath(kChecksumList);
        gListRun.written = true;
        const int ret = UPDTExecute(listCmd.c_str());
        if (ret < 0) {
            syslog(LOG_ERR, "%s:%d Cmd [%s] fail, ret = %d [%m]", kSource, __LINE__,
                   listCmd.c_str(), ret);
            return -1;
        }
        syslog(LOG_ERR, "%s:%d checksum file updated by [%s]", kSource, __LINE__, listCmd.c_str());
    }
    const char *syncCmd = "/bin/sync";
    const int status = system(syncCmd);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Cmd [%s] fail, ret = %d", kSource, __LINE__, syncCmd, status);
        return -1;
    }
    return 0;
}

int VEXABootVerifyPatch(const char *dir) {
    if (VEXAChecksumListVerify(dir) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "VEXABootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}

int VEXABootRestorePatch(PatchPartInfo *table, int count) {
    // Copied back one by one over the new files, an earlier file larger than its replacement can
    // run the partition out of room while a larger new file still sits beside it. Every file that
    // this run saved leaves first, so that the earlier set, which fitted before, fits again.
    for (int i = 0; i < count && i < UPDT_TABLE_SLOTS; ++i) {
        if (table[i].fneedupdate == 1) {
            ClearForCopyBack(table[i].part, gEntryRun[i]);
        }
    }
    ClearForCopyBack(kChecksumList, gListRun);
    int result = 0;
    for (int i = 0; i < count && i < UPDT_TABLE_SLOTS; ++i) {
        const PatchPartInfo &entry = table[i];
        if (entry.fneedupdate != 1) {
            syslog(LOG_ERR, "%s:%d Skip restoring [%s]", kSource, __LINE__, entry.part);
            continue;
        }
        if (RestoreBootFile(entry.part, gEntryRun[i]) != 0) {
            result = -1;
        }
    }
    if (gListRun.recorded && RestoreBootFile(kChecksumList, gListRun) != 0) {
        result = -1;
    }
    return result;
}

void UPDTBootMount(void) {
    char szCmd[1024];
    snprintf(szCmd, sizeof(szCmd), "/bin/mkdir -p %s > /dev/null 2>&1", UPDT_BOOT_MOUNT_POINT);
    if (ExitStatus(system(szCmd)) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to make directory [%s]", kSource, __LINE__,
               UPDT_BOOT_MOUNT_POINT);
        return;
    }
    FS_INFO *raw = nullptr;
    const int found = VEXAFSInfoGet(UPDT_BOOT_MOUNT_POINT, &raw);
    const std::unique_ptr<FS_INFO, FSInfoDeleter> info(raw);
    if (found > 0 && info && strcmp(info->szDevice, UPDT_BOOT_DEVICE) == 0) {
        syslog(LOG_ERR, "%s:%d root [%s] is already mounted on [%s]", kSource, __LINE__,
               UPDT_BOOT_DEVICE, UPDT_BOOT_MOUNT_POINT);
        return;
    }
    snprintf(szCmd, sizeof(szCmd), "/bin/mount %s %s %s", "", UPDT_BOOT_DEVICE,
             UPDT_BOOT_MOUNT_POINT);
    if (ExitStatus(system(szCmd)) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to mount volume [%s] on [%s]", kSource, __LINE__,
               UPDT_BOOT_DEVICE, UPDT_BOOT_MOUNT_POINT);
    }
}

int UPDTBootFilesPatch(int smallUpdate) {
    UPDTBootMount();
    int err = 0;
    (void)UPDTSetProgress('P', 10);
    if (VEXABootInitPatch(gBootFileTable, gEmmcCount) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to initialize patch info", kSource, __LINE__);
        err = kErrInit;
    }
    if (err == 0) {
        (void)UPDTSetProgress('P', 20);
        if (!gGroupUpdate && VEXABootBackupPatch(gBootFileTable, gEmmcCount) < 0) {
            syslog(LOG_ERR, "%s:%d failed to backup images", kSource, __LINE__);
            err = kErrBackup;
        }
    }
    if (err == 0) {
        (void)UPDTSetProgress('P', 30);
        if (VEXABootInstallPatch(gBootFileTable, gEmmcCount, smallUpdate) != 0) {
            syslog(LOG_ERR, "%s:%d failed to install images", kSource, __LINE__);
            err = kErrInstall;
        }
    }
    if (err == 0) {
        (void)UPDTSetProgress('P', 40);
        if (VEXABootVerifyPatch(UPDT_BOOT_MOUNT_POINT) != 0) {
            syslog(LOG_ERR, "%s:%d failed to verify images", kSource, __LINE__);
            err = kErrVerify;
        }
    }
    if ((err == kErrInstall || err == kErrVerify) && !gGroupUpdate) {
        (void)VEXABootRestorePatch(gBootFileTable, gEmmcCount);
    }
    if (err == 0) {
        (void)UPDTSetProgress('P', 50);
    }
    (void)UPDTUmount(UPDT_BOOT_MOUNT_POINT);
    return err;
}

int UPDTRecoverPatchCheck(const char *szRoot) {
    const std::string dir = std::string(szRoot) + kRecoverPatchDir;
    if (VEXABootVerifyPatch(dir.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d fail to verify recover patch at %s", kSource, __LINE__, dir.c_str());
        return -1;
    }
    return 0;
}
