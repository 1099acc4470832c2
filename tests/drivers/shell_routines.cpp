// Test driver for the updater's shell routines; prints the routine's result.
// Usage: shell-routines execute <command|-> | mount-root <device> | umount <path> <netInstall>
// ("-" passes a null command).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "updater.h"

int main(int argc, char *argv[]) {
    if (argc == 3 && strcmp(argv[1], "execute") == 0) {
        printf("%d\n", UPDTExecute(strcmp(argv[2], "-") == 0 ? nullptr : argv[2]));
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "mount-root") == 0) {
        printf("%d\n", UPDTMountRoot(argv[2]));
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "umount") == 0) {
        netInstall = atoi(argv[3]);
        printf("%d\n", UPDTUmount(argv[2]));
        return 0;
    }
    fprintf(stderr,
            "usage: shell-routines execute <cmd> | mount-root <dev> | umount <path> <net>\n");
    return 2;
}
