// Device geometry of an MTD device: its mtd_info_user record.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "mtd_internal.h"

// Fills info with the device's mtd_info_user record; len must be at least that record's size, and
// any bytes past the record stay zero. Returns 0 on success and -1 on any failure.
int VEXAMTDGetDeviceInfo(const char *mtdDev, void *info, unsigned int len) {
    if (mtdDev == nullptr || info == nullptr || len < sizeof(struct mtd_info_user)) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // Zeroing first means a failed open leaves info all zero rather than holding stale contents.
    memset(info, 0, len);
    vlibc::Fd fd(open(mtdDev, O_RDONLY));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (ioctl(fd.get(), vexa_mtd::kMemGetInfo, info) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}
