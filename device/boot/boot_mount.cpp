// Mounting the boot and EFI partitions under the boot lock.
#include <errno.h>
#include <sys/mount.h>
#include <syslog.h>

#include "vexa.h"

namespace {

constexpr char kSource[] = "boot/boot_mount";

int (*gMountHook)(const char *, const char *, const char *, unsigned long, const void *) = nullptr;

// Takes this process's wrappers have made and not yet released: an unmount releases the lock only
// after a take, so it never frees a lock that another process holds.
int gWrapperTakes = 0;

int Mount(const char *dev, const char *dir, const char *fstype) {
    if (gMountHook != nullptr) {
        return gMountHook(dev, dir, fstype, MS_SILENT, nullptr);
    }
    return mount(dev, dir, fstype, MS_SILENT, nullptr);
}

int PartitionMount(const char *dev, const char *dir, int mount) {
    if (mount == 1) {
        // The device path is passed on whole: cut to a fixed buffer, it could name another device.
        if (!VEXABootLock()) {
            return -1;
        }
        if (VEXABootDeviceMount(dev, dir) != 0) {
            (void)VEXABootUnlock();
            return -1;
        }
        ++gWrapperTakes;
        return 0;
    }
    (void)umount(dir);
    if (gWrapperTakes > 0) {
        --gWrapperTakes;
        (void)VEXABootUnlock();
    }
    return 0;
}

}  // namespace

void VEXABootMountSetHook(int (*hook)(const char *source, const char *target, const char *fstype,
                                      unsigned long flags, const void *data)) {
    gMountHook = hook;
}

int VEXABootDeviceMount(const char *dev, const char *dir) {
    // The directory comes from the caller: "--" keeps one that begins with "-" an operand.
    if (VLIBCProcExec("/bin/mkdir", "-p", "--", dir) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", kSource, __LINE__);
        return -1;
    }
    if (Mount(dev, dir, "ext2") == 0) {
        return 0;
    }
    // Busy: already mounted there, or the mount point is in use; a second type changes nothing.
    if (errno == EBUSY) {
        return -1;
    }
    if (Mount(dev, dir, "vfat") == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", kSource, __LINE__,
               dev, dir, errno);
    }
    return -1;
}

int VEXABootPartitionMount(const char *dev, int mount) {
    return PartitionMount(dev != nullptr ? dev : VEXA_BOOT_DEVICE, VEXA_BOOT_MOUNT_POINT, mount);
}

int VEXAEfiPartitionMount(int mount) {
    return PartitionMount(VEXA_EFI_DEVICE, VEXA_EFI_MOUNT_POINT, mount);
}

int VEXABootMount(void) {
    return VEXABootPartitionMount(VEXA_BOOT_DEVICE, 1);
}

int VEXABootUmount(void) {
    return VEXABootPartitionMount(VEXA_BOOT_DEVICE, 0);
}
