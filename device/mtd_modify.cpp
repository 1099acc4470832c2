// The appliance kernel's MTD requests: a FIS directory entry change and a partition's new place.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "mtd_internal.h"

// Hands the caller's FIS change record to the kernel's modify request on the device opened
// read-write. Returns 0 on success and -1 when the argument check, the open or the request fails.
int VEXAMTDModifyFISEntry(const char *mtdDev, const VEXAFISModifyRequest *request) {
    if (mtdDev == nullptr || request == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    vlibc::Fd fd(open(mtdDev, O_RDWR));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
               mtdDev, errno);
        return -1;
    }
    // The kernel only reads the record.
    if (ioctl(fd.get(), vexa_mtd::kModifyFisEntry, request) != 0) {
        syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__,
               mtdDev, errno);
        return -1;
    }
    return 0;
}

// Asks the kernel to give the partition a new offset and size. No range check is made here, so
// only the kernel judges the two values.
int VEXAMTDModifyPartitionSize(const char *mtdDev, uint32_t offset, uint32_t size) {
    if (mtdDev == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    vlibc::Fd fd(open(mtdDev, O_RDWR));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
               mtdDev, errno);
        return -1;
    }
    // Aggregate initialization fills the request's fields in declaration order, offset first, then
    // size.
    VEXAPartitionSizeRequest request = {offset, size};
    if (ioctl(fd.get(), vexa_mtd::kSetPartitionSize, &request) != 0) {
        syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", mtdDev, errno);
        return -1;
    }
    return 0;
}
