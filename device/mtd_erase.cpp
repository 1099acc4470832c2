// Erasing an MTD device, whole or a range, and its write protection.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "mtd_internal.h"

namespace {

// Opens mtdDev read-write and reads its geometry; on failure logs under the caller's name and
// returns an empty descriptor.
vlibc::Fd OpenWithInfo(const char *func, const char *mtdDev, struct mtd_info_user &info) {
    vlibc::Fd fd(open(mtdDev, O_RDWR));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", func, __LINE__, mtdDev,
               errno);
        return fd;
    }
    if (ioctl(fd.get(), vexa_mtd::kMemGetInfo, &info) != 0) {
        syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", func, __LINE__,
               mtdDev, errno);
        fd.reset();
    }
    return fd;
}

int Erase(const vlibc::Fd &fd, const char *mtdDev, uint32_t start, uint32_t length) {
    struct erase_info_user range = {start, length};
    if (ioctl(fd.get(), vexa_mtd::kMemErase, &range) != 0) {
        syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", mtdDev, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int VEXAMTDErasePartition(const char *mtdDev) {
    if (mtdDev == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    struct mtd_info_user info = {};
    const vlibc::Fd fd = OpenWithInfo(__func__, mtdDev, info);
    if (!fd) {
        return -1;
    }
    return Erase(fd, mtdDev, 0, info.size);
}

int VEXAMTDErasePartitionRange(const char *mtdDev, uint32_t start, uint32_t length) {
    if (mtdDev == nullptr || length == 0) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    struct mtd_info_user info = {};
    const vlibc::Fd fd = OpenWithInfo(__func__, mtdDev, info);
    if (!fd) {
        return -1;
    }
    // The end of the range may equal the device's end; the sum is taken in 64 bits so that a
    // range that wraps around 4 GiB is refused too.
    if (length > info.size || start >= info.size || uint64_t(start) + length > info.size) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    return Erase(fd, mtdDev, start, length);
}

int VEXAMTDILock(const char *mtdDev, int lock) {
    if (mtdDev == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    struct mtd_info_user info = {};
    const vlibc::Fd fd = OpenWithInfo(__func__, mtdDev, info);
    if (!fd) {
        return -1;
    }
    struct erase_info_user range = {0, info.size};
    if (ioctl(fd.get(), lock == 1 ? vexa_mtd::kMemLock : vexa_mtd::kMemUnlock, &range) != 0) {
        syslog(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", mtdDev, errno);
        return -1;
    }
    return 0;
}

int VEXAMTDUnlock(const char *mtdDev) {
    return VEXAMTDILock(mtdDev, 0);
}
