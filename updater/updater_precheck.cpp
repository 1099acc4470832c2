// Pre-check for the user interface: what the user must be told before an update starts.
#include <libgen.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "precheck_internal.h"
#include "updater.h"

// clang-format off
const UPDTBlockedPackage incompatiblePackageTable[kIncompatiblePackageCount] = {
    {"BackupCourier", "Backup Courier"},
    {"docviewer", "Document Viewer"},
    {"RadioCast", "Radio Cast"},
    {"PrintHub", "Print Hub"},
    {"SurveyDesk", "Survey Desk"},
    {"GuestPortal", "Guest Portal"},
    {"feedreader", "Feed Reader"},
    {"ShelfLibrary", "Shelf Library"},
    {"DNSKeeper", "DNS Keeper"},
    {"LogCollector", "Log Collector"},
};
const UPDTBlockedPackage neverSupportedPackageTable[kNeverSupportedPackageCount] = {
    {"LegacyStream", "Legacy Stream Server"},
    {"fotoframe", "Foto Frame"},
};
// clang-format on

namespace {

constexpr char kSource[] = "updater_util";
constexpr char kRoomRule[] = "CheckPackageSizeFullVolume";
constexpr int kInformUser = 62;
// Installed builds up to this one must first move to an intermediate release.
constexpr int32_t kLastBuildNeedingIntermediate = 5564;

constexpr int kTextLen = 512;     // a text of the strings file; also each part of the reason
constexpr int kVersionLen = 128;  // operating system name and release
constexpr int kItemLen = 1024;    // one list item
constexpr int kItemsLen = 2048;   // the joined items of one list
constexpr int kReasonLen = 4096;
constexpr int kListBytes = 512;

const char *OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// Formats into a fixed part of the reason; longer text is cut to the part's size.
[[gnu::format(printf, 3, 4)]] void FormatPart(char *buf, size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    (void)vsnprintf(buf, size, fmt, args);
    va_end(args);
}

// Reads one text of the strings file into buf (kTextLen bytes); a text that cannot be read is
// logged and left empty.
void ReadText(const char *szStrings, const char *key, char *buf) {
    memset(buf, 0, kTextLen);
    if (VLIBCFileGetKeyValue(szStrings, key, buf, kTextLen, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to find key [0x%04X %s:%d]", kSource, __LINE__,
               VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
        buf[0] = '\0';
    }
}

// Writes one key of the reason file; a failure is logged and otherwise ignored.
void WriteReasonKey(const char *key, const char *value) {
    if (VLIBCFileSetKeyValue(UPDT_CUSTOMIZED_REASON_FILE, key, value, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set key value [0x%04X %s:%d]", kSource, __LINE__,
               VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
    }
}

// The old-release reason: the template comes with the update, so it is never handed to printf.
// Its first "%s" takes szArg and each "%%" becomes one '%', as a format would give them; every
// other '%' stays as written. A template without "%s" is used as it stands. Cut to the buffer.
void FormatOldReleaseReason(const char *tmpl, const char *szArg, char *buf, size_t size) {
    std::string text;
    bool replaced = false;
    for (size_t i = 0; tmpl[i] != '\0'; ++i) {
        if (tmpl[i] == '%' && tmpl[i + 1] == '%') {
            text += '%';
            ++i;
        } else if (!replaced && tmpl[i] == '%' && tmpl[i + 1] == 's') {
            text += szArg;
            replaced = true;
            ++i;
        } else {
            text += tmpl[i];
        }
    }
    snprintf(buf, size, "%s", replaced ? text.c_str() : tmpl);
}

// Both item lists; inserts may replace a block, so the owner keeps the current pointers.
struct PackageLists {
    VLIBCStrList *pIncompatible = nullptr;
    VLIBCStrList *pNeverSupported = nullptr;
    ~PackageLists() {
        VLIBCListFree(pIncompatible);
        VLIBCListFree(pNeverSupported);
    }
};

// Appends the list item of every enabled package of the table.
void CollectEnabled(const UPDTBlockedPackage *table, int count, VLIBCStrList **ppList) {
    for (int i = 0; i < count; ++i) {
        const std::string marker = std::string("/var/packages/") + table[i].szDir + "/enabled";
        if (!VLIBCFileExist(marker.c_str())) {
            continue;
        }
        char szItem[kItemLen];
        snprintf(szItem, sizeof(szItem), "<li style=\"list-style-position: inside;\">%s</li>",
                 table[i].szDisplayName);
        if (VLIBCListInsert(ppList, szItem) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to append %s to list", kSource, __LINE__, szItem);
        }
    }
}

// The packages part of the reason: each filled list under its heading. Empty when neither list
// holds an item.
void FormatPackagesPart(const char *szStrings, const PackageLists &lists, char *buf) {
    buf[0] = '\0';
    const bool haveIncompatible = lists.pIncompatible->count > 0;
    const bool haveNeverSupported = lists.pNeverSupported->count > 0;
    if (!haveIncompatible && !haveNeverSupported) {
        return;
    }
    char szIncompatibleDesc[kTextLen];
    char szNeverSupportDesc[kTextLen];
    ReadText(szStrings, "incompatible_desc", szIncompatibleDesc);
    ReadText(szStrings, "never_support_desc", szNeverSupportDesc);
    char szIncompatibleItems[kItemsLen];
    char szNeverSupportItems[kItemsLen];
    // A list too long to join keeps the items that fitted.
    if (VLIBCListDump2Str(lists.pIncompatible, "", szIncompatibleItems,
                          sizeof(szIncompatibleItems)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to dump incompatible list to string", kSource, __LINE__);
    }
    if (VLIBCListDump2Str(lists.pNeverSupported, "", szNeverSupportItems,
                          sizeof(szNeverSupportItems)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to dump never_support list to string", kSource, __LINE__);
    }
    if (haveIncompatible && haveNeverSupported) {
        FormatPart(buf, kTextLen, "%s%s<br>%s%s<br>", szIncompatibleDesc, szIncompatibleItems,
                   szNeverSupportDesc, szNeverSupportItems);
    } else if (haveIncompatible) {
        FormatPart(buf, kTextLen, "%s%s<br>", szIncompatibleDesc, szIncompatibleItems);
    } else {
        FormatPart(buf, kTextLen, "%s%s<br>", szNeverSupportDesc, szNeverSupportItems);
    }
}

// Reads the update's record from the directory of the program's own path: 0, or -1 (logged).
int ReadOwnPatchInfo(PatchVersionInfo *pInfo) {
    const vlibc::MallocPtr<char> self(strdup(gszSelfPath));
    if (!self) {
        syslog(LOG_ERR, "%s:%d Failed to strdup, err=%m", kSource, __LINE__);
        return -1;
    }
    memset(pInfo, 0, sizeof(*pInfo));
    int err = 0;
    if (UPDTGetPatchInfo(dirname(self.get()), pInfo, &err) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get patch info, errorNum = %d", kSource, __LINE__, err);
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTPreCheck(void) {
    const vlibc::MallocPtr<char> self(strdup(gszSelfPath));
    if (!self) {
        syslog(LOG_ERR, "%s:%d Failed to strdup, err=%m", kSource, __LINE__);
        return kInformUser;
    }
    // Formed whole: a program path of up to 1023 characters leaves no room in a fixed buffer,
    // and a cut path would read another file or none.
    const std::string strings =
        std::string(dirname(self.get())) + "/texts/" + gszLanguage + "/strings";
    const char *szStrings = strings.c_str();
    // The file holds only what this run writes.
    (void)unlink(UPDT_CUSTOMIZED_REASON_FILE);

    if (!VLIBCFileExist(szStrings)) {
        syslog(LOG_ERR, "%s:%d Failed to get strings! %s[0x%04X %s:%d]", kSource, __LINE__,
               szStrings, VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
        return kInformUser;
    }

    SysVersionInfo sysInfo;
    memset(&sysInfo, 0, sizeof(sysInfo));
    int err = 0;
    if (UPDTGetSysInfo("/", &sysInfo, &err) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get system info, errorNum = %d", kSource, __LINE__, err);
        syslog(LOG_ERR, "%s:%d Failed to parse version to update", kSource, __LINE__);
        return kInformUser;
    }

    char szReason[kReasonLen] = "";
    if (sysInfo.buildNumber <= kLastBuildNeedingIntermediate) {
        syslog(LOG_ERR, "%s:%d orgVXMVersion=%d", kSource, __LINE__, sysInfo.vxmVersion);
        char szTemplate[kTextLen];
        ReadText(szStrings, "not_enough_version", szTemplate);
        char szVersion[kVersionLen];
        snprintf(szVersion, sizeof(szVersion), "%s %s", sysInfo.osName,
                 UPDTIntermediateRelease(sysInfo.vxmVersion));
        FormatOldReleaseReason(szTemplate, szVersion, szReason, sizeof(szReason));
        (void)VLIBCFileSetKeyValue(UPDT_CUSTOMIZED_REASON_FILE, "can_continue", "no", nullptr);
        WriteReasonKey("reason", szReason);
        if (szReason[0] != '\0') {
            syslog(LOG_ERR, "%s:%d Version not enough", kSource, __LINE__);
            return kInformUser;
        }
        // Without a template there is nothing to say about the release: check the rest.
    }

    PackageLists lists;
    lists.pIncompatible = VLIBCListAlloc(kListBytes);
    lists.pNeverSupported = VLIBCListAlloc(kListBytes);
    if (lists.pIncompatible == nullptr || lists.pNeverSupported == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list", kSource, __LINE__);
        syslog(LOG_ERR, "%s:%d soft check failed", kSource, __LINE__);
        return kInformUser;
    }
    CollectEnabled(incompatiblePackageTable, kIncompatiblePackageCount, &lists.pIncompatible);
    CollectEnabled(neverSupportedPackageTable, kNeverSupportedPackageCount, &lists.pNeverSupported);
    char szPackages[kTextLen];
    FormatPackagesPart(szStrings, lists, szPackages);

    PatchVersionInfo patchInfo;
    if (ReadOwnPatchInfo(&patchInfo) != 0) {
        syslog(LOG_ERR, "%s:%d soft check failed", kSource, __LINE__);
        return kInformUser;
    }

    // Room for the package bundle counts whatever the installed build.
    char szVolumeDesc[kTextLen] = "";
    char szFullVolume[kTextLen] = "";
    const bool noRoom =
        UPDTCheckPackageRoom(kSource, kRoomRule, patchInfo.packageExtractSize, nullptr) != 0;
    if (noRoom) {
        ReadText(szStrings, "full_volume_desc", szVolumeDesc);
        snprintf(szFullVolume, sizeof(szFullVolume), "%s<br>", szVolumeDesc);
    }

    szReason[0] = '\0';
    if (szPackages[0] != '\0' || szFullVolume[0] != '\0') {
        char szConfirm[kTextLen];
        ReadText(szStrings, "confirm_continue", szConfirm);
        snprintf(szReason, sizeof(szReason), "%s%s<br>%s", szPackages, szVolumeDesc, szConfirm);
    }
    WriteReasonKey("can_continue", "yes");
    WriteReasonKey("reason", szReason);
    if (szReason[0] == '\0') {
        return 0;
    }
    syslog(LOG_ERR, "%s:%d Inform user or block update flow", kSource, __LINE__);
    return kInformUser;
}
