// Test driver: runs the update analysis on an update directory and prints
// "result extractSize packageExtractSize".
// Usage: analyze <netInstall 0|1> <update directory>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "updater.h"

int main(int argc, char *argv[]) {
    if (argc != 3) {
        fprintf(stderr, "usage: analyze <netInstall> <update directory>\n");
        return 2;
    }
    netInstall = atoi(argv[1]);
    // The full update enters the update directory and records its absolute path first.
    if (chdir(argv[2]) != 0 || getcwd(gszUpdateDir, sizeof(gszUpdateDir)) == nullptr) {
        perror("update directory");
        return 2;
    }
    PatchVersionInfo info;
    memset(&info, 0x5A, sizeof(info));
    const int result = UPDTAnalyze(netInstall, &info);
    printf("%d %" PRId64 " %" PRId64 "\n", result, info.extractSize, info.packageExtractSize);
    return 0;
}
