// Analysis of an update before anything is written: version records, rules and room to extract.
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater";
constexpr char kPackageRule[] = "CheckPackageSize";
constexpr char kRaidDevice[] = "/dev/md0";
constexpr char kSystemDisk[] = "/dev/sda";

// The system partition must hold the update plus this margin, in kilobytes (10240 KB beyond the
// need must fit).
constexpr int64_t kSysPartitionMarginKb = 10239;
// Partition 3 must start after this sector for partition 1 to be resizeable.
constexpr uint64_t kResizeableMinStart = 1333331;
// The only sector counts of partition 1 that can be resized.
constexpr int64_t kResizeableSectorsA = 273042;
constexpr int64_t kResizeableSectorsB = 530082;
// Kilobytes a resizeable system partition counts as.
constexpr uint32_t kResizedSysPartitionKb = 361431;
// Installed builds up to this one need room on a data volume for the package bundle.
constexpr int32_t kLastBuildWithPackageBundle = 7277;
constexpr size_t kUniqueCompareLength = 128;

constexpr int kErrNoRoom = 16;
constexpr int kErrUniqueMismatch = 12;
constexpr int kErrMountRoot = 5;

const char *OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// Writes the reason for the user into the message file; a failure is logged and otherwise ignored.
void WriteExtraMessage(const char *message) {
    if (VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", message, "%s=\"%s\"\n") < 0) {
        syslog(LOG_ERR, "%s:%d Failed to VLIBCFileSetKeyValue[0x%04X %s:%d]", kSource, __LINE__,
               VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
    }
}

// The analysis's message for a refusal of the package-bundle room rule.
void WritePackageRoomMessage(uint64_t needKb) {
    const uint64_t megabytes = needKb / 1024 + 1;
    char szMessage[256];
    snprintf(szMessage, sizeof(szMessage),
             "Insufficient capacity for update. Please make sure the volume has at least %.2f MB "
             "available.",
             static_cast<double>(megabytes));
    WriteExtraMessage(szMessage);
}

// Steps 1 to 7 of the analysis; the caller unmounts "/tmpRoot" in the network-install
// environment whatever this returns.
int AnalyzeSteps(int isNetInstall, PatchVersionInfo *pInfo) {
    // A reader that fails without naming an error still refuses: it gets its record's number.
    int err = 7;
    memset(pInfo, 0, sizeof(*pInfo));
    // The full update has entered the update directory and recorded its absolute path.
    if (UPDTGetPatchInfo(gszUpdateDir, pInfo, &err) != 0) {
        return err;
    }
    if (UPDTCheckSysPartitionSize(pInfo->extractSize) == 0) {
        WriteExtraMessage(
            "System volume is insufficient to extract upgrade patch, please backup all files and "
            "restore to "
            "factory default.");
        return kErrNoRoom;
    }
    SysVersionInfo sysInfo;
    memset(&sysInfo, 0, sizeof(sysInfo));
    err = 6;
    if (UPDTGetSysInfo("/", &sysInfo, &err) != 0) {
        return err;
    }
    err = 13;
    if (UPDTCheckVersion(&sysInfo, pInfo, isNetInstall, 0, &err) != 0) {
        return err;
    }
    if (strncasecmp(sysInfo.unique, pInfo->unique, kUniqueCompareLength) != 0) {
        syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", kSource, __LINE__,
               sysInfo.unique, pInfo->unique);
        return kErrUniqueMismatch;
    }
    if (sysInfo.buildNumber <= kLastBuildWithPackageBundle &&
        UPDTCheckPackageRoom(kSource, kPackageRule, pInfo->packageExtractSize,
                             WritePackageRoomMessage) != 0) {
        return kErrNoRoom;
    }
    if (isNetInstall == 0) {
        return 0;
    }
    // The disk's own installed system must accept the update too, when it has a readable one.
    char szDevice[32];
    (void)VEXADiskSysDevicePathGet(szDevice, sizeof(szDevice));
    if (UPDTMountRoot(szDevice) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", kSource, __LINE__,
               UPDT_ROOT_MOUNT_POINT);
        return kErrMountRoot;
    }
    SysVersionInfo diskInfo;
    memset(&diskInfo, 0, sizeof(diskInfo));
    if (UPDTGetSysInfo(UPDT_ROOT_MOUNT_POINT, &diskInfo, &err) != 0) {
        return 0;
    }
    err = 13;
    if (UPDTCheckVersion(&diskInfo, pInfo, isNetInstall, 1, &err) != 0) {
        return err;
    }
    return 0;
}

struct ListReleaser {
    void operator()(VLIBCStrList **list) const { VLIBCListFree(*list); }
};

}  // namespace

int UPDTCheckPackageRoom(const char *szSource, const char *szRule, int64_t packageExtractSize,
                         void (*pfnRefused)(uint64_t needKb)) {
    const uint64_t need = static_cast<uint64_t>(packageExtractSize) * 2;
    constexpr int kListBytes = 1024;
    VLIBCStrList *list = VLIBCListAlloc(kListBytes);
    // Frees whichever block the list ends in: the enumeration may replace it by a larger one.
    const std::unique_ptr<VLIBCStrList *, ListReleaser> owner(&list);
    if (list == nullptr) {
        syslog(LOG_ERR, "%s:%d %s, err=%d", szSource, __LINE__, szRule, -1);
        return -1;
    }
    const VEXAFSPathEnumFilter filter = {"/volume", VEXA_FS_PATH_RW};
    if (VEXAFSPathEnum(&filter, &list) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enumerate file system path, errno=%d \n", szSource,
               __LINE__, static_cast<int>(VLIBCErrorGet()));
        syslog(LOG_ERR, "%s:%d %s, err=%d", szSource, __LINE__, szRule, -1);
        return -1;
    }
    const int count = list->count;
    int external = 0;
    for (int i = 0; i < count; ++i) {
        const char *path = VLIBCListGet(list, i);
        VEXAVolumePathInfo info = {0, 0};
        (void)VEXAVolumePathParse(path, &info);
        if (info.type != VEXA_VOLUME_TYPE_INTERNAL) {
            ++external;
            continue;
        }
        const uint64_t freeKb = VEXAFSGetFSAvailSize(path) >> 10;
        if (need < freeKb) {
            if (count != external) {
                syslog(LOG_ERR, "%s:%d [%s] Find [%d] internal volume, external volume count= [%d]",
                       szSource, __LINE__, szRule, count, external);
            }
            syslog(LOG_ERR, "%s:%d %s, err=%d", szSource, __LINE__, szRule, 0);
            return 0;
        }
    }
    if (external == count) {
        syslog(LOG_ERR, "%s:%d %s, err=%d", szSource, __LINE__, szRule, 0);
        return 0;
    }
    syslog(LOG_ERR, "%s:%d [%s] Find [%d] internal volume, external volume count= [%d]", szSource,
           __LINE__, szRule, count, external);
    if (pfnRefused != nullptr) {
        pfnRefused(need);
    }
    syslog(LOG_ERR, "%s:%d %s, err=%d", szSource, __LINE__, szRule, -1);
    return -1;
}

int UPDTIsSysPartitionResizeable(int64_t sectors) {
    uint64_t start = 0;
    uint32_t id = 0;
    if (RCPartitionConfigs(3, kSystemDisk, &start, &id) < 0) {
        syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/sda3) failed", kSource, __LINE__);
        return 0;
    }
    if (start <= kResizeableMinStart) {
        syslog(LOG_ERR, "%s:%d System Partition is not resizeable. (%llu)", kSource, __LINE__,
               static_cast<unsigned long long>(start));
        return 0;
    }
    return sectors == kResizeableSectorsA || sectors == kResizeableSectorsB ? 1 : 0;
}

int UPDTCheckSysPartitionSize(int64_t needKb) {
    uint32_t sizeKb = 0;
    if (VLIBCConfSupportRaid()) {
        vlibc::Fd fd(open(kRaidDevice, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            syslog(LOG_ERR, "%s:%d Failed to open [%s]", kSource, __LINE__, kRaidDevice);
            return 0;
        }
        uint64_t bytes = 0;
        if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to ioctl get size [BLKGETSIZE64]", kSource, __LINE__);
            return 0;
        }
        sizeKb = static_cast<uint32_t>(bytes >> 10);
    } else {
        uint64_t start = 0;
        uint32_t id = 0;
        const int64_t sectors = RCPartitionConfigs(1, kSystemDisk, &start, &id);
        if (sectors < 0) {
            syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/sda1) failed", kSource, __LINE__);
            return 0;
        }
        sizeKb = UPDTIsSysPartitionResizeable(sectors) == 1 ? kResizedSysPartitionKb
                                                            : static_cast<uint32_t>(sectors >> 1);
    }
    // Compared as need + margin < size, arranged so that no need can overflow.
    if (needKb < static_cast<int64_t>(sizeKb) - kSysPartitionMarginKb) {
        return 1;
    }
    syslog(LOG_ERR, "%s:%d System Partition is not sufficient. (%lu < %lld)", kSource, __LINE__,
           static_cast<unsigned long>(sizeKb),
           static_cast<long long>(static_cast<uint64_t>(needKb) + kSysPartitionMarginKb + 1));
    return 0;
}

int UPDTAnalyze(int isNetInstall, PatchVersionInfo *pInfo) {
    const int result = AnalyzeSteps(isNetInstall, pInfo);
    if (isNetInstall != 0) {
        (void)UPDTUmount(UPDT_ROOT_MOUNT_POINT);
    }
    return result;
}
