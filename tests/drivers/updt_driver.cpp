// Test driver run inside the simulated appliance: calls the updater's functions on fixed paths.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "updater.h"

// updt-driver progress <letter> <value>   writes one progress record, prints the writer's result
// updt-driver message <key> <value>      writes the message file through the locked writer
// updt-driver settings [options...]       runs the entry, then prints the run settings it left
int main(int argc, char *argv[]) {
    if (argc >= 4 && strcmp(argv[1], "progress") == 0) {
        printf("%d\n", UPDTSetProgress(argv[2][0], atoi(argv[3])));
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "message") == 0) {
        printf("%d\n", UPDTSetMessage(argv[2], argv[3]));
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "settings") == 0) {
        argv[1] = argv[0];
        const int rc = UPDTMain(argc - 1, argv + 1);
        printf("rc=%d\nvolume=%s\nlanguage=%s\nself=%s\ngroup=%d\nemmc=%d\nnetinstall=%d\n", rc,
               gszVolumePath, gszLanguage, gszSelfPath, gGroupUpdate, gSupportEmmcBoot, netInstall);
        return 0;
    }
    fprintf(stderr,
            "usage: updt-driver progress <letter> <value> | message <key> <value> | settings "
            "[options...]\n");
    return 2;
}
