// Version rules: whether an update may replace the installed release, and version-text order.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include "updater.h"
#include "version_rules_internal.h"

// clang-format off
const UPDTBlockedPackage blockedPackageTable[kBlockedPackageCount] = {
    {"PhotoShelf", "Photo Shelf"},
    {"tunebox", "TuneBox"},
    {"CloudMirror", "Cloud Mirror"},
    {"MailRelay", "Mail Relay Server"},
    {"webcalendar", "Web Calendar"},
    {"FileIndexer", "File Indexer"},
    {"VPNGate", "VPN Gate"},
    {"MediaShare", "Media Share"},
    {"TimeVault", "Time Vault"},
    {"chatdesk", "ChatDesk"},
    {"WikiNotes", "Wiki Notes"},
    {"CamWatch", "Camera Watch"},
};
// clang-format on

namespace {

constexpr char kSource[] = "updater";

constexpr char kMessageKey[] = "extramsg";
constexpr char kMessageFormat[] = "%s=\"%s\"\n";

// Installed builds up to this one must first move to an intermediate release.
constexpr int32_t kLastBuildNeedingIntermediate = 5564;
// Installed builds up to this one may not carry the blocked packages over.
constexpr int32_t kLastBuildWithPackageRule = 7277;

constexpr char kPackageHeader[] =
    "<span style=\"color:red\">The following installed packages are not supported in VXM 6.0. "
    "You must uninstall/disable the packages below before upgrading to VXM 6.0.</span><br><br>";
constexpr int kPackageHeaderLen = sizeof(kPackageHeader) - 1;
static_assert(kPackageHeaderLen == 176);
constexpr int kMessageBufLen = 1024;

// Frees the working list on every way out; inserts may replace the block, so the owner keeps
// the current pointer.
struct ListOwner {
    VLIBCStrList *pList = nullptr;
    ~ListOwner() { VLIBCListFree(pList); }
};

// Collects the display names of the enabled blocked packages; when there are any, leaves them
// as the message file's reason and returns true.
bool RefuseForBlockedPackages(VLIBCStrList **ppList) {
    for (const auto &package : blockedPackageTable) {
        char szMarker[4096];
        snprintf(szMarker, sizeof(szMarker), "/var/packages/%s/enabled", package.szDir);
        if (VLIBCFileExist(szMarker) != 1) {
            continue;
        }
        if (VLIBCListInsert(ppList, package.szDisplayName) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to append %s to list", kSource, __LINE__,
                   package.szDisplayName);
        }
    }
    if ((*ppList)->count <= 0) {
        return false;
    }
    char szMessage[kMessageBufLen];
    memcpy(szMessage, kPackageHeader, sizeof(kPackageHeader));
    // The names that fit are shown even when the whole list does not.
    if (VLIBCListDump2Str(*ppList, "<br>", szMessage + kPackageHeaderLen,
                          kMessageBufLen - kPackageHeaderLen) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to dump list to string", kSource, __LINE__);
    }
    (void)VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, kMessageKey, szMessage, kMessageFormat);
    return true;
}

// Weight of one version component (up to its '.'): its leading number, or for a component
// without one the rank of a pre-release word.
int ComponentWeight(const char *szComponent) {
    const long number = strtol(szComponent, nullptr, 10);
    if (number != 0) {
        return number > INT_MAX ? INT_MAX : (number < INT_MIN ? INT_MIN : static_cast<int>(number));
    }
    const size_t len = strcspn(szComponent, ".");
    struct Word {
        const char *sz;
        int weight;
    };
    static constexpr Word kWords[] = {{"alpha", -30}, {"beta", -20}, {"rc", -10}};
    for (const auto &word : kWords) {
        if (len == strlen(word.sz) && strncasecmp(szComponent, word.sz, len) == 0) {
            return word.weight;
        }
    }
    return 0;
}

}  // namespace

const char *UPDTIntermediateRelease(int32_t vxmVersion) {
    if (vxmVersion <= 200) {
        return "2.1";
    }
    if (vxmVersion <= 402) {
        return "4.3";
    }
    if (vxmVersion <= 499) {
        return "5.0";
    }
    return "5.2-5565";
}

int UPDTCheckVersion(const SysVersionInfo *pSys, const PatchVersionInfo *pPatch, int fNetInstall,
                     int allowSame, int *pErrNum) {
    if (pSys == nullptr || pPatch == nullptr || pErrNum == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", kSource, __LINE__);
        return -1;
    }
    ListOwner list;
    list.pList = VLIBCListAlloc(512);
    if (list.pList == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list", kSource, __LINE__);
        *pErrNum = 13;
        return -1;
    }
    if (pSys->majorVersion <= 1 || pPatch->majorVersion <= 1) {
        syslog(LOG_ERR, "%s:%d orgMajorVersion=%d, patch version: %d", kSource, __LINE__,
               pSys->majorVersion, pPatch->majorVersion);
        *pErrNum = 13;
        return -1;
    }
    // A fresh install over the network replaces whatever is on the disk: no release hints and
    // no package checks there.
    if (fNetInstall == 0) {
        if (pSys->buildNumber <= kLastBuildNeedingIntermediate) {
            syslog(LOG_ERR, "%s:%d orgVXMVersion=%d", kSource, __LINE__, pSys->vxmVersion);
            char szHint[64];
            snprintf(szHint, sizeof(szHint), "Please upgrade to VXM %s first.",
                     UPDTIntermediateRelease(pSys->vxmVersion));
            if (VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, kMessageKey, szHint, kMessageFormat) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to VLIBCFileSetKeyValue[0x%04X %s:%d]", kSource,
                       __LINE__, VLIBCErrorGet(), VLIBCErrorFileGet(), VLIBCErrorLineGet());
            }
            *pErrNum = 20;
            return -1;
        }
        if (pSys->buildNumber <= kLastBuildWithPackageRule &&
            RefuseForBlockedPackages(&list.pList)) {
            *pErrNum = 20;
            return -1;
        }
    }

    const bool equalPasses = fNetInstall != 0 || allowSame != 0;
    syslog(LOG_ERR, "%s:%d orgBuildNumber = %d, newBuildNumber=%d", kSource, __LINE__,
           pSys->buildNumber, pPatch->buildNumber);
    if (pPatch->buildNumber < pSys->buildNumber ||
        (pPatch->buildNumber == pSys->buildNumber && !equalPasses)) {
        *pErrNum = 10;
        return -1;
    }

    char szLogLine[1024];
    if (pSys->productVersion[0] != '\0') {
        snprintf(szLogLine, sizeof(szLogLine), "Upgrade from version %s.%d to version %s.%d",
                 pSys->productVersion, pSys->buildNumber, pPatch->productVersion,
                 pPatch->buildNumber);
    } else {
        snprintf(szLogLine, sizeof(szLogLine), "Upgrade from version %d.%d.%d.%d to version %s.%d",
                 pSys->majorVersion, pSys->minorVersion, pSys->buildPhase, pSys->buildNumber,
                 pPatch->productVersion, pPatch->buildNumber);
    }
    UPDTWriteUpdateLog(szLogLine);
    return 0;
}

int UPDTCompareVersionString(const char *szVer1, const char *szVer2) {
    if (szVer1 == nullptr || szVer2 == nullptr) {
        return 0;
    }
    // Only the first 31 characters of each text count.
    char szWork1[32];
    char szWork2[32];
    snprintf(szWork1, sizeof(szWork1), "%s", szVer1);
    snprintf(szWork2, sizeof(szWork2), "%s", szVer2);
    if (szWork1[0] == '\0' || szWork2[0] == '\0') {
        return szWork1[0] != '\0' ? 1 : (szWork2[0] != '\0' ? -1 : 0);
    }
    const char *p1 = szWork1;
    const char *p2 = szWork2;
    for (;;) {
        const int weight1 = ComponentWeight(p1);
        const int weight2 = ComponentWeight(p2);
        if (weight1 != weight2) {
            return weight1 > weight2 ? 1 : -1;
        }
        p1 = strchr(p1, '.');
        p2 = strchr(p2, '.');
        if (p1 == nullptr || p2 == nullptr) {
            // A further component makes a text the greater, whatever it holds.
            return p1 != nullptr ? 1 : (p2 != nullptr ? -1 : 0);
        }
        ++p1;
        ++p2;
    }
}
