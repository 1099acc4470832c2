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
// Writes the progress record "%c:%d:" plus six blanks, value capped at 100.
int UPDTSetProgress(char stage, int value);
// Appends a line of the local time, a tab and msg to the update log; failures are silent.
void UPDTWriteUpdateLog(const char *msg);
// Writes key="value" over the start of the message file through the locked writer.
int UPDTSetMessage(const char *key, const char *value);

// ===========================================================================
// Version records and version rules
// ===========================================================================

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

// ===========================================================================
// Modes
// ===========================================================================

int UPDTRecoverPatchCheck(const char *szRoot);
int UPDTDiskCheck(const char *szPath);
int UPDTPreCheck(void);
int HookRunTable(int isPre);
int UPDTFullUpdate(const UPDTRunOptions *pOpts, const char *szArgv0);

#endif  // UPDATER_H
