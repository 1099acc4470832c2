// Test driver for the boot files of eMMC models, run in the simulated appliance from the update
// directory; prints the results.
// Usage: emmc-boot step <small> <group> <volume>      the eMMC step of the flash phase
//        emmc-boot rollback <small> <group> <volume>  the step, then the rollback tail's restore
//        emmc-boot restore <volume>                   mount, init and restore alone
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "updater.h"

namespace {

// The run settings and the boot-file table as the full update sets them on an eMMC model.
void SetUp(const char *volume, int group) {
    gSupportEmmcBoot = 1;
    gGroupUpdate = group;
    snprintf(gszVolumePath, sizeof(gszVolumePath), "%s", volume);
    if (getcwd(gszUpdateDir, sizeof(gszUpdateDir)) == nullptr) {
        gszUpdateDir[0] = '\0';
    }
    const PatchPartInfo kTemplate[] = {
        {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
        {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
        {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
    };
    for (int i = 0; i < 3; ++i) {
        gBootFileTable[i] = kTemplate[i];
    }
    gEmmcCount = 3;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc == 5 && strcmp(argv[1], "step") == 0) {
        SetUp(argv[4], atoi(argv[3]));
        printf("%d\n", UPDTBootFilesPatch(atoi(argv[2])));
        return 0;
    }
    if (argc == 5 && strcmp(argv[1], "rollback") == 0) {
        SetUp(argv[4], atoi(argv[3]));
        printf("%d\n", UPDTBootFilesPatch(atoi(argv[2])));
        UPDTBootMount();
        printf("%d\n", VEXABootRestorePatch(gBootFileTable, gEmmcCount));
        (void)UPDTUmount(UPDT_BOOT_MOUNT_POINT);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "restore") == 0) {
        SetUp(argv[2], 0);
        UPDTBootMount();
        printf("%d\n", VEXABootInitPatch(gBootFileTable, gEmmcCount));
        printf("%d\n", VEXABootRestorePatch(gBootFileTable, gEmmcCount));
        (void)UPDTUmount(UPDT_BOOT_MOUNT_POINT);
        return 0;
    }
    fprintf(stderr, "usage: emmc-boot step|rollback <small> <group> <volume> | restore <volume>\n");
    return 2;
}
