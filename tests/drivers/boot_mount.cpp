// Test driver for the boot partition's lock and mounts; runs its steps in order and prints one
// line per step. It takes an IPC namespace of its own, so the lock's semaphore set never reaches
// the host.
// Steps: mount <dev|-> | umount | efi-mount | efi-umount | device-mount <dev> <dir> | sem
//        | fstype <dir> (the type mounted there, "none" when nothing is)
#include <mntent.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/sem.h>

#include <string>

#include "vexa.h"

int main(int argc, char *argv[]) {
    if (unshare(CLONE_NEWIPC) != 0) {
        perror("unshare");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const char *step = argv[i];
        if (strcmp(step, "mount") == 0 && i + 1 < argc) {
            const char *dev = argv[++i];
            printf("mount %d\n", VEXABootPartitionMount(strcmp(dev, "-") == 0 ? nullptr : dev, 1));
        } else if (strcmp(step, "umount") == 0) {
            printf("umount %d\n", VEXABootUmount());
        } else if (strcmp(step, "efi-mount") == 0) {
            printf("efi-mount %d\n", VEXAEfiPartitionMount(1));
        } else if (strcmp(step, "efi-umount") == 0) {
            printf("efi-umount %d\n", VEXAEfiPartitionMount(0));
        } else if (strcmp(step, "device-mount") == 0 && i + 2 < argc) {
            printf("device-mount %d\n", VEXABootDeviceMount(argv[i + 1], argv[i + 2]));
            i += 2;
        } else if (strcmp(step, "fstype") == 0 && i + 1 < argc) {
            const char *dir = argv[++i];
            std::string type = "none";
            FILE *mounts = setmntent("/proc/mounts", "r");
            while (mounts != nullptr) {
                const struct mntent *entry = getmntent(mounts);
                if (entry == nullptr) break;
                if (strcmp(entry->mnt_dir, dir) == 0) type = entry->mnt_type;
            }
            if (mounts != nullptr) endmntent(mounts);
            printf("fstype %s\n", type.c_str());
        } else if (strcmp(step, "sem") == 0) {
            const int id = semget(0x60088384, 1, 0);
            printf("sem %d\n", id < 0 ? -1 : semctl(id, 0, GETVAL));
        } else {
            fprintf(stderr, "bad step %s\n", step);
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
