// MTD partitions: backup into "b@ckup", erase, write, verify, FIS entry change and rollback.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater";
constexpr char kBackupDir[] = "b@ckup";
constexpr int kAttempts = 3;
constexpr uint32_t kEraseChunk = 0x80000;  // bytes erased per request, at most
constexpr int kCopyChunk = 16384;
constexpr int kVerifyChunk = 8192;

// The progress value this source wrote last, -1 when the next one must be written whatever it
// is. A record equal to the one just written leaves the file as it is, so it is not written
// again: a partition of many chunks would otherwise take the file's lock thousands of times for
// a few distinct values. Each function that reports starts afresh, as others may have written
// records in between.
int gLastProgress = -1;

// Writes the flash write's progress: 60 to 100 as gProgressDone approaches gProgressTotal.
void ReportProgress() {
    // Without any data to write there is nothing to measure against.
    uint64_t value = 60;
    if (gProgressTotal != 0) {
        value += gProgressDone * 40 / gProgressTotal;
    }
    const int progress = int(value > 100 ? 100 : value);
    if (progress != gLastProgress) {
        (void)UPDTSetProgress('P', progress);
        gLastProgress = progress;
    }
}

// Path of a partition's backup file inside the update directory.
std::string BackupFile(const std::string &name) {
    return std::string(gszUpdateDir) + "/" + kBackupDir + "/mtd_" + name;
}

// Sends the FIS entry change for name (cut to 15 characters) to the directory's device.
int ModifyFISEntry(const char *func, const char *name, uint32_t flashBase, uint32_t size,
                   uint32_t dataLength) {
    VEXAFISModifyRequest request;
    memset(&request, 0, sizeof(request));
    strncpy(request.name, name, sizeof(request.name) - 1);
    request.flash_base = flashBase;
    request.size = size;
    request.data_length = dataLength;
    if (VEXAMTDModifyFISEntry(gszDevMtdPartition, &request) != 0) {
        syslog(LOG_ERR, "%s: VEXAMTDModifyFISEntry() fail", func);
        return -1;
    }
    return 0;
}

// Opens path with flags; a descriptor 0 counts as a failure and is closed. Logged on failure.
vlibc::Fd OpenFile(const char *func, const char *path, int flags) {
    vlibc::Fd fd(open(path, flags));
    if (fd.get() <= 0) {
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", kSource, __LINE__, func, path, errno,
               strerror(errno));
        fd.reset();
    }
    return fd;
}

vlibc::MallocPtr<char> AllocBuffer(const char *func, int bufSize) {
    vlibc::MallocPtr<char> buf(static_cast<char *>(malloc(size_t(bufSize))));
    if (!buf) {
        syslog(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", kSource, __LINE__, func,
               ssize_t(bufSize), errno, strerror(errno));
    }
    return buf;
}

// Reads the next chunk of the image file: its byte count, 0 at the end, -1 on error (logged).
ssize_t ReadChunk(const char *func, int fd, char *buf, int bufSize, const char *path) {
    errno = 0;
    const ssize_t n = read(fd, buf, size_t(bufSize));
    if (n == 0) {
        return 0;
    }
    if (n < 0 || errno != 0) {
        syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", kSource, __LINE__, func, path,
               errno, strerror(errno));
        return -1;
    }
    return n;
}

// Logs a source that ended after another byte count than expected; the copy stands.
void CheckLength(const char *func, const char *src, int64_t total, int64_t len) {
    if (total != len) {
        syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.",
               kSource, __LINE__, func, src, (long long)total, (long long)len, errno,
               strerror(errno));
    }
}

// Erases the device in chunks of 512 KiB and then of its erase size, with progress. False when
// the part beyond the whole 512 KiB chunks is no whole number of erase blocks; a chunk that
// fails is only logged.
bool EraseInChunks(const char *func, const char *device, uint32_t size, uint32_t eraseSize) {
    const uint32_t rest = size % kEraseChunk;
    const bool restFits = eraseSize == 0 ? rest == 0 : rest % eraseSize == 0;
    if (!restFits) {
        syslog(LOG_ERR, "%s: VEXAMTDErasePartition() fail, Erase MTD rest of size fail !!", func);
        return false;
    }
    uint32_t offset = 0;
    const auto eraseChunk = [&](uint32_t length) {
        if (VEXAMTDErasePartitionRange(device, offset, length) != 0) {
            syslog(LOG_ERR, "%s: VEXAMTDErasePartitionRange() %d - %d fail", func, int(offset),
                   int(offset + length));
        }
        gProgressDone += 5 * uint64_t(length);
        ReportProgress();
        offset += length;
    };
    for (uint32_t i = 0; i < size / kEraseChunk; ++i) {
        eraseChunk(kEraseChunk);
    }
    for (uint32_t i = 0; eraseSize != 0 && i < rest / eraseSize; ++i) {
        eraseChunk(eraseSize);
    }
    gProgressBase += 5 * uint64_t(size);
    return true;
}

// What a copy or a verify reads, and whether it reports progress.
enum class Source {
    kImage,    // an image of the update: read whole, whatever len says; with progress
    kBackup,   // a backup written in the place of a partition without an image: its first len
               // bytes; with progress
    kRestore,  // a backup that the rollback put back: read whole; no progress, as the rollback
               // reports none
};

// The copy and the verify, defined with the public functions they serve: func names the function
// that the messages give.
int CopyToDevice(const char *func, const char *src, const char *dst, int64_t len, int bufSize,
                 Source source);
int CompareWithDevice(const char *func, const char *src, const char *dst, int64_t len, int bufSize,
                      Source source);

// Whether part is served by the device that holds the FIS directory (looked up without a log
// line: an unknown name is reported where its device is needed).
bool HoldsDirectory(const char *part) {
    for (const UPDTPartDevice *pair = grgPartDevice; part != nullptr && pair->name != nullptr;
         ++pair) {
        if (strcasecmp(pair->name, part) == 0) {
            return gszDevMtdPartition != nullptr && strcmp(pair->device, gszDevMtdPartition) == 0;
        }
    }
    return false;
}

// Records that the flash from start, size bytes long, was erased: every table entry whose old
// place in fis shares a byte with it has lost its old content, whichever device the erase went
// through. A partition that grows reaches into its neighbour's old place, and that neighbour must
// then be rewritten from its backup although its own turn may never have come.
void MarkFlashChanged(const fis_image_desc *fis, int n, uint32_t start, uint32_t size) {
    for (int i = 0; i < gPatchPartCount; ++i) {
        const int idx = GetIdxByName(grgPatchPartInfo[i].part, fis, n);
        if (idx >= 0 && UPDTWindowsOverlap(fis[idx].flash_base, fis[idx].size, start, size)) {
            grgPatchPartChanged[i] |= UPDT_CHANGED_FLASH;
        }
    }
}

// Gives table entry i its old place back and, when this run erased it or changed its entry, its
// old content from its backup (erase, write, read back and compare, up to three attempts, as the
// write) and its old FIS entry. 0, or -1 (logged) when a step fails for good.
int RestorePartition(const fis_image_desc *fis, int n, int i) {
    const char *const func = "UPDTRollBack";
    const PatchPartInfo &entry = grgPatchPartInfo[i];
    const int idx = GetIdxByName(entry.part, fis, n);
    if (idx < 0) {
        syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", func, __LINE__, i, entry.part);
        return -1;
    }
    const fis_image_desc &record = fis[idx];
    const char *device = SzUPDTGetDeviceByName(entry.part);
    if (device == nullptr) {
        syslog(LOG_ERR, "%s(%d): fail to get device path", func, __LINE__);
        return -1;
    }
    if (VEXAMTDModifyPartitionSize(device, record.flash_base, record.size) != 0) {
        syslog(LOG_ERR, "%s: VEXAMTDModifyPartitionSize() fail", func);
        return -1;
    }
    // Only its window moved: its flash still holds what the backup holds.
    if ((grgPatchPartChanged[i] & (UPDT_CHANGED_FLASH | UPDT_CHANGED_ENTRY)) == 0) {
        return 0;
    }
    const std::string name = UPDTFisRecordName(record);
    const std::string backup = BackupFile(name);
    const std::string cmd = "/bin/dd if=" + vlibc::ShellQuote(backup) +
                            " of=" + vlibc::ShellQuote(device) + " bs=131072";
    // A write that the flash reports done may not have changed it: the partition counts as
    // restored only once it reads back as its backup.
    bool restored = false;
    for (ssize_t attempt = 0; attempt < kAttempts && !restored; ++attempt) {
        if (VEXAMTDUnlock(device) != 0) {
            syslog(LOG_ERR, "%s: unlock [%s] fail", func, device);
            continue;
        }
        syslog(LOG_ERR, "%s:%d(%s) VEXAMTDErasePartition(%s)...", kSource, __LINE__, func, device);
        if (VEXAMTDErasePartition(device) != 0) {
            syslog(LOG_ERR, "%s: VEXAMTDErasePartition() fail", func);
            continue;
        }
        syslog(LOG_ERR, "%s(%d): command=[%s]", func, __LINE__, cmd.c_str());
        restored = UPDTExecute(cmd.c_str()) >= 0 &&
                   CompareWithDevice(func, backup.c_str(), device, record.size, kVerifyChunk,
                                     Source::kRestore) == 0;
    }
    if (!restored) {
        syslog(LOG_ERR, "%s:%d(%s) Try to Recover [%s] %zd counts failed ...", kSource, __LINE__,
               func, device, ssize_t(kAttempts));
        return -1;
    }
    return ModifyFISEntry(func, name.c_str(), record.flash_base, record.size, record.data_length);
}

// Reads the FIS directory back from flash and checks that the entry of every partition of the
// table gives the place, length and data length that this run planned for it, and that no record
// lies outside the flash of the old directory fis or overlaps another. 0, or -1 (logged).
int CheckDirectoryInFlash(const char *func, const fis_image_desc *fis, int n) {
    int endOffset = 0;
    const int count = VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &endOffset);
    std::vector<fis_image_desc> records(count > 0 ? size_t(count) : 1);
    if (count < 0 || (count > 0 && VEXAMTDGetPartitionInfo(gszDevMtdPartition, records.data(),
                                                           endOffset, &endOffset) != count)) {
        syslog(LOG_ERR, "%s(%d): fail to read the FIS directory back", func, __LINE__);
        return -1;
    }
    for (int i = 0; i < gPatchPartCount; ++i) {
        const PatchPartInfo &entry = grgPatchPartInfo[i];
        const int idx = GetIdxByName(entry.part, records.data(), count);
        const fis_image_desc found = idx >= 0 ? records[size_t(idx)] : fis_image_desc{};
        if (idx < 0 || found.flash_base != entry.start || found.size != entry.size ||
            found.data_length != uint32_t(entry.datalen)) {
            syslog(LOG_ERR,
                   "%s(%d): FIS entry of [%s] in flash reads 0x%08X 0x%08X 0x%08X, planned "
                   "0x%08X 0x%08X 0x%08X",
                   func, __LINE__, entry.part, found.flash_base, found.size, found.data_length,
                   entry.start, entry.size, uint32_t(entry.datalen));
            return -1;
        }
    }
    return UPDTCheckFisRecords(func, "the directory in flash", records.data(), count, fis, n);
}

}  // namespace

// Copies every partition of the FIS directory into "b@ckup" of the update directory (created
// afresh), with progress 'P' 30, 35 ... 0, or -1 (logged) at the first failure.
int UPDTBackupOldPartition(const fis_image_desc *fis, int n) {
    if (fis == nullptr || n <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const std::string dir = vlibc::ShellQuote(std::string(gszUpdateDir) + "/" + kBackupDir);
    const std::string renew = "/bin/rm -rf " + dir + "; /bin/mkdir -p " + dir;
    syslog(LOG_ERR, "szCmd=[%s]", renew.c_str());
    if (UPDTExecute(renew.c_str()) < 0) {
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        const std::string name = UPDTFisRecordName(fis[i]);
        const char *device = SzUPDTGetDeviceByName(name.c_str());
        if (device == nullptr) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        const std::string cmd = "/bin/dd if=" + vlibc::ShellQuote(device) +
                                " of=" + vlibc::ShellQuote(BackupFile(name)) + " bs=16384";
        syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        if (UPDTExecute(cmd.c_str()) < 0) {
            return -1;
        }
        (void)UPDTSetProgress('P', 30 + 5 * i);
    }
    return 0;
}

// Writes every partition of the MTD patch table that is to be written (resizing first when an
// image does not fit): new place, unlock, erase, write (its image, or its backup when the update
// has none), verify, up to three attempts, then its FIS entry; at the end the directory read back
// from flash must match the table. 0, or -1 (logged) at the first partition that fails or a
// directory that does not match.
int UPDTDoPatch(const fis_image_desc *fis, int n) {
    if (fis == nullptr || n <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (gPatchPartCount <= 0) {
        return 0;
    }
    gLastProgress = -1;
    for (int &changed : grgPatchPartChanged) {
        changed = 0;
    }
    for (int i = 0; i < gPatchPartCount; ++i) {
        if (grgPatchPartInfo[i].balance < 0) {
            syslog(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
            if (ErrUPDTAdjustPartitionSize(grgPatchPartInfo, gPatchPartCount) != 0) {
                syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
                return -1;
            }
            break;
        }
    }
    int64_t dataTotal = 0;
    for (int i = 0; i < gPatchPartCount; ++i) {
        if (grgPatchPartInfo[i].fneedupdate == 1) {
            dataTotal += grgPatchPartInfo[i].datalen;
        }
    }
    gProgressTotal = uint64_t(double(gProgressTotal + uint64_t(dataTotal)) * 7.7);

    uint64_t writtenBefore = 0;  // datalen of the earlier entries to write
    for (int i = 0; i < gPatchPartCount; ++i) {
        const PatchPartInfo &entry = grgPatchPartInfo[i];
        if (entry.fneedupdate == 0) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, entry.part);
            continue;
        }
        const char *device = SzUPDTGetDeviceByName(entry.part);
        if (device == nullptr) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        if (VEXAMTDModifyPartitionSize(device, entry.start, entry.size) != 0) {
            syslog(LOG_ERR, "%s: VEXAMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        int &changed = grgPatchPartChanged[i];
        changed |= UPDT_CHANGED_WINDOW;
        // A partition that the resize moves or shrinks although the update brings no image for
        // it gets its own data back from its backup: the bytes its directory entry counts.
        std::string path = std::string(gszUpdateDir) + "/" + (entry.file ? entry.file : "");
        Source source = Source::kImage;
        if (entry.file == nullptr || access(path.c_str(), F_OK) != 0) {
            const int idx = GetIdxByName(entry.part, fis, n);
            path = idx >= 0 ? BackupFile(UPDTFisRecordName(fis[idx])) : std::string();
            source = Source::kBackup;
        }
        // Formed whole: the update directory may take up to 255 characters, and a path cut to a
        // fixed buffer would name another file or none.
        const char *szPath = path.c_str();
        bool done = false;
        for (ssize_t attempt = 0; attempt < kAttempts && !done; ++attempt) {
            gProgressDone = gProgressBase + 2 * writtenBefore;
            ReportProgress();
            if (VEXAMTDUnlock(device) != 0) {
                syslog(LOG_ERR, "%s: unlock [%s] fail", __func__, device);
                continue;
            }
            syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%zd/%d]...", kSource,
                   __LINE__, __func__, device, attempt, kAttempts);
            struct mtd_info_user info = {};
            if (VEXAMTDGetDeviceInfo(device, &info, sizeof(info)) != 0) {
                syslog(LOG_ERR, "Failed to get information of the device [%s]!!\n", device);
                syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %zd counts failed ...", kSource,
                       __LINE__, __func__, device, attempt);
                return -1;
            }
            if (info.erasesize > kEraseChunk) {
                syslog(LOG_ERR,
                       "%s:%d(%s) ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase "
                       "Size!!",
                       kSource, __LINE__, __func__);
                syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %zd counts failed ...", kSource,
                       __LINE__, __func__, device, attempt);
                return -1;
            }
            if (!EraseInChunks(__func__, device, info.size, info.erasesize)) {
                continue;
            }
            MarkFlashChanged(fis, n, entry.start, info.size);
            syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%zd/%d]...", kSource,
                   __LINE__, __func__, device, attempt, kAttempts);
            if (CopyToDevice("UPDTCopyFile", szPath, device, entry.datalen, kCopyChunk, source) !=
                0) {
                continue;
            }
            syslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%zd/%d]...", kSource,
                   __LINE__, __func__, device, attempt, kAttempts);
            done = CompareWithDevice("UPDTVerifyFile", szPath, device, entry.datalen, kVerifyChunk,
                                     source) == 0;
        }
        if (!done) {
            syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %zd counts failed ...", kSource, __LINE__,
                   __func__, device, ssize_t(kAttempts));
            return -1;
        }
        // The directory names the new place only once the image there has been verified.
        if (ModifyFISEntry(__func__, entry.part, entry.start, entry.size,
                           uint32_t(entry.datalen)) != 0) {
            return -1;
        }
        changed |= UPDT_CHANGED_ENTRY;
        // A directory image replaces the entries changed before it: they are changed again, so
        // that the directory names where each image of this run now lies.
        for (int j = 0; HoldsDirectory(entry.part) && j < i; ++j) {
            const PatchPartInfo &earlier = grgPatchPartInfo[j];
            if (earlier.fneedupdate == 1 &&
                ModifyFISEntry(__func__, earlier.part, earlier.start, earlier.size,
                               uint32_t(earlier.datalen)) != 0) {
                return -1;
            }
        }
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, entry.part);
        writtenBefore += uint64_t(int64_t(entry.datalen));
    }
    return CheckDirectoryInFlash(__func__, fis, n);
}

// Puts every partition that this run's write changed back to its old place and content (from
// "b@ckup", read back to prove it) and restores its FIS entry from fis; a partition whose device,
// entry and old flash the write never reached is left alone. The directory's own partition goes
// first, since every entry change needs the directory, and a partition that cannot be restored does
// not keep the others from it. 0, or -1 (logged) when any partition could not be restored.
int UPDTRollBack(const fis_image_desc *fis, int n) {
    if (fis == nullptr || n <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    int result = 0;
    bool directoryRestored = false;
    std::vector<int> unrestored;
    for (const bool directoryPass : {true, false}) {
        for (int i = 0; i < gPatchPartCount; ++i) {
            const PatchPartInfo &entry = grgPatchPartInfo[i];
            if (HoldsDirectory(entry.part) != directoryPass) {
                continue;
            }
            if (grgPatchPartChanged[i] == 0) {
                syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, entry.part);
                continue;
            }
            if (RestorePartition(fis, n, i) != 0) {
                result = -1;
                unrestored.push_back(i);
            } else if (directoryPass && (grgPatchPartChanged[i] & UPDT_CHANGED_FLASH) != 0) {
                directoryRestored = true;
            }
        }
    }
    // The directory put back from its backup gives every partition its old entry; one that could
    // not be put back keeps what this run wrote there unless its erase went through, so its entry
    // names that again, as it would had the directory not been rewritten.
    for (const int i : unrestored) {
        const PatchPartInfo &entry = grgPatchPartInfo[i];
        if (directoryRestored && !HoldsDirectory(entry.part) &&
            (grgPatchPartChanged[i] & UPDT_CHANGED_ENTRY) != 0 &&
            ModifyFISEntry(__func__, entry.part, entry.start, entry.size,
                           uint32_t(entry.datalen)) != 0) {
            result = -1;
        }
    }
    return result;
}

namespace {

// Bytes to read next: a whole chunk of a file that is read whole whatever len says; of a backup
// written in a partition's place, which holds the whole old partition, only what is left of its
// len bytes.
int NextChunk(int bufSize, int64_t total, int64_t len, Source source) {
    return source == Source::kBackup ? int(std::min<int64_t>(bufSize, len - total)) : bufSize;
}

// Counts n bytes copied or compared towards the write's progress, unless the rollback does it.
void CountProgress(Source source, ssize_t n) {
    if (source != Source::kRestore) {
        gProgressDone += uint64_t(n);
        ReportProgress();
    }
}

// Copies src to the device dst in chunks of bufSize bytes, with progress, as UPDTCopyFile; the
// name func is the one its messages give.
int CopyToDevice(const char *func, const char *src, const char *dst, int64_t len, int bufSize,
                 Source source) {
    if (src == nullptr || dst == nullptr || len == 0 || bufSize == 0) {
        return -1;
    }
    gLastProgress = -1;
    const vlibc::Fd in = OpenFile(func, src, O_RDONLY);
    if (!in) {
        return -1;
    }
    const vlibc::Fd out = OpenFile(func, dst, O_WRONLY);
    if (!out) {
        return -1;
    }
    const auto buf = AllocBuffer(func, bufSize);
    if (!buf) {
        return -1;
    }
    int64_t total = 0;
    for (int want; (want = NextChunk(bufSize, total, len, source)) > 0;) {
        const ssize_t n = ReadChunk(func, in.get(), buf.get(), want, src);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            return -1;
        }
        if (write(out.get(), buf.get(), size_t(n)) != n) {
            syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", kSource, __LINE__, func,
                   dst, errno, strerror(errno));
            return -1;
        }
        total += n;
        CountProgress(source, n);
    }
    CheckLength(func, src, total, len);
    return 0;
}

// Compares src with the start of the device dst in chunks of bufSize bytes, with progress, as
// UPDTVerifyFile; the name func is the one its messages give.
int CompareWithDevice(const char *func, const char *src, const char *dst, int64_t len, int bufSize,
                      Source source) {
    if (src == nullptr || dst == nullptr || len == 0 || bufSize == 0) {
        return -1;
    }
    gLastProgress = -1;
    const vlibc::Fd in = OpenFile(func, src, O_RDONLY);
    if (!in) {
        return -1;
    }
    const vlibc::Fd dev = OpenFile(func, dst, O_RDONLY);
    if (!dev) {
        return -1;
    }
    const auto fileBuf = AllocBuffer(func, bufSize);
    if (!fileBuf) {
        return -1;
    }
    const auto devBuf = AllocBuffer(func, bufSize);
    if (!devBuf) {
        return -1;
    }
    int64_t total = 0;
    for (int want; (want = NextChunk(bufSize, total, len, source)) > 0;) {
        const ssize_t n = ReadChunk(func, in.get(), fileBuf.get(), want, src);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            return -1;
        }
        if (read(dev.get(), devBuf.get(), size_t(n)) != n) {
            syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", kSource, __LINE__, func,
                   dst, errno, strerror(errno));
            return -1;
        }
        if (memcmp(fileBuf.get(), devBuf.get(), size_t(n)) != 0) {
            syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%lld", kSource,
                   __LINE__, func, src, dst, (long long)total);
            return -1;
        }
        total += n;
        CountProgress(source, n);
    }
    CheckLength(func, src, total, len);
    return 0;
}

}  // namespace

// Copies the file src to the device dst in chunks of bufSize bytes, with progress. 0, or -1
// (logged) when a file cannot be opened, read or written; a source of another length than len
// is only logged.
int UPDTCopyFile(const char *src, const char *dst, int64_t len, int bufSize) {
    return CopyToDevice(__func__, src, dst, len, bufSize, Source::kImage);
}

// Compares the file src with the start of the device dst in chunks of bufSize bytes, with
// progress. 0, or -1 (logged) at a read error or the first chunk that differs.
int UPDTVerifyFile(const char *src, const char *dst, int64_t len, int bufSize) {
    return CompareWithDevice(__func__, src, dst, len, bufSize, Source::kImage);
}
