// Run settings, run state and the functions shared by the updater's sources.
#ifndef UPDATER_H
#define UPDATER_H

#include "vexa.h"
#include "vlibc.h"

// ===========================================================================
// Run settings: set by the entry before the dispatch, only read afterwards
// ===========================================================================

extern int netInstall;          // 1 in the network-install environment ("/initrd" absent)
extern int gSupportEmmcBoot;    // the model boots from eMMC
extern int gGroupUpdate;        // -g
extern char gszVolumePath[32];  // -v, -r, -d; "/volume1" by default
extern char gszLanguage[8];     // -l; "enu" by default
extern char gszSelfPath[1024];  // argv[0] with -p

// Options of one run, kept by the entry and handed to the chosen mode.
struct UPDTRunOptions {
    int smallUpdate;   // -r
    int forceExtract;  // -x
    int finalLetterS;  // -s
    int preCheck;      // -p
    int recoverPatch;  // -a
    char szRecoverRoot[32];
    int diskCheck;  // -d
    int preHook;    // -k pre
    int postHook;   // -k post
};

// Puts every run setting and all run state back to its start value (for in-process tests).
void UPDTResetRunState(void);

// The program's entry: start lines, options, environment test and dispatch; returns the exit
// status (-1 for option and mode errors).
int UPDTMain(int argc, char *argv[]);

// ===========================================================================
// Status files and update log
// ===========================================================================

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_UPDATE_LOG "/var/log/vexaupdate.log"

// Writes text over the start of path under a non-blocking exclusive flock: 0 written, -1 not
// opened or created, -2 the lock stayed busy (after 21 tries when retry is set), -3 write failed.
int UPDTWriteLockedFile(const char *path, const char *text, int retry);
// Test seam: with a non-null hook, every try of UPDTWriteLockedFile to take its lock calls
// hook(fd) (0: taken; -1 with errno: busy) in place of the non-blocking flock; null restores it.
void UPDTWriteLockedFileSetLockHook(int (*hook)(int fd));
// Writes the progress record "%c:%d:" plus six blanks, value capped at 100.
int UPDTSetProgress(char stage, int value);
// Appends a line of the local time, a tab and msg to the update log; failures are silent.
void UPDTWriteUpdateLog(const char *msg);
// Writes key="value" over the start of the message file through the locked writer.
int UPDTSetMessage(const char *key, const char *value);

// ===========================================================================
// Version records and version rules
// ===========================================================================

// The installed system's version record, read from "/etc.defaults/VERSION" and
// "/etc.defaults/vexainfo.conf" below a root directory.
struct SysVersionInfo {
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t vxmVersion;  // majorVersion * 100 + minorVersion % 100
    int32_t buildNumber;
    int32_t buildPhase;
    char productVersion[33];  // may be empty
    char unique[129];         // the model's unique identifier
    char osName[9];           // "VXM" when the model configuration gives none
};

// The update's version record, read from the file "VERSION" of an update directory.
struct PatchVersionInfo {
    char unique[129];  // unique identifier of the model the update is built for
    char productVersion[33];
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t buildPhase;
    int32_t buildNumber;
    int32_t vxmVersion;
    int64_t extractSize;               // kilobytes needed on the system partition
    int64_t packageExtractSize;        // kilobytes of the package bundle
    int64_t indexdbExtractSize;        // kilobytes of the index database bundle
    int64_t vexahdpackImgExtractSize;  // kilobytes of the hardware pack image
};

static_assert(sizeof(SysVersionInfo) == 192);
static_assert(offsetof(SysVersionInfo, buildPhase) == 16);
static_assert(offsetof(SysVersionInfo, productVersion) == 20);
static_assert(offsetof(SysVersionInfo, unique) == 53);
static_assert(offsetof(SysVersionInfo, osName) == 182);
static_assert(sizeof(PatchVersionInfo) == 216);
static_assert(offsetof(PatchVersionInfo, productVersion) == 129);
static_assert(offsetof(PatchVersionInfo, majorVersion) == 164);
static_assert(offsetof(PatchVersionInfo, vxmVersion) == 180);
static_assert(offsetof(PatchVersionInfo, extractSize) == 184);
static_assert(offsetof(PatchVersionInfo, vexahdpackImgExtractSize) == 208);

// Reads the installed system's record below szRoot ("/" or a mounted system). 0, or -1 with
// the error number (6 a version key unreadable or the record not valid, 8 the unique identifier
// unreadable) in *pErrNum; a null argument gives -1 and leaves *pErrNum alone. A record that
// fails validation has been filled all the same.
int UPDTGetSysInfo(const char *szRoot, SysVersionInfo *pInfo, int *pErrNum);
// Reads the update's record from "VERSION" in szDir. 0, or -1 with the error number (7 the file
// or a key unreadable or the record not valid, 9 the unique identifier unreadable) in *pErrNum.
int UPDTGetPatchInfo(const char *szDir, PatchVersionInfo *pInfo, int *pErrNum);
// Decides whether the update may replace the installed release. 0, with the upgrade line
// appended to the update log; or -1 with the error number (10 build not newer, 13 a major
// version of 1 or less, 20 an intermediate release needed or blocking packages enabled) in
// *pErrNum; the refusals with error 20 leave their reason as "extramsg" in the message file.
int UPDTCheckVersion(const SysVersionInfo *pSys, const PatchVersionInfo *pPatch, int netInstall,
                     int allowSame, int *pErrNum);
// Compares dotted version texts whose components may be "alpha", "beta" or "rc": 1 when
// szVer1 is the greater, -1 when the smaller, 0 when equal or either is null.
int UPDTCompareVersionString(const char *szVer1, const char *szVer2);
// The release an installed release of this vxmVersion must move to first: "2.1", "4.3", "5.0"
// or "5.2-5565".
const char *UPDTIntermediateRelease(int32_t vxmVersion);

// ===========================================================================
// Shell routines
// ===========================================================================

#define UPDT_ROOT_MOUNT_POINT "/tmpRoot"

// Runs cmd through /bin/sh: 0 when it exited with status 0; -1 (logged) when it could not be
// run, exited with another status or was ended by a signal; -1 without a log line for null.
int UPDTExecute(const char *cmd);
// Mounts devPath at "/tmpRoot" (created first) unless devPath is mounted there already: 0, or
// the exit status of the failing mkdir or mount command (logged).
int UPDTMountRoot(const char *devPath);
// Unmounts path ("-R" on the running system, "-f" in the network-install environment) and
// returns the umount command's exit status. Logs nothing.
int UPDTUmount(const char *path);

// ===========================================================================
// Update analysis and space checks
// ===========================================================================

// Checks an update before anything is written: its record (read into *pInfo, which the full
// update goes on using), room on the system partition, the installed record, the version rules,
// the unique identifiers, room for the package bundle on installed builds up to 7277 and, in the
// network-install environment, the version rules against the disk's own system mounted at
// "/tmpRoot" (unmounted again on every way out). The update is read from `gszUpdateDir`, which
// the full update has set to the update directory it entered. 0, or the error number (5, 6, 7, 8,
// 9, 10, 12, 13, 16 or 20); the two room refusals leave "extramsg" in the message file.
int UPDTAnalyze(int isNetInstall, PatchVersionInfo *pInfo);
// 1 when the system partition holds needKb kilobytes plus a margin of 10240, else 0 (logged;
// also when it cannot be measured).
int UPDTCheckSysPartitionSize(int64_t needKb);
// 1 when partition 1 of "/dev/sda", of the given sector count, can be resized, else 0.
int UPDTIsSysPartitionResizeable(int64_t sectors);
// Room for a package bundle of packageExtractSize kilobytes, which needs twice that: 0 when the
// first read-write internal "/volume" mount, in mount order, has more free kilobytes than the
// need, or when no internal volume is mounted; -1 when none has room (pfnRefused, when given, is
// called with the need first) or the volumes could not be listed. Logs under szSource as the
// step szRule.
int UPDTCheckPackageRoom(const char *szSource, const char *szRule, int64_t packageExtractSize,
                         void (*pfnRefused)(uint64_t needKb));

// ===========================================================================
// Full update: run state and tables
// ===========================================================================

// One entry of a boot-file or MTD patch table.
struct PatchPartInfo {
    const char *part;     // partition (or boot file) name; a null part ends the table
    const char *file;     // image file, relative to the update directory
    uint32_t start;       // flash address of the partition
    int32_t datalen;      // bytes of image data
    uint32_t size;        // partition length in bytes
    int32_t balance;      // spare erase blocks; negative when the data does not fit
    int32_t delta;        // erase blocks gained (positive) or given away (negative)
    int32_t fneedupdate;  // 1: written, 0: skipped
    int32_t required;     // 1: the image must be in the update (boot files)
};

// One pair of the device table: partition name and the MTD device that serves it.
struct UPDTPartDevice {
    const char *name;  // a null name ends the table
    const char *device;
};

#define UPDT_TABLE_SLOTS 32

extern char gszUpdateDir[256];  // absolute path of the update directory
extern PatchPartInfo gBootFileTable[UPDT_TABLE_SLOTS];
extern int gEmmcCount;
extern PatchPartInfo grgPatchPartInfo[UPDT_TABLE_SLOTS];
extern int gPatchPartCount;
extern const char *gszDevMtdPartition;  // device holding the FIS directory
extern UPDTPartDevice grgPartDevice[UPDT_TABLE_SLOTS + 1];
extern uint32_t gEraseBlockSize;  // erase block of the flash
extern uint64_t gProgressTotal;   // expected work of the flash write
extern uint64_t gProgressBase;    // work of the erase passes completed so far
extern uint64_t gProgressDone;    // work done so far

// What this run's flash write changed of each entry of the MTD patch table (bits of
// UPDT_CHANGED_*), so that the rollback puts back exactly that; cleared when the write begins.
#define UPDT_CHANGED_WINDOW 0x1  // its device was given a new place or length
// Flash of its old place was erased, and perhaps written, through its own device or through one
// whose new place reaches into it.
#define UPDT_CHANGED_FLASH 0x2
#define UPDT_CHANGED_ENTRY 0x4  // its FIS directory entry was changed
extern int grgPatchPartChanged[UPDT_TABLE_SLOTS];

// ===========================================================================
// eMMC boot files (boot partition "/dev/sda4" mounted at "/tmp/bootmnt")
// ===========================================================================

#define UPDT_BOOT_DEVICE "/dev/sda4"
#define UPDT_BOOT_MOUNT_POINT "/tmp/bootmnt"

// Marks the entries whose image the update directory (the working directory) holds and measures
// them. 0, or -1 (logged) when a required image is missing or a file cannot be measured.
int VEXABootInitPatch(PatchPartInfo *table, int count);
// Saves the boot partition's files of the marked entries and its list into "vexab@ckup" on the
// volume. 0 (a file that cannot be saved is only logged), or -1 when the directory cannot be made.
int VEXABootBackupPatch(PatchPartInfo *table, int count);
// Copies the marked images into the boot partition under their names there and, unless
// smallUpdate, replaces its list with the update's lines for them. 0, -1 (logged), or the error
// number of a version record that cannot be read.
int VEXABootInstallPatch(PatchPartInfo *table, int count, int smallUpdate);
// Verifies dir against its "checksum.vexa": 0, or -1 (logged).
int VEXABootVerifyPatch(const char *dir);
// Puts the boot partition back as this run's backup found it: saved files and the list copied
// back, files that the install added removed. 0, or -1 (logged) when a file could not be put back.
int VEXABootRestorePatch(PatchPartInfo *table, int count);
// Mounts the boot partition at "/tmp/bootmnt" unless it is mounted there already; failures are
// only logged.
void UPDTBootMount(void);
// The eMMC step of the flash phase: mount, init, backup, install, verify (restore on failure),
// unmount, with progress 'P' 10 to 50. 0, or the error number (19, 15, 16 or 21).
int UPDTBootFilesPatch(int smallUpdate);

// ===========================================================================
// MTD patch table, resizing, backup, write, verify and rollback
// ===========================================================================

// A FIS record's name as a string: it need not be terminated within its 16 bytes.
std::string UPDTFisRecordName(const fis_image_desc &record);
const char *SzUPDTGetDeviceByName(const char *part);
int GetIdxByName(const char *part, const fis_image_desc *fis, int n);
int UPDTIsFixedPartition(const char *part);
int UPDTGetCksum(const char *path, char *crc, char *byteCount);
int UPDTInitPatchInfo(const fis_image_desc *fis, int n);
int ErrUPDTAdjustPartitionSize(PatchPartInfo *table, int count);
// Checks the plan that the patch table and the resize make against the flash of the n records
// before anything is written: 0, or -1 with a line naming the partition and the fault.
int UPDTCheckPatchPlan(const fis_image_desc *fis, int n);
// Whether two windows of flash share a byte; an empty one shares none.
bool UPDTWindowsOverlap(uint64_t start1, uint64_t size1, uint64_t start2, uint64_t size2);
// Checks the n records of a FIS directory (an update's image of it, or the one read back from
// flash) against the flash that the old directory of oldN records describes: none outside it and
// no two overlapping. A record that the old directory holds as it is stands as it was. 0, or -1
// with a line that names the records, func (the caller) and what (the directory checked).
int UPDTCheckFisRecords(const char *func, const char *what, const fis_image_desc *records, int n,
                        const fis_image_desc *oldFis, int oldN);
int UPDTBackupOldPartition(const fis_image_desc *fis, int n);
int UPDTDoPatch(const fis_image_desc *fis, int n);
int UPDTRollBack(const fis_image_desc *fis, int n);
int UPDTCopyFile(const char *src, const char *dst, int64_t len, int bufSize);
int UPDTVerifyFile(const char *src, const char *dst, int64_t len, int bufSize);

// ===========================================================================
// Post-action: migration backup, staging, package moves
// ===========================================================================

// The system-migration backup of the update's image files into "/.vexa/patch" of the installed
// root mounted at "/tmpRoot". 0 or -1.
int UPDTMigrationBackup(void);
// Stages "hda1.tgz" of the update directory on the volume (extracted or moved) with its checksum
// list. 0, or -1 on a staging failure (the caller removes the staged files).
int UPDTStageSystemArchive(const PatchVersionInfo *pInfo, int forceExtract);
// Removes what the staging put on the volume; failures are only logged.
void UPDTRemoveStagedFiles(void);
// Moves "packages", "indexdb.txz" and "vexahdpack_img.txz" to the volume; failures are only
// logged.
void UPDTMovePackages(void);

// ===========================================================================
// Failure tail: the services' upgrade reasons
// ===========================================================================

// Removes the custom item "vxm-upgrade" from every add-on package service; failures are only
// logged.
void UPDTResetServiceUpgradeReasons(void);

// ===========================================================================
// Pre-check for the user interface
// ===========================================================================

#define UPDT_CUSTOMIZED_REASON_FILE "/tmp/customized_reason"

// ===========================================================================
// Update hooks
// ===========================================================================

#define HOOK_TYPE_HARD 2

// One hook: an action compiled into the program, run while the installed build is not above
// version.
struct HookEntry {
    uint32_t version;     // highest installed build the hook runs on; 0: every build
    int (*action)(void);  // the hook's work, run in a child; null ends a table
    int32_t type;         // HOOK_TYPE_HARD for a hard pre-hook; other values: soft
};

extern const HookEntry gPreHookTable[];
extern const HookEntry gPostHookTable[];

// The installed build number from "buildnumber" of "/etc.defaults/VERSION"; 0 when absent, and
// 0 with a log line when the file or value cannot be read.
uint32_t HookGetCurrentBuild(void);
// Runs the hooks of table in order for the installed build. Pre-hooks (isPre 1): 0, or the
// result of the first failing hard hook, which stops the walk. Post-hooks: always 0; failures
// are logged.
int HookRunTableEntries(const HookEntry *table, int isPre, uint32_t build);
// 0 when the hook was skipped or succeeded, its action's result when it failed, -1 for null.
int HookRunEntry(const HookEntry *entry, uint32_t build);
// Runs action in a child with quiet standard streams: the child's exit byte (0 when a signal
// ended it), or -1 when the fork failed.
int HookRunInChild(int (*action)(void));
// The built-in pre-hook: does nothing; 0.
int HookNoopAction(void);

// ===========================================================================
// Reboot and power-off replacement
// ===========================================================================

// The power-on time lead minutes after hour:minute:second, one minute later from second 30 on,
// wrapped within the day (8-bit arithmetic, the date untouched).
void UPDTNextPowerOnTime(uint8_t second, uint8_t minute, uint8_t hour, int lead, uint8_t *outMinute,
                         uint8_t *outHour);
// Stops the hardware-control daemon (killed after five seconds) and programs a power-on every day
// at the next power-on time: 2 minutes after the local time on the running system, 1 minute after
// the hardware clock in the network-install environment. 0, or -1 (logged).
int UPDTScheduleNextPowerOn(void);
// Saves "/sbin/reboot" as "/sbin/reboot.bak" (an existing saved copy is kept), makes
// "/sbin/poweroff" and "/sbin/halt" copies of it on the running system and copies "updater" of
// the working directory to "/sbin/reboot". 0, -1 for a failed rename or removal, or the exit
// status of a failed copy (logged).
int UPDTReplaceRebootBinaries(void);
// Puts the saved "/sbin/reboot" back and, on the running system, makes "/sbin/poweroff" and
// "/sbin/halt" symbolic links to it. 0, -1 for a missing saved copy or a failed removal or
// rename, or the exit status of a failed link (logged).
int UPDTRestoreRebootBinaries(void);
// For a program named "reboot": programs the next power-on and, when that worked, runs
// "/sbin/poweroff"; 0. 1 for any other name; -1 (logged) for null.
int UPDTRebootOrPowerOff(const char *programPath);

// ===========================================================================
// Single-device MTD layout ("/dev/mtd0" cut into 8 partitions by the device kernel)
// ===========================================================================

#define UPDT_MSYS_PARTITIONS 8
#define UPDT_MSYS_ERASE_BLOCK 16384
#define UPDT_MSYS_FLASH_UNITS 967

// Fills records 0 to 7 from the device kernel's partition table: names from the patch table,
// sizes and data lengths from the kernel, flash bases consecutive from 0. 8, or -1 (logged).
int UPDTMSysGetPartitionInfo(fis_image_desc *records);
// Fills the patch table from the records and the update's image files (the current directory) and
// sets the erase block to 16384. 0, or -1 (logged) for bad arguments or when the images need 968
// or more units.
int UPDTMSysInitPatchInfo(const fis_image_desc *records, int n);
// Formats the flash for 967 units and cuts it into 8 partitions of units[i] units. 0, or -1
// (logged).
int UPDTMSysFormat(const uint32_t *units, int n);
// Writes the partitions with dd, re-partitioning first when an image does not fit (then every
// partition is rewritten, from its backup when the update has no image, as far as a partition
// that gave blocks away still reaches) and setting *repartitioned to 1. Progress 'P' 65, 70, ...
// by table position. 0, or -1 (logged).
int UPDTMSysDoPatch(const fis_image_desc *records, int n, int *repartitioned);
// Puts the old layout back (when repartitioned is 1) and rewrites every partition from its backup.
// 0, or -1 (logged).
int UPDTMSysRollBack(const fis_image_desc *records, int n, int repartitioned);

// ===========================================================================
// Modes
// ===========================================================================

// Verifies the recover patch "<szRoot>/.vexa/patch" against its list: 0, or -1 (logged).
int UPDTRecoverPatchCheck(const char *szRoot);
int UPDTDiskCheck(const char *szPath);
// Tells the user interface what to say before an update: 0, nothing to say; 62, the reason (or
// a failure of the check) is in "/tmp/customized_reason".
int UPDTPreCheck(void);
// Runs the built-in pre-hooks (isPre 1) or post-hooks (any other value) for the installed build:
// 0, or the result of a failing hard pre-hook.
int HookRunTable(int isPre);
// The full update from the directory of szArgv0 (or "upd@te" on the volume): 0, or the error
// number, which the progress record also shows negated under the run's stage letter.
int UPDTFullUpdate(const UPDTRunOptions *pOpts, const char *szArgv0);

#endif  // UPDATER_H
