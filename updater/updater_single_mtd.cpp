// Flash layout of models whose whole flash is "/dev/mtd0", cut into 8 partitions by the device
// kernel: patch information, format, write and rollback.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "updater.h"

namespace {

constexpr char kDevice[] = "/dev/mtd0";
constexpr char kBackupDir[] = "b@ckup";
constexpr uint32_t kEraseBlock = UPDT_MSYS_ERASE_BLOCK;
constexpr int kUnits = UPDT_MSYS_FLASH_UNITS;
constexpr int kParts = UPDT_MSYS_PARTITIONS;

// The device kernel's requests on "/dev/mtd0".
constexpr unsigned long kFormatRequest = 0x40044d18;     // the unit count itself
constexpr unsigned long kPartitionRequest = 0x40044d19;  // 8 u32 unit counts
constexpr unsigned long kTableRequest = 0x80044d1a;      // 8 pairs {size, data length}
// The asserts pin the three requests to the 'M' type with a four-byte argument, the first two
// passing data in and the third reading data out.
static_assert(kFormatRequest == _IOW('M', 24, uint32_t));
static_assert(kPartitionRequest == _IOW('M', 25, uint32_t));
static_assert(kTableRequest == _IOR('M', 26, uint32_t));

// Rounds up to whole erase blocks: 0 bytes give 0 blocks, and one byte past a whole block counts
// one block more.
uint32_t BlocksOf(uint64_t bytes) {
    return static_cast<uint32_t>((bytes + kEraseBlock - 1) / kEraseBlock);
}

bool FileExists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// The patch table's partition name of entry i, never null.
const char *PartName(int i) {
    return grgPatchPartInfo[i].part != nullptr ? grgPatchPartInfo[i].part : "";
}

// "<update dir>/b@ckup/mtd_<name>", quoted for the shell.
std::string BackupWord(const fis_image_desc &record) {
    // The record's name field may fill all its bytes with no terminator; a zeroed buffer one byte
    // larger keeps the copy terminated.
    char name[sizeof(record.name) + 1] = {};
    memcpy(name, record.name, sizeof(record.name));
    return vlibc::ShellQuote(std::string(gszUpdateDir) + "/" + kBackupDir + "/mtd_" + name);
}

std::string DdToPartition(const std::string &sourceWord, int index) {
    // Partition index j maps to the device "/dev/mtd<j>".
    return "/bin/dd if=" + sourceWord + " of=\"/dev/mtd" + std::to_string(index) + "\" bs=16384";
}

// The dd command that puts a partition's backup back after a re-partition. A backup holds the
// whole old partition; when the partition gave blocks away, only the units it still has are
// written, provided its data all lies within them, since the rest would not fit the device.
std::string DdBackupToPartition(const fis_image_desc &record, const PatchPartInfo &entry,
                                int index) {
    std::string cmd = DdToPartition(BackupWord(record), index);
    const uint32_t units = BlocksOf(entry.size);
    const uint64_t bytes = uint64_t(units) * kEraseBlock;
    // Example: a backup of a 10-block partition that now has 6 blocks, with data within those 6,
    // is written with count=6; if the data is longer, or the partition did not shrink, the whole
    // backup is written.
    if (bytes < record.size && record.data_length <= bytes) {
        cmd += " count=" + std::to_string(units);
    }
    return cmd;
}

}  // namespace

// Fills kParts records, so records must hold that many. Names come from the patch table, which
// must be set first; flash_base is the running sum of sizes, e.g. sizes 0x20000 and 0x40000 give
// bases 0, 0x20000 and 0x60000.
int UPDTMSysGetPartitionInfo(fis_image_desc *records) {
    vlibc::Fd fd(open(kDevice, O_RDWR));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    uint32_t table[kParts][2] = {};
    if (VEXAKernelMTDLayoutRequest(fd.get(), kTableRequest,
                                   reinterpret_cast<unsigned long>(table)) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__, __LINE__,
               errno);
        return -1;
    }
    uint32_t base = 0;
    for (int i = 0; i < kParts; ++i) {
        memset(records[i].name, 0, sizeof(records[i].name));
        strncpy(records[i].name, PartName(i), sizeof(records[i].name) - 1);
        records[i].flash_base = base;
        records[i].size = table[i][0];
        records[i].data_length = table[i][1];
        base += table[i][0];
    }
    return kParts;
}

// For each patch entry, takes start and size from the same-index record. The need in blocks comes
// from the image file when it exists (marked for update), otherwise from the data now in the
// partition. Balance is the record's whole blocks minus that need, so a 4-block partition holding
// an image one byte over 4 blocks gets -1, which makes UPDTMSysDoPatch re-partition.
int UPDTMSysInitPatchInfo(const fis_image_desc *records, int n) {
    if (records == nullptr || n <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = kEraseBlock;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", kUnits,
           static_cast<int>(kEraseBlock));
    int total = 0;
    for (int i = 0; i < gPatchPartCount; ++i) {
        PatchPartInfo &entry = grgPatchPartInfo[i];
        const fis_image_desc &record = records[i];
        struct stat st;
        uint32_t nblock = 0;
        entry.start = record.flash_base;
        entry.size = record.size;
        if (stat(entry.file, &st) == 0) {
            entry.datalen = static_cast<int32_t>(st.st_size);
            nblock = BlocksOf(static_cast<uint64_t>(st.st_size));
            entry.fneedupdate = 1;
        } else {
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__,
                   __LINE__, entry.file);
            entry.datalen = static_cast<int32_t>(record.data_length);
            nblock = BlocksOf(record.data_length);
            entry.fneedupdate = 0;
        }
        entry.balance =
            static_cast<int32_t>(record.size / kEraseBlock) - static_cast<int32_t>(nblock);
        entry.delta = 0;
        syslog(LOG_ERR,
               "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] "
               "nblock[%d] balance[%d] fneedupdate[%d]",
               entry.part, entry.file, entry.start, entry.size,
               static_cast<unsigned long>(static_cast<uint32_t>(entry.datalen)),
               static_cast<int>(nblock), entry.balance, entry.fneedupdate);
        total += static_cast<int>(nblock);
    }
    // A total exactly equal to the unit count still fits.
    if (total >= kUnits + 1) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)",
               __func__, __LINE__, total);
        return -1;
    }
    return 0;
}

// Formats the whole device first, then cuts it into kParts partitions with the given unit counts;
// both requests go over one open descriptor, in that order.
int UPDTMSysFormat(const uint32_t *units, int n) {
    if (units == nullptr || n != kParts) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    vlibc::Fd fd(open(kDevice, O_RDWR));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (VEXAKernelMTDLayoutRequest(fd.get(), kFormatRequest, static_cast<unsigned long>(kUnits)) !=
        0) {
        syslog(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    uint32_t counts[kParts];
    memcpy(counts, units, sizeof(counts));
    if (VEXAKernelMTDLayoutRequest(fd.get(), kPartitionRequest,
                                   reinterpret_cast<unsigned long>(counts)) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}

// Re-partitions when any entry has a negative balance, then writes each partition. The caller's
// flag is read too: it must start at 0, or every partition is rewritten.
int UPDTMSysDoPatch(const fis_image_desc *records, int n, int *repartitioned) {
    // The flag is read as well as set: a null one could do neither.
    if (records == nullptr || n <= 0 || repartitioned == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    bool needRepartition = false;
    for (int i = 0; i < gPatchPartCount; ++i) {
        needRepartition = needRepartition || grgPatchPartInfo[i].balance < 0;
    }
    if (needRepartition) {
        syslog(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
        // A group update checks that every image exists before the layout is changed.
        if (gGroupUpdate) {
            for (int i = 0; i < gPatchPartCount; ++i) {
                if (!FileExists(grgPatchPartInfo[i].file)) {
                    syslog(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", __func__,
                           __LINE__, grgPatchPartInfo[i].file);
                    return -1;
                }
            }
        }
        if (ErrUPDTAdjustPartitionSize(grgPatchPartInfo, gPatchPartCount) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
        uint32_t units[kParts];
        // All kParts sizes are taken, also those of entries beyond the patch count.
        for (int i = 0; i < kParts; ++i) {
            units[i] = BlocksOf(grgPatchPartInfo[i].size);
        }
        if (UPDTMSysFormat(units, kParts) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
        *repartitioned = 1;
    }
    int progress = 65;
    // The step is taken also for skipped partitions, so partition j always reports 65 + 5j.
    for (int j = 0; j < gPatchPartCount; ++j, progress += 5) {
        const PatchPartInfo &entry = grgPatchPartInfo[j];
        if (*repartitioned == 0 && entry.fneedupdate == 0) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, PartName(j));
            continue;
        }
        // After a re-partition a partition without a new image gets its old content back.
        const std::string image = std::string(gszUpdateDir) + "/" + entry.file;
        const std::string cmd = FileExists(image.c_str())
                                    ? DdToPartition(vlibc::ShellQuote(image), j)
                                    : DdBackupToPartition(records[j], entry, j);
        syslog(LOG_ERR, "szCmd=[%s]", cmd.c_str());
        // The first failing write stops the loop; partitions written before it keep their new
        // content.
        if (UPDTExecute(cmd.c_str()) < 0) {
            return -1;
        }
        UPDTSetProgress('P', progress);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, PartName(j));
    }
    return 0;
}

// Puts the old layout back only when the flag is exactly 1, then writes every backup back, whether
// or not that partition was updated.
int UPDTMSysRollBack(const fis_image_desc *records, int n, int repartitioned) {
    if (records == nullptr || n <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (repartitioned == 1) {
        uint32_t units[kParts];
        for (int i = 0; i < kParts; ++i) {
            units[i] = BlocksOf(records[i].size);
        }
        if (UPDTMSysFormat(units, kParts) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    int progress = 65;
    for (int j = 0; j < gPatchPartCount; ++j, progress += 5) {
        const std::string cmd = DdToPartition(BackupWord(records[j]), j);
        syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        if (UPDTExecute(cmd.c_str()) < 0) {
            return -1;
        }
        UPDTSetProgress('P', progress);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, PartName(j));
    }
    return 0;
}
