// The block device that holds the installed system partition.
#include <stdio.h>
#include <syslog.h>

#include "vexa.h"

namespace {
constexpr char kSource[] = "disk_sys_device_path_get";
}

int VEXADiskSysDevicePathGet(char *szDevPath, int len) {
    // The capability is asked first, whatever the arguments.
    const int raid = VLIBCConfSupportRaid();
    if (szDevPath == nullptr || len == 0) {
        syslog(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero",
               kSource, __LINE__);
        return -1;
    }
    if (raid) {
        snprintf(szDevPath, static_cast<size_t>(len), "%s", "/dev/md0");
    } else {
        snprintf(szDevPath, static_cast<size_t>(len), "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
