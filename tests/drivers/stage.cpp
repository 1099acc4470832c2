// Test driver run inside the simulated appliance: the post-action's staging, migration backup and
// package moves on the appliance's fixed paths.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "updater.h"

namespace {

// The road runs the post-action inside the update directory and knows its absolute path.
bool EnterUpdateDir(const char *dir) {
    if (chdir(dir) != 0 || getcwd(gszUpdateDir, sizeof(gszUpdateDir)) == nullptr) {
        perror("update directory");
        return false;
    }
    return true;
}

void SetVolume(const char *volume) {
    snprintf(gszVolumePath, sizeof(gszVolumePath), "%s", volume);
}

// The working directory the function left behind, for the tests to see.
void PrintResult(int rc) {
    char cwd[4096] = "";
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        cwd[0] = '\0';
    }
    printf("rc=%d\ncwd=%s\n", rc, cwd);
}

}  // namespace

// stage archive <update dir> <volume> <-x 0|1> <extract> <package> <indexdb> <hdpack> [remove]
//     stages "hda1.tgz" with these sizes (kilobytes); with "remove" a failure then removes the
//     staged files as the road does
// stage remove <volume>                     removes the staged files
// stage migrate <update dir>                the system-migration backup
// stage packages <update dir> <volume>      the package moves
// stage verify <dir>                        verifies dir against its checksum list
int main(int argc, char *argv[]) {
    if ((argc == 9 || argc == 10) && strcmp(argv[1], "archive") == 0) {
        if (!EnterUpdateDir(argv[2])) {
            return 2;
        }
        SetVolume(argv[3]);
        PatchVersionInfo info;
        memset(&info, 0, sizeof(info));
        info.extractSize = strtoll(argv[5], nullptr, 10);
        info.packageExtractSize = strtoll(argv[6], nullptr, 10);
        info.indexdbExtractSize = strtoll(argv[7], nullptr, 10);
        info.vexahdpackImgExtractSize = strtoll(argv[8], nullptr, 10);
        const int rc = UPDTStageSystemArchive(&info, atoi(argv[4]));
        PrintResult(rc);
        if (rc != 0 && argc == 10 && strcmp(argv[9], "remove") == 0) {
            UPDTRemoveStagedFiles();
        }
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "remove") == 0) {
        SetVolume(argv[2]);
        UPDTRemoveStagedFiles();
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "migrate") == 0) {
        if (!EnterUpdateDir(argv[2])) {
            return 2;
        }
        PrintResult(UPDTMigrationBackup());
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "packages") == 0) {
        if (!EnterUpdateDir(argv[2])) {
            return 2;
        }
        SetVolume(argv[3]);
        UPDTMovePackages();
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "verify") == 0) {
        printf("0x%04X\n", VEXAChecksumListVerify(argv[2]));
        return 0;
    }
    fprintf(
        stderr,
        "usage: stage archive <dir> <volume> <x> <extract> <package> <indexdb> <hdpack> "
        "[remove] | remove <volume> | migrate <dir> | packages <dir> <volume> | verify <dir>\n");
    return 2;
}
