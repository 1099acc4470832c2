// Public interface of the device support library: flash, disks, volumes, checksums and patch files.
#ifndef VEXA_H
#define VEXA_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "vlibc.h"

// ===========================================================================
// MTD flash access and the FIS directory
// ===========================================================================

// Device record filled by MEMGETINFO (the kernel's MTD interface).
struct mtd_info_user {
    uint8_t type;
    uint32_t flags;
    uint32_t size;       // bytes of the device
    uint32_t erasesize;  // bytes of one erase block
    uint32_t writesize;
    uint32_t oobsize;
    uint64_t padding;
};

// One RedBoot FIS directory entry as stored in flash (little-endian words).
struct fis_image_desc {
    char name[16];  // NUL-terminated image name
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    unsigned char _pad[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
};

// Change of the directory entry `name` (at most 15 characters, zero-filled) in the directory's
// flash.
typedef struct {
    char name[16];
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
} VEXAFISModifyRequest;

// New place of a partition: it covers `size` bytes of flash from flash address `offset`.
typedef struct {
    uint32_t offset;
    uint32_t size;
} VEXAPartitionSizeRequest;

#ifdef __cplusplus
static_assert(sizeof(struct mtd_info_user) == 32, "mtd_info_user");
static_assert(offsetof(struct mtd_info_user, size) == 8, "mtd_info_user.size");
static_assert(offsetof(struct mtd_info_user, erasesize) == 12, "mtd_info_user.erasesize");
static_assert(sizeof(struct fis_image_desc) == 256, "fis_image_desc");
static_assert(offsetof(struct fis_image_desc, flash_base) == 16, "fis_image_desc.flash_base");
static_assert(offsetof(struct fis_image_desc, size) == 24, "fis_image_desc.size");
static_assert(offsetof(struct fis_image_desc, data_length) == 32, "fis_image_desc.data_length");
static_assert(offsetof(struct fis_image_desc, desc_cksum) == 248, "fis_image_desc.desc_cksum");
static_assert(offsetof(struct fis_image_desc, file_cksum) == 252, "fis_image_desc.file_cksum");
static_assert(sizeof(VEXAFISModifyRequest) == 28, "VEXAFISModifyRequest");
static_assert(offsetof(VEXAFISModifyRequest, data_length) == 24,
              "VEXAFISModifyRequest.data_length");
static_assert(sizeof(VEXAPartitionSizeRequest) == 8, "VEXAPartitionSizeRequest");
#endif

// Every function below opens the MTD device mtdDev, makes its requests and closes it again; a
// failure is logged to syslog (LOG_ERR) and the error state is left alone.

// Fills info (len bytes, at least 32, zero-filled first) with the device's mtd_info_user record.
// 0 or -1.
int VEXAMTDGetDeviceInfo(const char *mtdDev, void *info, unsigned int len);
// Reads the FIS directory from byte 0 of mtdDev up to its end record (first byte 0xFF).
// Count-only with buf NULL and bufSize 0; otherwise copies the entries (256 bytes each) into buf
// of bufSize bytes. Returns the number of entries and stores the end record's byte offset at
// endOffset; -1 on failure (entries copied before a full buffer stay in buf).
int VEXAMTDGetPartitionInfo(const char *mtdDev, void *buf, int bufSize, int *endOffset);
// Sends request to the device that holds the FIS directory: the entry of that name takes the
// new flash address, size and data length. 0 or -1.
int VEXAMTDModifyFISEntry(const char *mtdDev, const VEXAFISModifyRequest *request);
// Makes the partition device mtdDev cover size bytes of flash from flash address offset. 0 or -1.
int VEXAMTDModifyPartitionSize(const char *mtdDev, uint32_t offset, uint32_t size);
// Erases the whole device. 0 or -1.
int VEXAMTDErasePartition(const char *mtdDev);
// Erases length bytes from start after checking the range against the device's size. 0 or -1.
int VEXAMTDErasePartitionRange(const char *mtdDev, uint32_t start, uint32_t length);
// Write-protects the whole device when lock is 1, removes the protection otherwise. 0 or -1.
int VEXAMTDILock(const char *mtdDev, int lock);
// Removes the write protection of the whole device. 0 or -1.
int VEXAMTDUnlock(const char *mtdDev);

// ===========================================================================
// Device kernel services
// ===========================================================================

// Allocates (arg 1) or releases (arg 0) the kernel MTD driver's buffer with system call 405.
// 0 on success; -1 with errno on failure (ENOSYS: the kernel has no such call).
int VEXAKernelMTDBuffer(int arg);
// Test seam: with a non-null hook, VEXAKernelMTDBuffer returns hook(arg) (which sets errno on
// failure) instead of making the system call; null restores the system call.
void VEXAKernelMTDBufferSetHook(int (*hook)(int arg));

// ===========================================================================
// Disks and partition tables
// ===========================================================================

// ===========================================================================
// Volume paths and mounted file systems
// ===========================================================================

// ===========================================================================
// Directory path creation
// ===========================================================================

// Creates every missing directory of szPath (like mkdir -p); 0 when all exist afterwards, else -1
// with the code in the error state and errno set. Created directories get mode (-1: 0777 under the
// umask) and the owner uid/gid (-1 each: no chown; one -1: the effective id). replaceNonDir
// unlinks a non-directory in the way. failPos, when given, points into szPath where the walk
// stopped: the character ending the failing prefix, or the end of the path on success.
int VEXAFSMkdirP(const char *szPath, const char **failPos, int replaceNonDir, int uid, int gid,
                 int mode);

// ===========================================================================
// Checksum list
// ===========================================================================

// These functions return 0 or a VLIBC_ERR_* code and leave the error state alone.

// Samples a file for its checksum list entry: *offset on entry is negative (pick a random
// offset) or an entry's offset field (size plus offset). On success writes the size, the offset
// used and the sum of the up to four bytes there.
uint32_t VEXAChecksumSampleGet(const char *path, int *offset, int *sample, int *size);
// Verifies dir against its "checksum.vexa"; VLIBC_ERR_NO_DIRECTORY for a null or empty dir.
uint32_t VEXAChecksumListVerify(const char *dir);
// Verifies dir against its "checksum.vexa"; with requireTrailer the list must end with a valid
// closing "#" line of totals.
uint32_t VEXAChecksumListVerifyEx(const char *dir, int requireTrailer);
// Compares the first two words of the checksum tool's output saved in "/tmp/cksum.tmp" with an
// entry's crc and size words.
uint32_t VEXAChecksumToolOutputCompare(const char *crc, const char *size);

// ===========================================================================
// Extra patch files of an update directory
// ===========================================================================

// Lists the regular files of dir, except the update files handled by name, into 64-byte slots
// (bytes is the array's size). 0 with *count names stored; -1 bad arguments; -5 the directory
// cannot be opened; -7 a further name does not fit (*count names stay valid). Only logs.
int VEXASystemPatchFileGet(const char *dir, char rgszPathInfo[][64], int bytes, int *count);

#endif  // VEXA_H
