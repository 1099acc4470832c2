// Test driver for the reboot replacement; prints the function's result. It refuses to run
// anywhere but inside a simulated appliance whose "/sbin" is its own tmpfs of stand-ins, so that
// nothing it does can reach a real reboot, poweroff or halt.
// Usage: reboot-replace replace | restore | schedule | reboot-or-poweroff <path|->
#include <linux/magic.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "updater.h"

namespace {

// The appliance's own /sbin: a real directory on a tmpfs, marked by the test's stand-ins.
bool InsideApplianceSbin() {
    struct stat st;
    struct statfs fs;
    return lstat("/sbin", &st) == 0 && S_ISDIR(st.st_mode) && statfs("/sbin", &fs) == 0 &&
           fs.f_type == TMPFS_MAGIC && access("/sbin/.stand-ins", F_OK) == 0;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (!InsideApplianceSbin()) {
        fprintf(stderr, "reboot-replace: refusing to run outside the simulated appliance\n");
        return 99;
    }
    if (argc == 2 && strcmp(argv[1], "replace") == 0) {
        printf("%d\n", UPDTReplaceRebootBinaries());
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "restore") == 0) {
        printf("%d\n", UPDTRestoreRebootBinaries());
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "schedule") == 0) {
        printf("%d\n", UPDTScheduleNextPowerOn());
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "reboot-or-poweroff") == 0) {
        printf("%d\n", UPDTRebootOrPowerOff(strcmp(argv[2], "-") == 0 ? nullptr : argv[2]));
        return 0;
    }
    fprintf(stderr,
            "usage: reboot-replace replace | restore | schedule | "
            "reboot-or-poweroff <path|->\n");
    return 2;
}
