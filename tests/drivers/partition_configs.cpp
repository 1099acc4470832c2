// Test driver: asks for one partition's configuration and prints "result start id" (id in hex).
// Usage: partition-configs <number> <disk|-> ; "-" passes a null disk. start and id are preset to
// 7 and 0x77, so a failure shows them untouched.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexa.h"

int main(int argc, char *argv[]) {
    if (argc != 3) {
        fprintf(stderr, "usage: partition-configs <number> <disk|->\n");
        return 2;
    }
    uint64_t start = 7;
    uint32_t id = 0x77;
    const char *disk = strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
    const int64_t size = RCPartitionConfigs(atoi(argv[1]), disk, &start, &id);
    printf("%" PRId64 " %" PRIu64 " %" PRIx32 "\n", size, start, id);
    return 0;
}
