// MTD patch table: device look-up, the plan of which partitions to write, and partition resizing.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "updater.h"

namespace {

[[maybe_unused]] constexpr char kSource[] = "updater";

constexpr char kBootLoaderFile[] = "RedBoot.msys";
constexpr char kBootLoaderPart[] = "RedBoot";
constexpr char kBootLoaderDevice[] = "/dev/mtd0";
constexpr char kDirectoryPart[] = "FIS Directory";
constexpr char kImageBuffer[] = "/tmp/imgbuff.tmp";

// A FIS record's name need not be terminated within its 16 bytes.
bool RecordNameIs(const fis_image_desc &record, const char *part) {
    const size_t len = strnlen(record.name, sizeof(record.name));
    return strlen(part) == len && strncasecmp(record.name, part, len) == 0;
}

// Blocks that len bytes of data need: rounded up.
int64_t BlocksFor(uint64_t len) {
    return int64_t((len + gEraseBlockSize - 1) / gEraseBlockSize);
}

// Whole blocks of a partition: rounded down.
int64_t WholeBlocks(uint32_t size) {
    return int64_t(size / gEraseBlockSize);
}

// The flash as the directory knows it: from the boot loader's record to the end of the
// directory's own; a value whose record is missing is 0, and a later record of a name wins.
struct FlashBounds {
    unsigned long addrMtd7 = 0;  // the directory's flash address
    unsigned long sizeMtd7 = 0;  // the directory's length
    unsigned long addrMtd0 = 0;  // the boot loader's flash address
};

FlashBounds FindFlashBounds(const fis_image_desc *fis, int n) {
    FlashBounds bounds;
    for (int i = 0; i < n; ++i) {
        if (RecordNameIs(fis[i], kDirectoryPart)) {
            bounds.addrMtd7 = fis[i].flash_base;
            bounds.sizeMtd7 = fis[i].size;
        } else if (RecordNameIs(fis[i], kBootLoaderPart)) {
            bounds.addrMtd0 = fis[i].flash_base;
        }
    }
    return bounds;
}

// Removes the padded copy of the boot loader when the check ends, whatever its outcome.
struct ImageBufferRemover {
    ~ImageBufferRemover() { (void)unlink(kImageBuffer); }
};

// Whether the boot loader image (of imageSize bytes) differs from what "/dev/mtd0" holds once
// padded with erased-flash bytes to the device's length: 1 write it, 0 skip it.
int BootLoaderNeedsUpdate(const char *file, int64_t imageSize) {
    const ImageBufferRemover remover;
    const char *const func = "UPDTInitPatchInfo";
    char szDevCrc[16] = "";
    char szDevBytes[16] = "";
    char szImgCrc[16] = "";
    char szImgBytes[16] = "";
    int needUpdate = 0;
    do {
        if (UPDTGetCksum(kBootLoaderDevice, szDevCrc, szDevBytes) != 0) {
            break;
        }
        char szCmd[256];
        snprintf(szCmd, sizeof(szCmd), "/bin/cp %s %s", file, kImageBuffer);
        const int status = system(szCmd);
        if (WEXITSTATUS(status) != 0) {
            syslog(LOG_ERR, "%s:%d fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", func,
                   __LINE__, file, WEXITSTATUS(status));
            return 1;
        }
        vlibc::File fp(fopen(kImageBuffer, "a"));
        if (!fp) {
            syslog(LOG_ERR, "%s:%d fail to open %s", func, __LINE__, kImageBuffer);
            break;
        }
        const int64_t padding = strtoll(szDevBytes, nullptr, 10) - imageSize;
        for (int64_t i = 0; i < padding; ++i) {
            (void)fputc(0xFF, fp.get());
        }
        fp.reset();
        if (UPDTGetCksum(kImageBuffer, szImgCrc, szImgBytes) != 0) {
            break;
        }
        needUpdate = strcmp(szDevCrc, szImgCrc) != 0 ? 1 : 0;
    } while (false);
    if (needUpdate == 0) {
        syslog(LOG_ERR, "Skipping %s due to the checksum matches", file);
    }
    return needUpdate;
}

}  // namespace

std::string UPDTFisRecordName(const fis_image_desc &record) {
    return std::string(record.name, strnlen(record.name, sizeof(record.name)));
}

// The device of a partition from the device table, or null (logged).
const char *SzUPDTGetDeviceByName(const char *part) {
    if (part == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return nullptr;
    }
    for (const UPDTPartDevice *pair = grgPartDevice; pair->name != nullptr; ++pair) {
        if (strcasecmp(pair->name, part) == 0) {
            return pair->device;
        }
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, part);
    return nullptr;
}

// Index of the first of n FIS records named part, or -1 (logged).
int GetIdxByName(const char *part, const fis_image_desc *fis, int n) {
    if (part == nullptr || fis == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (RecordNameIs(fis[i], part)) {
            return i;
        }
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, part);
    return -1;
}

// 1 for the partitions that never give, move or change length, else 0.
int UPDTIsFixedPartition(const char *part) {
    if (part == nullptr) {
        return 0;
    }
    for (const char *fixed : {"vendor", "RedBoot Config", kDirectoryPart}) {
        if (strcasecmp(part, fixed) == 0) {
            return 1;
        }
    }
    return 0;
}

// The checksum tool's first two words for path, into crc and byteCount (16 bytes each): 0, or
// -1 when the tool cannot be started. A word that cannot be read is only logged.
int UPDTGetCksum(const char *path, char *crc, char *byteCount) {
    const std::string cmd = "/usr/bin/cksum " + vlibc::ShellQuote(path != nullptr ? path : "");
    FILE *raw = popen(cmd.c_str(), "r");
    if (raw == nullptr) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", path);
        return -1;
    }
    struct Closer {
        void operator()(FILE *fp) const { (void)pclose(fp); }
    };
    const std::unique_ptr<FILE, Closer> fp(raw);
    // A word longer than 15 characters is cut; its rest must not pass for the next word.
    if (fscanf(fp.get(), "%15s%*[^ \t\n]", crc) != 1) {
        syslog(LOG_ERR, "%s:%d Fail to get checksum, err=%m", __func__, __LINE__);
    } else if (fscanf(fp.get(), "%15s", byteCount) != 1) {
        syslog(LOG_ERR, "%s:%d Fail to get file size, err=%m", __func__, __LINE__);
    }
    return 0;
}

// Fills the MTD patch table from the n FIS records and the image files of the current
// directory, sets gEraseBlockSize and checks that the images fit the flash. 0 or -1 (logged).
int UPDTInitPatchInfo(const fis_image_desc *fis, int n) {
    if (fis == nullptr || n <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    struct mtd_info_user info = {};
    const char *dirDev = SzUPDTGetDeviceByName(kDirectoryPart);
    if (dirDev == nullptr || VEXAMTDGetDeviceInfo(dirDev, &info, sizeof(info)) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get device info", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        syslog(LOG_ERR, "%s(%d): gEraseBlockSize == 0", __func__, __LINE__);
        return -1;
    }

    const FlashBounds bounds = FindFlashBounds(fis, n);
    const unsigned long ulAddrMtd7 = bounds.addrMtd7;
    const unsigned long ulSizeMtd7 = bounds.sizeMtd7;
    const unsigned long ulAddrMtd0 = bounds.addrMtd0;
    if (ulSizeMtd7 == 0 || ulAddrMtd7 <= ulAddrMtd0) {
        syslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", __func__,
               __LINE__, ulAddrMtd7, ulAddrMtd0, ulSizeMtd7);
        syslog(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    const uint32_t flashSize = uint32_t(ulAddrMtd7 + ulSizeMtd7 - ulAddrMtd0);
    if (flashSize == 0) {
        syslog(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, gEraseBlockSize);
    if (gPatchPartCount <= 0) {
        return 0;
    }

    int64_t total = 0;
    for (int i = 0; i < gPatchPartCount; ++i) {
        PatchPartInfo &entry = grgPatchPartInfo[i];
        const int idx = GetIdxByName(entry.part, fis, n);
        if (idx < 0) {
            syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                   entry.part);
            return -1;
        }
        const fis_image_desc &record = fis[idx];
        struct stat st;
        bool write = false;
        if (entry.file == nullptr || stat(entry.file, &st) != 0) {
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__,
                   __LINE__, entry.file);
        } else if (strcmp(entry.file, kBootLoaderFile) == 0) {
            write = BootLoaderNeedsUpdate(entry.file, st.st_size) != 0;
        } else {
            write = true;
        }
        int64_t nblock = 0;
        entry.start = record.flash_base;
        entry.size = record.size;
        entry.delta = 0;
        if (write) {
            nblock = BlocksFor(uint64_t(st.st_size));
            entry.datalen = int32_t(uint32_t(st.st_size));
            entry.balance = int32_t(WholeBlocks(record.size) - nblock);
            entry.fneedupdate = 1;
            total += nblock;
        } else {
            entry.datalen = int32_t(record.data_length);
            entry.balance = int32_t(WholeBlocks(record.size) - BlocksFor(record.data_length));
            entry.fneedupdate = 0;
        }
        syslog(LOG_ERR,
               "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] "
               "nblock[%d] balance[%d] fneedupdate[%d]",
               entry.part, entry.file, entry.start, int(entry.size),
               (unsigned long)uint32_t(entry.datalen), int(nblock), entry.balance,
               entry.fneedupdate);
    }
    if (total > int64_t(flashSize / gEraseBlockSize)) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__,
               __LINE__, int(total));
        return -1;
    }
    return 0;
}

// Moves erase blocks from the partitions with the most to spare to every partition whose image
// does not fit, then shifts and resizes the partitions accordingly. 0, or -1 (logged) when no
// partition has a block to give; the blocks moved so far stay moved.
int ErrUPDTAdjustPartitionSize(PatchPartInfo *table, int count) {
    for (int r = 0; r < count; ++r) {
        while (table[r].balance < 0) {
            // The boot loader never gives blocks: shrinking it would rewrite it although its
            // image may not even be part of the update.
            int donor = -1;
            for (int j = 0; j < count; ++j) {
                if (j == r || UPDTIsFixedPartition(table[j].part) ||
                    (table[j].part != nullptr && strcasecmp(table[j].part, kBootLoaderPart) == 0)) {
                    continue;
                }
                if (donor < 0 || table[j].balance > table[donor].balance) {
                    donor = j;
                }
            }
            if (donor < 0 || table[donor].balance <= 0) {
                syslog(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            --table[donor].balance;
            --table[donor].delta;
            ++table[r].balance;
            ++table[r].delta;
        }
    }
    int64_t shift = 0;
    for (PatchPartInfo *entry = table; entry->part != nullptr; ++entry) {
        if (UPDTIsFixedPartition(entry->part)) {
            continue;
        }
        if (shift != 0 || entry->delta != 0) {
            entry->fneedupdate = 1;
            entry->start = uint32_t(int64_t(entry->start) + shift * gEraseBlockSize);
            entry->size = uint32_t(int64_t(entry->size) + int64_t(entry->delta) * gEraseBlockSize);
            shift += entry->delta;
        }
    }
    return 0;
}

namespace {

// Whether the update directory (the working directory) holds the entry's image.
bool HasImage(const PatchPartInfo &entry) {
    struct stat st;
    return entry.file != nullptr && stat(entry.file, &st) == 0;
}

// The first fault of a plan entry's own window: outside the flash, not of whole erase blocks, too
// short for its data, or to be written with no data at all. False (logged) at a fault.
bool WindowFits(const PatchPartInfo &entry, uint64_t flashStart, uint64_t flashEnd) {
    const char *const func = "UPDTCheckPatchPlan";
    const uint64_t end = uint64_t(entry.start) + entry.size;
    if (entry.start < flashStart || end > flashEnd) {
        syslog(LOG_ERR,
               "%s(%d): partition [%s] at 0x%08X size 0x%08X lies outside the flash "
               "0x%08llX-0x%08llX",
               func, __LINE__, entry.part, entry.start, entry.size, (unsigned long long)flashStart,
               (unsigned long long)flashEnd);
        return false;
    }
    if (entry.start % gEraseBlockSize != 0 || entry.size % gEraseBlockSize != 0) {
        syslog(LOG_ERR,
               "%s(%d): partition [%s] at 0x%08X size 0x%08X is not made of whole erase "
               "blocks of 0x%08X",
               func, __LINE__, entry.part, entry.start, entry.size, gEraseBlockSize);
        return false;
    }
    const int64_t need = BlocksFor(uint32_t(entry.datalen));
    if (need > WholeBlocks(entry.size)) {
        syslog(LOG_ERR, "%s(%d): partition [%s] needs %d erase blocks but has %d", func, __LINE__,
               entry.part, int(need), int(WholeBlocks(entry.size)));
        return false;
    }
    // An empty image would leave the partition erased, and so would a partition that is moved
    // without an image when its entry does not say how much of it holds data.
    if (entry.fneedupdate == 1 && entry.datalen == 0) {
        if (HasImage(entry)) {
            syslog(LOG_ERR, "%s(%d): partition [%s] would be written from an empty image [%s]",
                   func, __LINE__, entry.part, entry.file);
        } else {
            syslog(LOG_ERR,
                   "%s(%d): partition [%s] must move or change length without an image in the "
                   "update, and its directory entry counts no data to keep",
                   func, __LINE__, entry.part);
        }
        return false;
    }
    return true;
}

// The records of a directory image as the flash holds them once the image is written: up to the
// first record that begins with 0xFF, or up to the image's end, after which the flash is erased
// (a last record cut short reads as erased bytes). False (logged) when the image cannot be read.
bool ReadDirectoryImage(const char *file, std::vector<fis_image_desc> &records) {
    const vlibc::File fp(fopen(file, "rb"));
    if (!fp) {
        syslog(LOG_ERR, "%s(%d): fail to read the directory image [%s]", "UPDTCheckPatchPlan",
               __LINE__, file);
        return false;
    }
    fis_image_desc record;
    for (;;) {
        memset(&record, 0xFF, sizeof(record));
        if (fread(&record, 1, sizeof(record), fp.get()) == 0 ||
            static_cast<unsigned char>(record.name[0]) == 0xFF) {
            return true;
        }
        records.push_back(record);
    }
}

}  // namespace

bool UPDTWindowsOverlap(uint64_t start1, uint64_t size1, uint64_t start2, uint64_t size2) {
    return size1 != 0 && size2 != 0 && start1 < start2 + size2 && start2 < start1 + size1;
}

int UPDTCheckFisRecords(const char *func, const char *what, const fis_image_desc *records, int n,
                        const fis_image_desc *oldFis, int oldN) {
    const FlashBounds bounds = FindFlashBounds(oldFis, oldN);
    const uint64_t flashStart = bounds.addrMtd0;
    const uint64_t flashEnd = uint64_t(bounds.addrMtd7) + bounds.sizeMtd7;
    // A record that the old directory already held, name, place and length alike, is not this
    // run's doing; each old record answers for one record only.
    std::vector<bool> kept(size_t(std::max(n, 0)), false);
    std::vector<bool> claimed(size_t(std::max(oldN, 0)), false);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < oldN; ++j) {
            if (!claimed[size_t(j)] && records[i].flash_base == oldFis[j].flash_base &&
                records[i].size == oldFis[j].size &&
                RecordNameIs(records[i], UPDTFisRecordName(oldFis[j]).c_str())) {
                claimed[size_t(j)] = true;
                kept[size_t(i)] = true;
                break;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        const fis_image_desc &record = records[i];
        if (!kept[size_t(i)] && (record.flash_base < flashStart ||
                                 uint64_t(record.flash_base) + record.size > flashEnd)) {
            syslog(LOG_ERR,
                   "%s(%d): record [%s] of %s at 0x%08X size 0x%08X lies outside the flash "
                   "0x%08llX-0x%08llX",
                   func, __LINE__, UPDTFisRecordName(record).c_str(), what, record.flash_base,
                   record.size, (unsigned long long)flashStart, (unsigned long long)flashEnd);
            return -1;
        }
        for (int j = i + 1; j < n; ++j) {
            if (!(kept[size_t(i)] && kept[size_t(j)]) &&
                UPDTWindowsOverlap(record.flash_base, record.size, records[j].flash_base,
                                   records[j].size)) {
                syslog(LOG_ERR, "%s(%d): records [%s] and [%s] of %s overlap", func, __LINE__,
                       UPDTFisRecordName(record).c_str(), UPDTFisRecordName(records[j]).c_str(),
                       what);
                return -1;
            }
        }
    }
    return 0;
}

// Checks the plan, the table as the write's resize will leave it, against the flash before
// anything is written: a resize that can be made; every window inside the flash, of whole erase
// blocks, long enough for its data and written with data; no two windows (nor a window and a
// directory record outside the table) overlapping; the moved or resized partitions covering
// exactly the flash they covered before; in a group update, which keeps no backup, no partition
// to write without its image; and the update's directory image, when it brings one, with no
// records outside the flash or overlapping. 0, or -1 with a line that names the partition and
// the fault.
int UPDTCheckPatchPlan(const fis_image_desc *fis, int n) {
    if (fis == nullptr || n <= 0 || gEraseBlockSize == 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const FlashBounds bounds = FindFlashBounds(fis, n);
    const uint64_t flashStart = bounds.addrMtd0;
    const uint64_t flashEnd = uint64_t(bounds.addrMtd7) + bounds.sizeMtd7;
    if (flashEnd <= flashStart) {
        syslog(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    const int count = std::min(gPatchPartCount, UPDT_TABLE_SLOTS);
    if (count <= 0) {
        return 0;
    }
    PatchPartInfo plan[UPDT_TABLE_SLOTS + 1] = {};
    std::copy(grgPatchPartInfo, grgPatchPartInfo + UPDT_TABLE_SLOTS, plan);
    const auto doesNotFit = [](const PatchPartInfo &e) { return e.balance < 0; };
    if (std::any_of(plan, plan + count, doesNotFit) &&
        ErrUPDTAdjustPartitionSize(plan, count) != 0) {
        // The resize stops at the first partition that no other can give enough blocks to.
        const PatchPartInfo *wanting = std::find_if(plan, plan + count, doesNotFit);
        syslog(LOG_ERR,
               "%s(%d): partition [%s] needs %d erase blocks more than the other partitions can "
               "give",
               __func__, __LINE__, wanting->part, -wanting->balance);
        return -1;
    }
    std::vector<int> records(size_t(count), -1);
    for (int i = 0; i < count; ++i) {
        records[size_t(i)] = GetIdxByName(plan[i].part, fis, n);
        if (records[size_t(i)] < 0 || !WindowFits(plan[i], flashStart, flashEnd)) {
            return -1;
        }
    }
    // Directory records that no table entry names: their flash stays as it is.
    std::vector<int> outside;
    for (int r = 0; r < n; ++r) {
        if (std::none_of(plan, plan + count, [&](const PatchPartInfo &e) {
                return e.part != nullptr && RecordNameIs(fis[r], e.part);
            })) {
            outside.push_back(r);
        }
    }
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (UPDTWindowsOverlap(plan[i].start, plan[i].size, plan[j].start, plan[j].size)) {
                syslog(LOG_ERR, "%s(%d): partitions [%s] and [%s] overlap", __func__, __LINE__,
                       plan[i].part, plan[j].part);
                return -1;
            }
        }
        for (const int r : outside) {
            if (UPDTWindowsOverlap(plan[i].start, plan[i].size, fis[r].flash_base, fis[r].size)) {
                syslog(LOG_ERR, "%s(%d): partitions [%s] and [%s] overlap", __func__, __LINE__,
                       plan[i].part, UPDTFisRecordName(fis[r]).c_str());
                return -1;
            }
        }
    }
    // Blocks of the flash covered by the moved or resized partitions before and after: the
    // resize only hands blocks on among them, so both must be the same.
    const uint64_t blocks = (flashEnd - flashStart + gEraseBlockSize - 1) / gEraseBlockSize;
    std::vector<int> before(blocks, -1);
    std::vector<int> after(blocks, -1);
    for (int i = 0; i < count; ++i) {
        const fis_image_desc &record = fis[records[size_t(i)]];
        if (UPDTIsFixedPartition(plan[i].part) ||
            (plan[i].start == record.flash_base && plan[i].size == record.size)) {
            continue;
        }
        const auto mark = [&](std::vector<int> &cover, uint64_t start, uint64_t size) {
            for (uint64_t a = std::max(start, flashStart); a < std::min(start + size, flashEnd);
                 a += gEraseBlockSize) {
                cover[(a - flashStart) / gEraseBlockSize] = i;
            }
        };
        mark(before, record.flash_base, record.size);
        mark(after, plan[i].start, plan[i].size);
    }
    for (uint64_t b = 0; b < blocks; ++b) {
        const unsigned address = unsigned(flashStart + b * gEraseBlockSize);
        if (before[b] >= 0 && after[b] < 0) {
            syslog(LOG_ERR, "%s(%d): partition [%s] leaves flash at 0x%08X to no partition",
                   __func__, __LINE__, plan[before[b]].part, address);
            return -1;
        }
        if (before[b] < 0 && after[b] >= 0) {
            syslog(LOG_ERR,
                   "%s(%d): partition [%s] takes flash at 0x%08X that the resized partitions "
                   "did not cover",
                   __func__, __LINE__, plan[after[b]].part, address);
            return -1;
        }
    }
    for (int i = 0; gGroupUpdate && i < count; ++i) {
        if (plan[i].fneedupdate == 1 && !HasImage(plan[i])) {
            syslog(LOG_ERR,
                   "%s(%d): partition [%s] has no image in the update, and a group update keeps "
                   "no backup to write it from",
                   __func__, __LINE__, plan[i].part);
            return -1;
        }
    }
    // The directory that the update brings replaces the one in flash whole.
    for (int i = 0; i < count; ++i) {
        if (plan[i].fneedupdate == 1 && plan[i].part != nullptr &&
            strcasecmp(plan[i].part, kDirectoryPart) == 0 && HasImage(plan[i])) {
            std::vector<fis_image_desc> image;
            if (!ReadDirectoryImage(plan[i].file, image) ||
                UPDTCheckFisRecords(__func__, "the update's directory", image.data(),
                                    int(image.size()), fis, n) != 0) {
                return -1;
            }
        }
    }
    return 0;
}
