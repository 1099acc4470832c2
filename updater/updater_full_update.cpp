// The full update's road: update directory, analysis, flash phase, post-action, finish and tails.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater";

constexpr char kBackupDir[] = "b@ckup";
constexpr char kManutil[] = "updater_manutil";
constexpr char kNoFlashMarker[] = "noflashupdate";
constexpr char kSystemArchive[] = "hda1.tgz";
constexpr char kBootScript[] = "uboot_do_upd.sh";
constexpr char kBootScriptStep[] = "VEXARedBootUpdCheckAndApply";
constexpr char kFisDevice[] = "/dev/mtd5";
constexpr char kInstalledVersion[] = "/etc.defaults/VERSION";
constexpr char kRebootMessage[] = "Please reboot the system and upgrade immediately.";
constexpr char kCongratulations[] = "Congratulations!! The update has been completed!!";
// Only on this installed build do the add-on packages carry an upgrade reason to reset.
constexpr char kResetReasonBuild[] = "7135";

constexpr int kErrOpenCwd = 1;
constexpr int kErrReturnCwd = 2;
constexpr int kErrChdir = 3;
constexpr int kErrSmallUpdate = 12;
constexpr int kErrBackup = 15;
constexpr int kErrFisRead = 18;
constexpr int kErrSetUp = 19;
constexpr int kErrWrite = 20;
constexpr int kErrNoMemory = 21;
constexpr int kErrDriverBuffer = 23;
constexpr int kErrStaging = 26;
constexpr int kErrMigration = 61;

constexpr int kBootFileCount = 3;
constexpr int kPartCount = 6;

const PatchPartInfo kBootFileTemplate[kBootFileCount] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
};

const PatchPartInfo kPartTemplate[kPartCount] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0, 1},
};

const UPDTPartDevice kPartDevices[kPartCount] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},  {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", kFisDevice},
};

// Where the road goes on after a step.
enum class Next { kGoOn, kFinish, kRollback, kFailureTail };

// State of one run: error number, stage letter, the directory to return to and the FIS copy.
struct Road {
    const UPDTRunOptions *opts = nullptr;
    const char *argv0 = nullptr;
    int err = 0;
    char stage = 'A';
    vlibc::Fd savedDir;
    vlibc::MallocPtr<void> fisBuffer;
    int fisCount = 0;
    bool flashSkipped = false;
    bool keepBackup = false;  // the rollback left partitions unrestored: the backup is all that
                              // still holds them
    PatchVersionInfo info{};

    const fis_image_desc *fis() const {
        return static_cast<const fis_image_desc *>(fisBuffer.get());
    }
    Next Fail(int number, Next next) {
        err = number;
        return next;
    }
};

// Writes the reboot request for the user into the message file.
void WriteRebootMessage() {
    (void)VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", kRebootMessage, "%s=\"%s\"\n");
}

// Opens the current directory as the one to return to at the finish.
Next OpenCurrentDir(Road &road) {
    vlibc::Fd dir(open(".", O_RDONLY | O_CLOEXEC));
    if (!dir) {
        const int e = errno;
        syslog(LOG_ERR, "%s:%d fail to open current directory. errno=%d, %s", kSource, __LINE__, e,
               strerror(e));
        return road.Fail(kErrOpenCwd, Next::kFailureTail);
    }
    road.savedDir = std::move(dir);
    return Next::kGoOn;
}

// Enters the update directory named by the program path (or "upd@te" on the volume) and records
// its absolute path; a path that cannot be had whole ends the run before anything is read.
Next EnterUpdateDir(Road &road) {
    char szDir[256];
    const char *argv0 = road.argv0 != nullptr ? road.argv0 : "";
    // A program path cut to fit would name another directory: the run must not go there.
    if (strlen(argv0) >= sizeof(szDir)) {
        syslog(LOG_ERR, "%s:%d fail to get the path of the update directory, errno = %d, %s",
               kSource, __LINE__, ENAMETOOLONG, strerror(ENAMETOOLONG));
        return road.Fail(kErrChdir, Next::kFinish);
    }
    snprintf(szDir, sizeof(szDir), "%s", argv0);
    char *slash = strrchr(szDir, '/');
    if (slash != nullptr) {
        *slash = '\0';
    } else {
        snprintf(szDir, sizeof(szDir), "%s/upd@te", gszVolumePath);
    }
    if (chdir(szDir) != 0) {
        const int e = errno;
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", kSource, __LINE__, e, strerror(e));
        return road.Fail(kErrChdir, Next::kFinish);
    }
    if (getcwd(gszUpdateDir, sizeof(gszUpdateDir)) == nullptr) {
        const int e = errno;
        gszUpdateDir[0] = '\0';
        syslog(LOG_ERR, "%s:%d fail to get the path of the update directory, errno = %d, %s",
               kSource, __LINE__, e, strerror(e));
        return road.Fail(kErrChdir, Next::kFinish);
    }
    return Next::kGoOn;
}

// Path of a file of the update directory. It is always formed whole: the directory may take up
// to 255 characters, and a path cut to a fixed buffer would name another file or none, so that a
// marker or an archive that is there would count as absent.
struct UpdatePath {
    explicit UpdatePath(const char *name) : text(std::string(gszUpdateDir) + "/" + name) {}
    bool Exists() const { return access(text.c_str(), F_OK) == 0; }
    std::string text;
};

// A small update checks only that the update is built for this model. 0 or -1 (logged).
int CheckSmallUpdateUnique() {
    SysVersionInfo sys;
    memset(&sys, 0, sizeof(sys));
    int sysErr = 0;
    if (UPDTGetSysInfo("/", &sys, &sysErr) != 0) {
        return -1;
    }
    const UpdatePath version("VERSION");
    struct stat st;
    if (stat(version.text.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IRUSR) == 0 || st.st_size <= 0) {
        syslog(LOG_ERR, "%s:%d the file [%s] is not exist", kSource, __LINE__,
               version.text.c_str());
        return -1;
    }
    char szUnique[129] = "";
    if (VLIBCFileGetKeyValue(version.text.c_str(), "unique", szUnique, sizeof(szUnique), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to Read Patch Unique", kSource, __LINE__);
        return -1;
    }
    if (strncasecmp(sys.unique, szUnique, 128) != 0) {
        syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", kSource, __LINE__, sys.unique,
               szUnique);
        return -1;
    }
    return 0;
}

Next Analyze(Road &road) {
    if (road.opts->smallUpdate) {
        if (CheckSmallUpdateUnique() != 0) {
            syslog(LOG_ERR, "%s:%d fail to analyze smallupdate Unique", kSource, __LINE__);
            return road.Fail(kErrSmallUpdate, Next::kFinish);
        }
        return Next::kGoOn;
    }
    if (gGroupUpdate) {
        return Next::kGoOn;
    }
    const int result = UPDTAnalyze(netInstall, &road.info);
    if (result != 0) {
        const int e = errno;
        syslog(LOG_ERR, "%s:%d fail to analyze, error = %d, %s", kSource, __LINE__, result,
               strerror(e));
        return road.Fail(result, Next::kFinish);
    }
    return Next::kGoOn;
}

// Runs the update's own preparation program when it brings one; its outcome is only logged.
void RunManutil() {
    const UpdatePath manutil(kManutil);
    if (!manutil.Exists()) {
        return;
    }
    syslog(LOG_ERR, "%s:%d %s exist, execute %s", kSource, __LINE__, kManutil, kManutil);
    // The program is the update's own and its options are unknown: a volume from the command line
    // that begins with "-" goes to it as "./" and the name, the same path but never an option.
    const std::string volume =
        gszVolumePath[0] == '-' ? std::string("./") + gszVolumePath : std::string(gszVolumePath);
    if (VLIBCProcExec(manutil.text.c_str(), gszUpdateDir, volume.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to execute %s", kSource, __LINE__, manutil.text.c_str());
    }
}

void FillTables() {
    if (gSupportEmmcBoot) {
        for (int i = 0; i < UPDT_TABLE_SLOTS; ++i) {
            gBootFileTable[i] = i < kBootFileCount ? kBootFileTemplate[i] : PatchPartInfo{};
        }
        gEmmcCount = kBootFileCount;
        syslog(LOG_ERR, "%s:%d The Emmc exist.", kSource, __LINE__);
    }
    gszDevMtdPartition = kFisDevice;
    for (int i = 0; i < UPDT_TABLE_SLOTS; ++i) {
        grgPatchPartInfo[i] = i < kPartCount ? kPartTemplate[i] : PatchPartInfo{};
    }
    for (int i = 0; i <= UPDT_TABLE_SLOTS; ++i) {
        grgPartDevice[i] = i < kPartCount ? kPartDevices[i] : UPDTPartDevice{};
    }
    gPatchPartCount = kPartCount;
    syslog(LOG_ERR, "%s:%d This is brisel, gszDevMtdPartition=[%s]", kSource, __LINE__,
           gszDevMtdPartition);
}

// The boot loader's own update script: only a failure to start it counts.
Next RunBootScript(Road &road) {
    if (access(kBootScript, F_OK) != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): Skip bootloader update, no %s exists", kSource, __LINE__,
               kBootScriptStep, __LINE__, kBootScript);
        return Next::kGoOn;
    }
    char szCmd[256];
    snprintf(szCmd, sizeof(szCmd), "/bin/sh %s", kBootScript);
    if (system(szCmd) < 0) {
        syslog(LOG_ERR, "%s:%d %s(%d):Execute %s Error", kSource, __LINE__, kBootScriptStep,
               __LINE__, szCmd);
        syslog(LOG_ERR, "%s:%d fail to check if the uboot update is needed", kSource, __LINE__);
        return road.Fail(kErrSetUp, Next::kFinish);
    }
    return Next::kGoOn;
}

// Reads the whole FIS directory into a buffer of its exact size, kept until the finish.
Next ReadFisDirectory(Road &road) {
    int endOffset = 0;
    if (VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &endOffset) < 0) {
        syslog(LOG_ERR, "%s:%d fail to get partition info", kSource, __LINE__);
        return road.Fail(kErrFisRead, Next::kFinish);
    }
    road.fisBuffer.reset(malloc(static_cast<size_t>(endOffset)));
    if (!road.fisBuffer) {
        const int e = errno;
        syslog(LOG_ERR, "%s:%d malloc fail, errno = %d, %s", kSource, __LINE__, e, strerror(e));
        return road.Fail(kErrNoMemory, Next::kFinish);
    }
    const int count =
        VEXAMTDGetPartitionInfo(gszDevMtdPartition, road.fisBuffer.get(), endOffset, &endOffset);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d fail to get partition info", kSource, __LINE__);
        return road.Fail(kErrFisRead, Next::kFinish);
    }
    road.fisCount = count;
    syslog(LOG_ERR, "%s:%d number of partitions = [%d]", kSource, __LINE__, count);
    for (int i = 0; i < count; ++i) {
        const fis_image_desc &record = road.fis()[i];
        char szName[sizeof(record.name) + 1];
        memcpy(szName, record.name, sizeof(record.name));
        szName[sizeof(record.name)] = '\0';
        syslog(LOG_ERR, "%s:%d [%s]  0x%08X  0x%08X  0x%08X\n", kSource, __LINE__, szName,
               record.flash_base, record.size, record.data_length);
    }
    return Next::kGoOn;
}

Next PatchMtd(Road &road) {
    const Next next = ReadFisDirectory(road);
    if (next != Next::kGoOn) {
        return next;
    }
    const int shift = gSupportEmmcBoot ? 50 : 0;
    UPDTSetProgress('P', 10 + shift);
    if (UPDTInitPatchInfo(road.fis(), road.fisCount) != 0) {
        syslog(LOG_ERR, "%s:%d fail to initialize patch info ", kSource, __LINE__);
        return road.Fail(kErrSetUp, Next::kFinish);
    }
    // A plan that the flash cannot hold is refused before the backup, while nothing is written.
    if (UPDTCheckPatchPlan(road.fis(), road.fisCount) != 0) {
        return road.Fail(kErrSetUp, Next::kFinish);
    }
    UPDTSetProgress('P', 20 + shift);
    if (!gGroupUpdate && UPDTBackupOldPartition(road.fis(), road.fisCount) != 0) {
        syslog(LOG_ERR, "%s:%d fail to backup old patch info ", kSource, __LINE__);
        return road.Fail(kErrBackup, Next::kFinish);
    }
    UPDTSetProgress('P', gSupportEmmcBoot ? 80 : 60);
    if (UPDTDoPatch(road.fis(), road.fisCount) != 0) {
        syslog(LOG_ERR, "%s:%d fail to patch new binaries!!", kSource, __LINE__);
        return road.Fail(kErrWrite, Next::kRollback);
    }
    UPDTSetProgress('P', 100);
    syslog(LOG_ERR, "%s:%d ==== Finish flash update ====", kSource, __LINE__);
    return Next::kGoOn;
}

Next FlashPhase(Road &road) {
    syslog(LOG_ERR, "%s:%d ==== Start flash update ====", kSource, __LINE__);
    FillTables();
    // Second entry: the directory to return to becomes the one the run is in now.
    Next next = OpenCurrentDir(road);
    if (next == Next::kGoOn) {
        next = EnterUpdateDir(road);
    }
    if (next != Next::kGoOn) {
        return next;
    }
    UPDTSetProgress('A', 10);
    if (VEXAKernelMTDBuffer(1) != 0) {
        const int e = errno;
        syslog(LOG_ERR, "%s:%d fail to malloc mtd driver buffer, error = %d, %s", kSource, __LINE__,
               e, strerror(e));
        if (e != ENOSYS) {
            WriteRebootMessage();
            return road.Fail(kErrDriverBuffer, Next::kFinish);
        }
    }
    UPDTSetProgress('P', 0);
    road.stage = 'P';
    next = RunBootScript(road);
    if (next != Next::kGoOn) {
        return next;
    }
    if (gSupportEmmcBoot) {
        const int result = UPDTBootFilesPatch(road.opts->smallUpdate);
        if (result != 0) {
            return road.Fail(result, Next::kFinish);
        }
    }
    return PatchMtd(road);
}

Next PostAction(Road &road) {
    road.stage = 'C';
    UPDTSetProgress('C', 0);
    if (!road.opts->smallUpdate && !gGroupUpdate) {
        if (!VLIBCConfIsUsbcradle() && UPDTMigrationBackup() != 0 && VLIBCConfSupportDualHead()) {
            syslog(LOG_ERR, "%s:%d Failed to backup image", kSource, __LINE__);
            return road.Fail(kErrMigration, Next::kRollback);
        }
        const UpdatePath archive(kSystemArchive);
        if (archive.Exists() && UPDTStageSystemArchive(&road.info, road.opts->forceExtract) != 0) {
            UPDTRemoveStagedFiles();
            syslog(LOG_ERR, "%s:%d Fail to move/extract hda1 and packages!!", kSource, __LINE__);
            return road.Fail(kErrStaging, Next::kRollback);
        }
        UPDTSetProgress('C', 70);
        UPDTMovePackages();
    }
    UPDTSetProgress('C', 100);
    syslog(LOG_ERR, "%s:%d ==== Finish updater post-action ====", kSource, __LINE__);
    return Next::kGoOn;
}

// Puts back what the flash phase wrote, as far as the backups allow.
void RollBack(Road &road) {
    if (road.flashSkipped || gGroupUpdate) {
        return;
    }
    if (gSupportEmmcBoot) {
        UPDTBootMount();
        (void)VEXABootRestorePatch(gBootFileTable, gEmmcCount);
        (void)UPDTUmount(UPDT_BOOT_MOUNT_POINT);
    }
    if (UPDTRollBack(road.fis(), road.fisCount) != 0) {
        syslog(LOG_ERR, "%s:%d UPDTRollBack() fail", kSource, __LINE__);
        road.keepBackup = true;
    }
    UPDTRemoveStagedFiles();
}

void RemoveBackup(const Road &road) {
    const UpdatePath backup(kBackupDir);
    if (road.keepBackup) {
        syslog(LOG_ERR, "%s:%d keep %s: the rollback did not restore every partition", kSource,
               __LINE__, backup.text.c_str());
        return;
    }
    const int result = VLIBCProcExec("/bin/rm", "-rf", backup.text.c_str());
    if (result != 0) {
        syslog(LOG_ERR, "%s:%d fail to remove %s [%d]", kSource, __LINE__, backup.text.c_str(),
               result);
    }
}

// Release of the driver buffer, the FIS copy and the return to the saved directory.
Next Finish(Road &road) {
    if (VEXAKernelMTDBuffer(0) != 0) {
        const int e = errno;
        syslog(LOG_ERR, "%s:%d fail to malloc mtd driver buffer, error = %d, %s", kSource, __LINE__,
               e, strerror(e));
        if (e != ENOSYS) {
            WriteRebootMessage();
            road.err = kErrDriverBuffer;
        }
    }
    road.fisBuffer.reset();
    road.fisCount = 0;
    if (fchdir(road.savedDir.get()) != 0) {
        road.savedDir.reset();
        road.err = kErrReturnCwd;
        return Next::kFailureTail;
    }
    road.savedDir.reset();
    return road.err == 0 ? Next::kGoOn : Next::kFailureTail;
}

int FailureTail(Road &road) {
    char szBuild[16] = "";
    if (VLIBCFileGetKeyValue(kInstalledVersion, "buildnumber", szBuild, sizeof(szBuild), 0) < 0) {
        const char *file = VLIBCErrorFileGet();
        syslog(LOG_ERR, "%s:%d Failed to get build number [0x%04X %s:%d]", kSource, __LINE__,
               VLIBCErrorGet(), file != nullptr ? file : "", VLIBCErrorLineGet());
    } else if (strcmp(szBuild, kResetReasonBuild) == 0) {
        syslog(LOG_ERR, "%s:%d Start reset reason for v.%s ", kSource, __LINE__, szBuild);
        UPDTResetServiceUpgradeReasons();
    } else {
        syslog(LOG_ERR, "%s:%d No need to reset reason for v.%s ", kSource, __LINE__, szBuild);
    }
    char szMessage[64];
    snprintf(szMessage, sizeof(szMessage), "Failed to accomplish the update! (errno = %d)",
             road.err);
    syslog(LOG_ERR, "%s:%d %s", kSource, __LINE__, szMessage);
    UPDTWriteUpdateLog(szMessage);
    UPDTSetProgress(road.stage, -road.err);
    return road.err;
}

// The road up to the finish: what comes after the last step that ran.
Next Drive(Road &road) {
    Next next = OpenCurrentDir(road);
    if (next != Next::kGoOn) {
        return next;
    }
    next = EnterUpdateDir(road);
    if (next == Next::kGoOn) {
        next = Analyze(road);
    }
    if (next != Next::kGoOn) {
        return next;
    }
    RunManutil();
    const UpdatePath noFlash(kNoFlashMarker);
    if (noFlash.Exists()) {
        syslog(LOG_ERR, "%s:%d ==== Skip flash update ====", kSource, __LINE__);
        road.flashSkipped = true;
    } else {
        next = FlashPhase(road);
        if (next != Next::kGoOn) {
            return next;
        }
    }
    next = PostAction(road);
    if (next != Next::kGoOn) {
        return next;
    }
    road.stage = road.opts->finalLetterS ? 'S' : 'R';
    UPDTSetProgress(road.stage, 0);
    syslog(LOG_ERR, "%s:%d %s", kSource, __LINE__, kCongratulations);
    UPDTWriteUpdateLog(kCongratulations);
    RemoveBackup(road);
    return Next::kFinish;
}

}  // namespace

int UPDTFullUpdate(const UPDTRunOptions *pOpts, const char *szArgv0) {
    const UPDTRunOptions noOptions{};
    Road road;
    road.opts = pOpts != nullptr ? pOpts : &noOptions;
    road.argv0 = szArgv0;
    Next next = Drive(road);
    if (next == Next::kRollback) {
        RollBack(road);
        RemoveBackup(road);
        next = Next::kFinish;
    }
    if (next == Next::kFinish) {
        next = Finish(road);
        if (next == Next::kGoOn) {
            UPDTSetProgress(road.stage, 0);
            return 0;
        }
    }
    return FailureTail(road);
}
