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

// Sends one of the device kernel's single-device layout requests on the open "/dev/mtd0":
// ioctl(fd, request, arg), where arg is the value itself (format: the unit count) or the address
// of the request's record cast to unsigned long. 0, or -1 with errno.
int VEXAKernelMTDLayoutRequest(int fd, unsigned long request, unsigned long arg);
// Test seam: with a non-null hook, VEXAKernelMTDLayoutRequest returns hook(fd, request, arg)
// (which sets errno on failure) instead of the ioctl; null restores the ioctl.
void VEXAKernelMTDLayoutSetHook(int (*hook)(int fd, unsigned long request, unsigned long arg));

// ===========================================================================
// Boot-partition lock and mount
// ===========================================================================

#define VEXA_BOOT_DEVICE "/dev/vexaboot2"
#define VEXA_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define VEXA_EFI_DEVICE "/dev/vexaboot1"
#define VEXA_EFI_MOUNT_POINT "/boot/efi"

// Whether the kernel's install flag is kept: always 0 on this system.
int VEXAInstallFlagSupported(void);
// Gets (creating when needed) the semaphore set of the boot lock into *semid. 1, or 0 (also for
// a null semid). Logs nothing.
int VEXABootSemGet(int *semid);
// Takes the boot lock, waiting while another process holds it. 1, or 0 (logged).
int VEXABootLock(void);
// Releases the boot lock. 1, or 0 when the install flag could not be counted down (logged); a
// failed release of the semaphore is only logged.
int VEXABootUnlock(void);
// Releases the semaphore alone. 1, or 0 (logged).
int VEXABootSemSignal(void);
// Creates dir and mounts dev there, as ext2 or else as vfat. 0, or -1 (logged, except when the
// device or mount point is busy).
int VEXABootDeviceMount(const char *dev, const char *dir);
// mount 1: takes the lock and mounts dev (null: "/dev/vexaboot2") at "/tmp/bootmnt"; 0 with the
// lock held, or -1 with it released (a lock that cannot be taken mounts nothing). Any other
// value: unmounts "/tmp/bootmnt" and releases the lock that this process's mount took; 0.
int VEXABootPartitionMount(const char *dev, int mount);
// The same for "/dev/vexaboot1" at "/boot/efi".
int VEXAEfiPartitionMount(int mount);
// VEXABootPartitionMount("/dev/vexaboot2", 1).
int VEXABootMount(void);
// VEXABootPartitionMount("/dev/vexaboot2", 0); always 0.
int VEXABootUmount(void);
// Test seam: with a non-null hook, the boot mounts call hook with mount(2)'s arguments (it sets
// errno on failure) instead of mount(2); null restores the system call.
void VEXABootMountSetHook(int (*hook)(const char *source, const char *target, const char *fstype,
                                      unsigned long flags, const void *data));

// ===========================================================================
// Hardware control and automatic power-on
// ===========================================================================

#define VEXA_BIOS_DEVICE "/dev/vexabios"
#define VEXA_UART2_DEVICE "/dev/ttyS1"

// A hardware command as the hardware-control device takes it.
typedef struct {
    int32_t code;
    int32_t len;     // the caller's length, unchanged
    char data[128];  // the caller's text, at most 127 bytes, zero-filled
} VEXAHWCommandRequest;

// One power-on time.
typedef struct {
    uint8_t minute;    // 0 to 59
    uint8_t hour;      // 0 to 23
    uint8_t weekdays;  // bits 0 to 6, each bit's day following the day of the bit below it
} VEXAAutoPowerOnEntry;

#define VEXA_AUTO_POWER_ON_ENTRIES 100

// The automatic power-on schedule; the caller gives local times.
typedef struct {
    int32_t count;    // valid entries, 0 to 100
    int32_t enabled;  // 0: automatic power-on off
    VEXAAutoPowerOnEntry entries[VEXA_AUTO_POWER_ON_ENTRIES];
} VEXAAutoPowerOnSchedule;

#ifdef __cplusplus
static_assert(sizeof(VEXAHWCommandRequest) == 136, "VEXAHWCommandRequest");
static_assert(offsetof(VEXAHWCommandRequest, data) == 8, "VEXAHWCommandRequest.data");
static_assert(sizeof(VEXAAutoPowerOnEntry) == 3, "VEXAAutoPowerOnEntry");
static_assert(sizeof(VEXAAutoPowerOnSchedule) == 308, "VEXAAutoPowerOnSchedule");
static_assert(offsetof(VEXAAutoPowerOnSchedule, entries) == 8, "VEXAAutoPowerOnSchedule.entries");
#endif

// Opens "/dev/vexabios" read-write: the descriptor, or -1 (not logged).
int VEXABiosOpen(void);
// Sends a hardware command: through "/dev/vexabios", or as bytes on "/dev/ttyS1" on models with
// the second serial port. 0, or -1 (only the serial path logs); a negative len sends nothing.
int VEXAHWCommandSend(int code, int len, const char *data);
// Programs the automatic power-on schedule, its times converted to UTC when enabled, then sends
// the matching follow-up command. 0, or -1; a null schedule records VLIBC_ERR_BAD_PARAMETER.
// An enabled schedule whose count is outside 0 to 100 or whose times are out of range is refused
// with -1 before anything is sent.
int VEXAExternalAutoPowerOnHwSet(const VEXAAutoPowerOnSchedule *schedule);

// ===========================================================================
// Disks and partition tables
// ===========================================================================

// Writes the block device of the installed system partition into szDevPath (cut to len - 1
// characters): "/dev/md0" on RAID models, else "/dev/sda1". 0, or -1 (logged) for a null buffer
// or a zero length. Records no error state.
int VEXADiskSysDevicePathGet(char *szDevPath, int len);
// Asks "/sbin/sfdisk" for partition partNo (1 for the first) of disk ("sda" or "/dev/sda").
// Returns its size in 512-byte sectors and writes its start sector and type id; -1 when the
// arguments are bad, the tool cannot be run or its first line is not a partition row (start and
// id then keep their values). Logs nothing and records no error state.
int64_t RCPartitionConfigs(int partNo, const char *disk, uint64_t *start, uint32_t *id);

// ===========================================================================
// Volume paths and mounted file systems
// ===========================================================================

struct VLIBCStrList;

// Classes of data volumes, recognised by the mount point's prefix.
enum : int32_t {
    VEXA_VOLUME_TYPE_INTERNAL = 1,  // "/volume" and digits
    VEXA_VOLUME_TYPE_VOLUMEX = 2,   // "/volumeX" and digits
    VEXA_VOLUME_TYPE_USB = 4,       // "/volumeUSB"
    VEXA_VOLUME_TYPE_SATA = 8,      // "/volumeSATA"
    VEXA_VOLUME_TYPE_GLUSTER = 64,  // "/volumeGluster"
};

struct VEXAVolumePathInfo {
    int32_t number;  // the number after the prefix, 0 when there is none
    int32_t type;    // VEXA_VOLUME_TYPE_*
};

struct VEXAVolumeRootInfo {
    char szRoot[128];  // root of the volume, snapshot or share
    int32_t type;      // VEXA_VOLUME_TYPE_*
};

// fsState of a mounted file system.
enum : int32_t {
    VEXA_FS_STATE_NORMAL = 1,
    VEXA_FS_STATE_READONLY = 2,  // mounted "ro", or its options say "corrupt"
};

// fsType of a mounted file system.
enum : int32_t {
    VEXA_FS_TYPE_FAT = 0,
    VEXA_FS_TYPE_EXT3 = 1,  // ext2, ext3, ext4 not named "ext4", and tmpfs
    VEXA_FS_TYPE_EXT4 = 2,
    VEXA_FS_TYPE_BTRFS = 3,
    VEXA_FS_TYPE_ZFS = 4,
    VEXA_FS_TYPE_NTFS = 5,  // also any FUSE mount but GlusterFS
    VEXA_FS_TYPE_CIFS = 6,
    VEXA_FS_TYPE_HFSPLUS = 7,
    VEXA_FS_TYPE_ISO9660 = 8,
    VEXA_FS_TYPE_UDF = 9,
    VEXA_FS_TYPE_GLUSTERFS = 10,
    VEXA_FS_TYPE_UBIFS = 11,
    VEXA_FS_TYPE_AUFS = 13,
    VEXA_FS_TYPE_NFS = 14,
    VEXA_FS_TYPE_EXFAT = 18,
};

// One mounted file system, as the mount table and statfs describe it.
struct FS_INFO {
    char szMountPoint[256];  // the mount point as the caller named it
    char szDevice[256];      // the mounted source as the mount table gives it
    uint64_t ullAvailBytes;  // available to unprivileged users
    uint64_t ullTotalBytes;
    int32_t fsState;  // VEXA_FS_STATE_*
    int32_t fsType;   // VEXA_FS_TYPE_*
    uint64_t ullFreeInodes;
    uint64_t ullTotalInodes;
};

static_assert(sizeof(FS_INFO) == 552, "FS_INFO");
static_assert(offsetof(FS_INFO, szDevice) == 256, "FS_INFO.szDevice");
static_assert(offsetof(FS_INFO, ullAvailBytes) == 512, "FS_INFO.ullAvailBytes");
static_assert(offsetof(FS_INFO, ullTotalBytes) == 520, "FS_INFO.ullTotalBytes");
static_assert(offsetof(FS_INFO, fsState) == 528, "FS_INFO.fsState");
static_assert(offsetof(FS_INFO, fsType) == 532, "FS_INFO.fsType");
static_assert(offsetof(FS_INFO, ullFreeInodes) == 536, "FS_INFO.ullFreeInodes");
static_assert(offsetof(FS_INFO, ullTotalInodes) == 544, "FS_INFO.ullTotalInodes");

// Option test of VEXAFSPathEnumFilter.flags (0: no test).
enum : int32_t {
    VEXA_FS_PATH_RW = 1,  // mounts whose options begin with "rw" pass
    VEXA_FS_PATH_RO = 2,  // mounts whose options begin with "ro" pass
};

struct VEXAFSPathEnumFilter {
    const char *szPrefix;  // null: any mount point; else it must begin with this
    int32_t flags;         // VEXA_FS_PATH_*
};

// Classifies path by its volume prefix. 1 with out filled, 0 when it names no supported volume
// (logged at LOG_DEBUG), -1 with VLIBC_ERR_BAD_PARAMETER recorded for a null argument.
int VEXAVolumePathParse(const char *path, VEXAVolumePathInfo *out);
// Derives the root of the volume, snapshot or share holding path. 0 with out filled; -1 when no
// pattern matches, or with VLIBC_ERR_BAD_PARAMETER recorded for a null argument.
int VEXAVolumeRootPathGet(const char *path, VEXAVolumeRootInfo *out);
// Bytes available to unprivileged users on the file system holding path; 0 for a null path
// (logged) or when statfs fails.
uint64_t VEXAFSGetFSAvailSize(const char *path);
// Builds one record per listed mount point from "/proc/mounts" and statfs: *rgpFSInfo gets a
// calloc'd array with a slot per list item (its record, or null when that mount point has none).
// Returns the number of records made (a mount point listed twice in the table counts twice), or
// -1 with *rgpFSInfo null; records VLIBC_ERR_OUT_OF_MEMORY only when memory runs out. The caller
// frees each record with VEXAFSInfoFree and the array with free.
int FSInfoGetAll(const VLIBCStrList *list, FS_INFO ***rgpFSInfo);
// FSInfoGetAll for one mount point: *out gets its record or null. The count of FSInfoGetAll, or
// -1 (logged) with *out untouched.
int VEXAFSInfoGet(const char *mountPoint, FS_INFO **out);
// Releases one record; null is ignored.
void VEXAFSInfoFree(FS_INFO *info);
// Appends the mount points that pass filter (null: all) to *list, in mount-table order. 0, or -1
// (logged at LOG_DEBUG) for a null list or an unreadable mount table.
int VEXAFSPathEnum(const VEXAFSPathEnumFilter *filter, VLIBCStrList **list);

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

// ===========================================================================
// Service configuration files and items
// ===========================================================================

struct json_object;

// Layers of a service's configuration; readers see them merged in this order.
enum : int {
    VEXA_SERVICECFG_BASE = 0,      // "/usr/vexa/etc/vexaservice.d/%s.cfg", defines the service
    VEXA_SERVICECFG_OVERRIDE = 1,  // "/usr/vexa/etc/vexaservice.override/%s.cfg"
    VEXA_SERVICECFG_RUNTIME = 2,   // "/run/vexaservice/service/%s.cfg"
};

// Item ids of VEXAServiceCfgConfigInfoGet and VEXAServiceCfgConfigInfoSet; one bit each.
enum : int {
    VEXA_SERVICECFG_INFO_VOLUME = 1,
    VEXA_SERVICECFG_INFO_SHARE = 2,
    VEXA_SERVICECFG_INFO_UPSTART = 4,
    VEXA_SERVICECFG_INFO_SYSV = 8,
    VEXA_SERVICECFG_INFO_REQUIRED_SERVICE = 16,
    VEXA_SERVICECFG_INFO_CONFLICT_SERVICE = 32,
    VEXA_SERVICECFG_INFO_FIREWALL_SECTION = 64,
    VEXA_SERVICECFG_INFO_CUSTOM = 128,
    VEXA_SERVICECFG_INFO_REQUEST_SERVICE = 256,
};

// One row of the item table: where an item's array of strings lives and which layer it is
// written to.
struct ServiceCfgConfigInfo {
    int id;                 // VEXA_SERVICECFG_INFO_*
    const char *key;        // member holding the array; null in the row that ends the table
    const char *container;  // top-level object member holding the item; null: the top level
    int layer;              // VEXA_SERVICECFG_OVERRIDE or VEXA_SERVICECFG_RUNTIME
};

// Writes the path of the layer's file of service szServ into szPath (cbPath bytes, cut when
// longer). 0, or -1 with VLIBC_ERR_BAD_PARAMETER recorded (bad arguments logged).
int VEXAServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath);
// Checks a base file against the table of required and typed members. 0 when valid; -1 with
// VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_FILE_NOT_EXIST, VLIBC_ERR_SYSTEM or VLIBC_ERR_BAD_JSON.
int VEXAServiceCfgValidate(const char *path);
// Loads one layer of a service: the top-level object (new reference; a missing or unparsable
// override or runtime file gives an empty object), or null. A base file must exist and be valid;
// an override or runtime file whose top-level value is not an object is deleted. A path too long
// for its buffer gives null (VLIBC_ERR_BAD_PARAMETER) and touches no file.
json_object *VEXAServiceCfgRootObjectGetByType(const char *szServ, int layer);
// Merges src into dst member by member at the top level: each member of src replaces dst's
// member of that key and moves to the end. Nothing happens unless both are objects.
void VEXAServiceCfgObjectMerge(json_object *src, json_object *dst);
// The merged view of the three layers (new reference), or null when the base layer cannot be
// loaded or the path of a layer is too long for its buffer.
json_object *VEXAServiceCfgRootObjectGet(const char *szServ);
// Writes pObj to szPath through a temporary file renamed over it; the file gets mode 0644 and its
// directory is created when missing. 0, or -1 with the error state set (a failed chmod only
// logs). A failed write leaves the old file as it was.
int VEXAServiceCfgRootObjectWrite(const char *szPath, json_object *pObj);
// VEXAServiceCfgRootObjectWrite to the file of the service's layer. 0 or -1 (a path too long for
// its buffer: VLIBC_ERR_BAD_PARAMETER, nothing written).
int VEXAServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int layer);
// Appends the full paths of the valid base files to *plist; invalid ones are moved into
// "/usr/vexa/etc/vexaservice.d/error". A file whose path, or place there, is too long for its
// buffer is skipped with a log line and left as it is. 0, or -1 with the error state set.
int VEXAServiceCfgEnum(VLIBCStrList **plist);
// Appends the names of the services with a valid base file to *plist (invalid base files are
// moved aside as by VEXAServiceCfgEnum). 0, or -1 with the error state set.
int VEXAServiceEnum(VLIBCStrList **plist);

// The item table, ended by a row whose key is null. Records nothing.
const ServiceCfgConfigInfo *VEXAServiceCfgConfigInfoTable(void);
// Appends the distinct strings of obj's array member key to *plist, skipping those already in
// it. The list's item count, 0 when there is no such array, or -1 with the error state set.
int VEXAServiceCfgListGetFromArray(json_object *obj, const char *key, VLIBCStrList **plist);
// Appends the strings of item id, as the merged view of the service holds it, to *plist.
// 0, or -1 with the error state set.
int VEXAServiceCfgConfigInfoGet(const char *szServ, int id, VLIBCStrList **plist);
// Replaces item id in the one layer file it belongs to by the strings of list; a null or empty
// list removes the member. 0, or -1 with the error state set (a layer file that had to be deleted
// only logs).
int VEXAServiceCfgConfigInfoSet(const char *szServ, int id, const VLIBCStrList *list);
// Copies the top-level string member key of the merged view into szBuf (cbBuf bytes, cut when
// longer). 1 copied, 0 absent (szBuf untouched), -1 with the error state set.
int VEXAServiceCfgStringValueGet(const char *szServ, const char *key, char *szBuf, int cbBuf);
// 1 when the service's "is_package" member is exactly "yes", else 0 (also on any failure).
int VEXAServiceIsPackage(const char *szService);

#endif  // VEXA_H
