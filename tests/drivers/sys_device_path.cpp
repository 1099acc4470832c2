// Test driver: names the system partition's device and prints "result [text]".
// Usage: sys-device-path <buffer length|null>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexa.h"

int main(int argc, char *argv[]) {
    if (argc != 2) {
        fprintf(stderr, "usage: sys-device-path <length|null>\n");
        return 2;
    }
    char buffer[64];
    memset(buffer, 'X', sizeof(buffer));
    buffer[sizeof(buffer) - 1] = '\0';
    const bool null = strcmp(argv[1], "null") == 0;
    const int len = null ? 32 : atoi(argv[1]);
    const int result = VEXADiskSysDevicePathGet(null ? nullptr : buffer, len);
    printf("%d [%s]\n", result, null ? "" : buffer);
    return 0;
}
