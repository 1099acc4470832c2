// The MTD patch table and device table filled as the full update fills them, for tests and drivers.
#ifndef MTD_TABLES_H
#define MTD_TABLES_H

#include <string.h>

#include "updater.h"

namespace testsupport {

// The appliance's MTD devices of the six partitions, in table order.
inline constexpr const char *kApplianceMtdDevices[6] = {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2",
                                                        "/dev/mtd3", "/dev/mtd4", "/dev/mtd5"};

// Copies the six-entry partition template into grgPatchPartInfo (every other field 0, required
// 1), sets gPatchPartCount to 6, pairs each partition with devices[i] in grgPartDevice and makes
// the device of "FIS Directory" gszDevMtdPartition. The device strings must outlive the tables.
inline void FillMtdTables(const char *const (&devices)[6] = kApplianceMtdDevices) {
    static const char *const kParts[6][2] = {
        {"RedBoot", "RedBoot.msys"},
        {"zImage", "zImage"},
        {"rd.gz", "rd.bin"},
        {"vendor", "vendor"},
        {"RedBoot Config", "RedBoot Config"},
        {"FIS Directory", "FIS Directory"},
    };
    memset(grgPatchPartInfo, 0, sizeof(grgPatchPartInfo));
    memset(static_cast<void *>(grgPartDevice), 0, sizeof(grgPartDevice));
    for (int i = 0; i < 6; ++i) {
        grgPatchPartInfo[i].part = kParts[i][0];
        grgPatchPartInfo[i].file = kParts[i][1];
        grgPatchPartInfo[i].required = 1;
        grgPartDevice[i] = {kParts[i][0], devices[i]};
    }
    gPatchPartCount = 6;
    gszDevMtdPartition = devices[5];
}

}  // namespace testsupport

#endif  // MTD_TABLES_H
