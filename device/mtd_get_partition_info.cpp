// Reading the RedBoot FIS directory from the start of an MTD device.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <syslog.h>

#include "mtd_internal.h"

// Reads fixed-size FIS records from the device's start until one whose first byte is 0xFF. It
// returns the number of records before that one and sets *endOffset to the end record's byte
// offset. Example: two records followed by the end record give 2 and an *endOffset of 512.
int VEXAMTDGetPartitionInfo(const char *mtdDev, void *buf, int bufSize, int *endOffset) {
    const bool countOnly = buf == nullptr && bufSize == 0;
    const bool copy = buf != nullptr && bufSize > 0;
    // Besides a null buf with size 0, which only counts, and a real buf with a positive size,
    // which copies, every other combination is refused (for example, a null buf with a nonzero
    // size).
    if (mtdDev == nullptr || endOffset == nullptr || (!countOnly && !copy)) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    vlibc::Fd fd(open(mtdDev, O_RDONLY));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    int count = 0;
    int offset = 0;
    unsigned char record[vexa_mtd::kFisRecordSize];
    for (;;) {
        memset(record, 0, sizeof(record));
        // A short read, including reaching the device's end before any end record, fails the whole
        // call.
        if (VLIBCProcRead(fd.get(), record, sizeof(record)) != ssize_t(sizeof(record))) {
            syslog(LOG_ERR, "%s(%d): failed to read from %s(errno = %d)", __func__, __LINE__,
                   mtdDev, errno);
            return -1;
        }
        if (record[0] == 0xFF) {
            *endOffset = offset;
            return count;
        }
        offset += vexa_mtd::kFisRecordSize;
        ++count;
        if (copy) {
            // The entry must fit whole; the end record is never copied.
            if (offset > bufSize) {
                syslog(LOG_ERR, "%s(%d): not enough memory", __func__, __LINE__);
                return -1;
            }
            // Each record lands in its own slot, at offset minus one record size. With bufSize
            // 300, the first record fits, but the second one (offset 512) fails the call.
            memcpy(static_cast<unsigned char *>(buf) + offset - vexa_mtd::kFisRecordSize, record,
                   sizeof(record));
        }
    }
}
