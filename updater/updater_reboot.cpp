// Reboot replaced by a power-off with an automatic power-on shortly afterwards.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "updater.h"

namespace {

// Prefix of every log line in this file.
constexpr char kSource[] = "updater_reboot";
constexpr char kHwctldPidFile[] = "/var/run/hwctld.pid";
constexpr char kReboot[] = "/sbin/reboot";
constexpr char kPoweroff[] = "/sbin/poweroff";
constexpr char kHalt[] = "/sbin/halt";
// Whether this path exists picks the branch: with it the power-on time comes from the system clock
// with a two-minute lead, and poweroff and halt are replaced and restored too; without it the
// hardware clock is read with a one-minute lead, and only reboot is touched.
constexpr char kInitrd[] = "/initrd";
// Read of the hardware clock: 7 bytes, of which the first three are second, minute and hour.
constexpr unsigned long kClockRequest = 0xC0074B05;
constexpr int kClockRecordSize = 7;
// Ties the request number to a 7-byte read-write buffer, so a change of the record size fails the
// build instead of mismatching the device.
static_assert(kClockRequest == _IOWR('K', 5, char[kClockRecordSize]));

// Exit status of a command run by system(): bits 8 to 15 of its wait status.
int Shell(const char *cmd) {
    // A system() result of -1, when no shell could run, shifts to 255 here, so it still reads as a
    // failure.
    return (system(cmd) >> 8) & 0xFF;
}

// The saved copy of the reboot program: "/sbin/reboot.bak".
const char *SavedReboot() {
    // The buffer is static, so the pointer outlives the call; every call writes the same text into
    // it, so both calls on one line yield equal strings.
    static char saved[64];
    snprintf(saved, sizeof(saved), "%s.bak", kReboot);
    return saved;
}

// Removes a program file for the restore. A replacement that stopped part-way may already have
// removed it, and a name that is gone counts as removed.
bool RemoveIfPresent(const char *path) {
    // The || stops at a successful unlink, so errno is read only after a failure.
    return unlink(path) == 0 || errno == ENOENT;
}

// Waits up to five seconds for the hardware-control daemon to end, then kills it.
void StopHwctld() {
    const int pid = VLIBCProcPidFileRead(kHwctldPidFile);
    // A pid of zero or less is never passed to kill(), where it would address a process group
    // instead of the daemon.
    if (pid <= 0) {
        return;
    }
    // At most five checks one second apart; a daemon that ends in between returns early, so
    // SIGKILL comes only after about five seconds.
    for (int n = 5; n >= 1; --n) {
        if (!VLIBCProcAlive(pid)) {
            return;
        }
        syslog(LOG_ERR, "%s:%d Waiting for hwctld terminatation --- %d", kSource, __LINE__, n);
        sleep(1);
    }
    syslog(LOG_ERR, "%s:%d Send SIGKILL to Hwctld", kSource, __LINE__);
    (void)kill(pid, SIGKILL);
    // The wait after SIGKILL is not checked: the function returns whether or not the daemon has
    // ended.
    sleep(3);
}

}  // namespace

// Adds the lead in minutes, plus one more when the seconds are past 29, then wraps once. Example:
// 23:59:45 with lead 2 gives minute 61, then 62, which becomes 2 with hour 24, then 0, so 00:02.
// Only one wrap is done, so minute plus lead plus one must stay below 120.
void UPDTNextPowerOnTime(uint8_t second, uint8_t minute, uint8_t hour, int lead, uint8_t *outMinute,
                         uint8_t *outHour) {
    minute = static_cast<uint8_t>(minute + lead);
    if (second > 29) {
        ++minute;
    }
    if (minute > 59) {
        minute = static_cast<uint8_t>(minute - 60);
        ++hour;
        if (hour > 23) {
            hour = static_cast<uint8_t>(hour - 24);
        }
    }
    *outMinute = minute;
    *outHour = hour;
}

// Sets a single daily entry of the hardware auto power-on a minute or two ahead, after the
// hardware-control daemon has been stopped. 0, or -1 when the clock cannot be read or the schedule
// cannot be set.
int UPDTScheduleNextPowerOn(void) {
    StopHwctld();
    uint8_t second = 0;
    uint8_t minute = 0;
    uint8_t hour = 0;
    int lead = 0;
    if (access(kInitrd, F_OK) == 0) {
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        second = static_cast<uint8_t>(local.tm_sec);
        minute = static_cast<uint8_t>(local.tm_min);
        hour = static_cast<uint8_t>(local.tm_hour);
        lead = 2;
    } else {
        vlibc::Fd fd(open(VEXA_BIOS_DEVICE, O_RDWR));
        if (!fd) {
            syslog(LOG_ERR, "%s:%d Failed to get device.", kSource, __LINE__);
            return -1;
        }
        // Only the first three bytes are used; the rest of the record is ignored.
        unsigned char clock[kClockRecordSize] = {};
        if (ioctl(fd.get(), kClockRequest, clock) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get current time.", kSource, __LINE__);
            return -1;
        }
        second = clock[0];
        minute = clock[1];
        hour = clock[2];
        lead = 1;
    }
    VEXAAutoPowerOnSchedule schedule;
    // Zeroing clears every entry and field besides the first entry, which is the only one counted.
    memset(&schedule, 0, sizeof(schedule));
    schedule.count = 1;
    schedule.enabled = 1;
    UPDTNextPowerOnTime(second, minute, hour, lead, &schedule.entries[0].minute,
                        &schedule.entries[0].hour);
    schedule.entries[0].weekdays = 0x7F;
    if (VEXAExternalAutoPowerOnHwSet(&schedule) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set next power-on. please do it manually.", kSource,
               __LINE__);
        return -1;
    }
    return 0;
}

// Order matters: reboot is saved first, poweroff and halt are then made copies of that saved
// original, and last the program "updater" from the working directory becomes reboot. -1 on a
// rename or unlink failure, otherwise the failing copy's exit status.
int UPDTReplaceRebootBinaries(void) {
    char szCmd[256];
    // A saved copy left by an earlier replacement still holds the original program: renaming the
    // replaced reboot over it would lose the original for good.
    if (access(SavedReboot(), F_OK) != 0 && rename(kReboot, SavedReboot()) != 0) {
        syslog(LOG_ERR, "%s:%d failed to backup reboot binary.", kSource, __LINE__);
        return -1;
    }
    if (access(kInitrd, F_OK) == 0) {
        if (unlink(kPoweroff) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove original poweroff.", kSource, __LINE__);
            return -1;
        }
        if (unlink(kHalt) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove original halt.", kSource, __LINE__);
            return -1;
        }
        snprintf(szCmd, sizeof(szCmd), "/bin/cp -af %s.bak %s", kReboot, kPoweroff);
        int status = Shell(szCmd);
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d failed to create new poweroff.", kSource, __LINE__);
            return status;
        }
        snprintf(szCmd, sizeof(szCmd), "/bin/cp -af %s.bak %s", kReboot, kHalt);
        status = Shell(szCmd);
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d failed to create new halt.", kSource, __LINE__);
            return status;
        }
    }
    // The path is relative, so this works only when the run stands in the directory that holds the
    // updater.
    snprintf(szCmd, sizeof(szCmd), "/bin/cp -af updater %s", kReboot);
    const int status = Shell(szCmd);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d failed to create new reboot.", kSource, __LINE__);
        return status;
    }
    return 0;
}

// Undoes UPDTReplaceRebootBinaries: the saved copy must exist, the replaced reboot is removed and
// the copy renamed back. 0, -1, or a failing link command's exit status.
int UPDTRestoreRebootBinaries(void) {
    if (access(SavedReboot(), F_OK) != 0) {
        syslog(LOG_ERR, "%s:%d backup file does not exist.", kSource, __LINE__);
        return -1;
    }
    if (!RemoveIfPresent(kReboot)) {
        syslog(LOG_ERR, "%s:%d failed to remove replaced reboot.", kSource, __LINE__);
        return -1;
    }
    if (rename(SavedReboot(), kReboot) != 0) {
        syslog(LOG_ERR, "%s:%d failed to restore reboot binary.", kSource, __LINE__);
        return -1;
    }
    // Without the path, poweroff and halt were never replaced, so reboot alone is restored.
    if (access(kInitrd, F_OK) != 0) {
        return 0;
    }
    if (!RemoveIfPresent(kPoweroff)) {
        syslog(LOG_ERR, "%s:%d failed to remove replaced poweroff.", kSource, __LINE__);
        return -1;
    }
    if (!RemoveIfPresent(kHalt)) {
        syslog(LOG_ERR, "%s:%d failed to remove replaced halt.", kSource, __LINE__);
        return -1;
    }
    char szCmd[256];
    // Poweroff and halt come back as symbolic links to reboot, not as copies.
    snprintf(szCmd, sizeof(szCmd), "/bin/ln -s %s %s", kReboot, kPoweroff);
    int status = Shell(szCmd);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d failed to restore poweroff.", kSource, __LINE__);
        return status;
    }
    snprintf(szCmd, sizeof(szCmd), "/bin/ln -s %s %s", kReboot, kHalt);
    status = Shell(szCmd);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d failed to restore halt.", kSource, __LINE__);
        return status;
    }
    return 0;
}

// Returns 1 when the program's last path component is not exactly "reboot" (e.g. "reboot.bak"), so
// the caller goes on with its own work; 0 when a reboot was handled.
int UPDTRebootOrPowerOff(const char *programPath) {
    if (programPath == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid parameter.", kSource, __LINE__);
        return -1;
    }
    const char *slash = strrchr(programPath, '/');
    const char *name = slash != nullptr ? slash + 1 : programPath;
    if (strcmp(name, "reboot") != 0) {
        return 1;
    }
    // When no power-on could be set, the machine is not powered off, since it would not come back
    // by itself.
    if (UPDTScheduleNextPowerOn() != 0) {
        return 0;
    }
    (void)system(kPoweroff);
    return 0;
}
