// Test driver for the hardware commands and the power-on schedule; prints each call's result.
// Usage: hw-control send <code> <len> <data|-> | schedule <enabled> <count> [<hh:mm/mask> ...]
//        | schedule-null   (numbers decimal or 0x hexadecimal; "-" passes null data)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vexa.h"

namespace {

long Number(const char *text) {
    return strtol(text, nullptr, 0);
}

long ElapsedMs(const timespec &from) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc == 5 && strcmp(argv[1], "send") == 0) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        const int result = VEXAHWCommandSend(int(Number(argv[2])), int(Number(argv[3])),
                                             strcmp(argv[4], "-") == 0 ? nullptr : argv[4]);
        printf("%d ms=%ld\n", result, ElapsedMs(start));
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "schedule") == 0) {
        VEXAAutoPowerOnSchedule schedule;
        // Bytes past the given entries are set, to show what the device is sent of them.
        memset(&schedule, 0x5a, sizeof(schedule));
        schedule.enabled = int(Number(argv[2]));
        schedule.count = int(Number(argv[3]));
        for (int i = 4; i < argc && i - 4 < VEXA_AUTO_POWER_ON_ENTRIES; ++i) {
            unsigned hour = 0, minute = 0, mask = 0;
            if (sscanf(argv[i], "%u:%u/%x", &hour, &minute, &mask) != 3) {
                fprintf(stderr, "bad entry %s\n", argv[i]);
                return 2;
            }
            schedule.entries[i - 4] = {uint8_t(minute), uint8_t(hour), uint8_t(mask)};
        }
        const VEXAAutoPowerOnSchedule before = schedule;
        const int result = VEXAExternalAutoPowerOnHwSet(&schedule);
        printf("%d unchanged=%d\n", result, memcmp(&before, &schedule, sizeof(schedule)) == 0);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "schedule-null") == 0) {
        const int result = VEXAExternalAutoPowerOnHwSet(nullptr);
        printf("%d error=%#x source=%s\n", result, VLIBCErrorGet(),
               VLIBCErrorFileGet() != nullptr ? VLIBCErrorFileGet() : "(null)");
        return 0;
    }
    fprintf(stderr,
            "usage: hw-control send <code> <len> <data|-> | schedule <enabled> <count> "
            "[<hh:mm/mask> ...] | schedule-null\n");
    return 2;
}
