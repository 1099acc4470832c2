// The boot-partition lock: one semaphore shared by every process of the appliance.
#include <errno.h>
#include <fcntl.h>
#include <sys/sem.h>
#include <syslog.h>

#include "vexa.h"

namespace {

constexpr char kSource[] = "boot/boot_lock";
constexpr key_t kBootSemKey = 0x60088384;
constexpr char kInstallFlag[] = "/proc/sys/kernel/vexa_install_flag";

// Adds delta to the lock's value; SEM_UNDO gives a holder's count back when it exits.
bool SemAdd(int semid, short delta) {
    // Semaphore number 0 of the set; with delta -1 the call blocks while the value is 0.
    struct sembuf op = {0, delta, SEM_UNDO};
    if (semop(semid, &op, 1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        return false;
    }
    return true;
}

}  // namespace

int VEXAInstallFlagSupported(void) {
    return 0;
}

// Gives 1 with *semid set, either after creating the set with value 1 or after opening an existing
// one; gives 0 on any failure.
int VEXABootSemGet(int *semid) {
    if (semid == nullptr) {
        return 0;
    }
    // IPC_EXCL lets only one process create and set up the set, while the others get EEXIST and
    // open it below.
    int id = semget(kBootSemKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        // A process that opens the set before this value is set waits in its take until it is.
        if (semctl(id, 0, SETVAL, 1) != 0) {
            return 0;
        }
        *semid = id;
        return 1;
    }
    if (errno != EEXIST) {
        return 0;
    }
    id = semget(kBootSemKey, 1, 0666);
    if (id < 0) {
        return 0;
    }
    *semid = id;
    return 1;
}

int VEXABootSemSignal(void) {
    int semid = -1;
    if (!VEXABootSemGet(&semid)) {
        syslog(LOG_ERR, "VEXABootSemGet fail\n");
        return 0;
    }
    return SemAdd(semid, 1) ? 1 : 0;
}

// Takes the lock by lowering the value from 1 to 0 and blocks while another process holds it; each
// success must be paired with VEXABootUnlock.
int VEXABootLock(void) {
    int semid = -1;
    if (!VEXABootSemGet(&semid)) {
        syslog(LOG_ERR, "VEXABootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!SemAdd(semid, -1)) {
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    // Any failure after the semaphore was taken gives it back before returning 0, so a failed lock
    // leaves nothing held.
    if (VEXAInstallFlagSupported()) {
        vlibc::Fd fd(open(kInstallFlag, O_RDWR));
        if (!fd) {
            syslog(LOG_ERR, "%s(%d): failed to open %s", kSource, __LINE__, kInstallFlag);
            (void)VEXABootSemSignal();
            return 0;
        }
        if (VLIBCProcWrite(fd.get(), "1", 1) != 1) {
            syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", kSource, __LINE__, kInstallFlag);
            (void)VEXABootSemSignal();
            return 0;
        }
    }
    return 1;
}

// The semaphore is released even when the flag write fails; the result reflects only that write,
// and a failed release is just logged.
int VEXABootUnlock(void) {
    int result = 1;
    if (VEXAInstallFlagSupported()) {
        vlibc::Fd fd(open(kInstallFlag, O_RDWR));
        if (!fd) {
            syslog(LOG_ERR, "%s(%d): failed to open %s", kSource, __LINE__, kInstallFlag);
            result = 0;
        } else if (VLIBCProcWrite(fd.get(), "0", 1) != 1) {
            syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", kSource, __LINE__, kInstallFlag);
            result = 0;
        }
    }
    if (!VEXABootSemSignal()) {
        syslog(LOG_ERR, "Signal fail");
    }
    return result;
}
