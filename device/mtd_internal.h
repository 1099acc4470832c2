// Requests and records of the MTD character devices, shared by the device library's MTD sources.
#ifndef VEXA_MTD_INTERNAL_H
#define VEXA_MTD_INTERNAL_H

#include <stdint.h>
#include <sys/ioctl.h>

#include "vexa.h"

// Range of MEMERASE, MEMLOCK and MEMUNLOCK, relative to the device's start.
struct erase_info_user {
    uint32_t start;
    uint32_t length;
};
static_assert(sizeof(erase_info_user) == 8, "erase_info_user");

namespace vexa_mtd {

constexpr unsigned long kMemGetInfo = 0x80204d01;
constexpr unsigned long kMemErase = 0x40084d02;
constexpr unsigned long kMemLock = 0x40084d05;
constexpr unsigned long kMemUnlock = 0x40084d06;
// The appliance kernel's own requests: a partition's new place, and a FIS entry change.
constexpr unsigned long kSetPartitionSize = 0x40084d16;
constexpr unsigned long kModifyFisEntry = 0x401c4d17;

// The numbers encode direction, record size, type 'M' and number, as the kernel checks them.
static_assert(kMemGetInfo == _IOR('M', 1, struct mtd_info_user));
static_assert(kMemErase == _IOW('M', 2, struct erase_info_user));
static_assert(kMemLock == _IOW('M', 5, struct erase_info_user));
static_assert(kMemUnlock == _IOW('M', 6, struct erase_info_user));
static_assert(kSetPartitionSize == _IOW('M', 22, VEXAPartitionSizeRequest));
static_assert(kModifyFisEntry == _IOW('M', 23, VEXAFISModifyRequest));

// Size of one FIS directory record in flash.
constexpr int kFisRecordSize = 256;
static_assert(kFisRecordSize == sizeof(struct fis_image_desc));

}  // namespace vexa_mtd

#endif  // VEXA_MTD_INTERNAL_H
