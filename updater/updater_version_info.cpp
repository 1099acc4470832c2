// Version records: the installed system's and the update's version, identity and sizes.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <limits>
#include <string>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater_util";

constexpr char kModelConf[] = "/etc.defaults/vexainfo.conf";
constexpr char kVersionFile[] = "/etc.defaults/VERSION";
constexpr char kDefaultOsName[] = "VXM";

// Read buffers: a value longer than the buffer less its terminator counts as unreadable.
constexpr int kMajorLen = 5;
constexpr int kMinorLen = 5;
constexpr int kBuildNumberLen = 9;
constexpr int kBuildPhaseLen = 17;
constexpr int kSizeLen = 128;

// Reads key with the first line of the key deciding: the value's length plus one, 0 when the
// key has none, -1 when the file or the value cannot be had. buf holds the value only on a
// positive result, else it is empty.
template <size_t N>
int ReadKey(const char *szPath, const char *szKey, char (&buf)[N]) {
    const int result = VLIBCFileGetKeyValue(szPath, szKey, buf, static_cast<int>(N), 0);
    if (result <= 0) {
        buf[0] = '\0';
    }
    return result;
}

// Decimal text to a 32-bit number the way a 32-bit strtol does it: leading blanks and a sign
// taken, stop at the first non-digit, no digits give 0, out of range saturates.
int32_t ToInt32(const char *sz) {
    const long long value = strtoll(sz, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

int64_t ToInt64(const char *sz) {
    return strtoll(sz, nullptr, 10);
}

// Reads one of the update's sizes: true when the key has a value that is not negative. A
// negative count of kilobytes is a malformed update; the room checks must never see one, since
// in their unsigned arithmetic it can come out as a tiny need and pass.
template <size_t N>
bool ReadSize(const char *szPath, const char *szKey, char (&buf)[N]) {
    return ReadKey(szPath, szKey, buf) > 0 && ToInt64(buf) >= 0;
}

// The remainder keeps the sign of the minor version (truncating division).
int32_t VxmVersion(int32_t major, int32_t minor) {
    return major * 100 + minor % 100;
}

// A record is usable when it names a build and a release of at least 1.0.
bool IsValid(int32_t buildNumber, int32_t vxmVersion) {
    return buildNumber != 0 && vxmVersion > 99;
}

template <size_t N>
void CopyText(char (&dst)[N], const char *src) {
    snprintf(dst, N, "%s", src);
}

}  // namespace

int UPDTGetSysInfo(const char *szRoot, SysVersionInfo *pInfo, int *pErrNum) {
    if (szRoot == nullptr || pInfo == nullptr || pErrNum == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", kSource, __LINE__);
        return -1;
    }
    // Root and absolute file name are simply joined: the root "/" gives "///etc.defaults/...",
    // which names the same file.
    char szConfPath[128];
    char szVersionPath[128];
    snprintf(szConfPath, sizeof(szConfPath), "%s/%s", szRoot, kModelConf);
    snprintf(szVersionPath, sizeof(szVersionPath), "%s/%s", szRoot, kVersionFile);

    char szUnique[129];
    if (ReadKey(szConfPath, "unique", szUnique) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read company in %s", kSource, __LINE__, szConfPath);
        *pErrNum = 8;
        return -1;
    }
    char szOsName[9];
    if (ReadKey(szConfPath, "os_name", szOsName) <= 0) {
        CopyText(szOsName, kDefaultOsName);
    }
    char szMajor[kMajorLen];
    if (ReadKey(szVersionPath, "majorversion", szMajor) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read major version in %s", kSource, __LINE__, szVersionPath);
        *pErrNum = 6;
        return -1;
    }
    char szMinor[kMinorLen];
    if (ReadKey(szVersionPath, "minorversion", szMinor) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read minor version in %s", kSource, __LINE__, szVersionPath);
        *pErrNum = 6;
        return -1;
    }
    char szPhase[kBuildPhaseLen];
    if (ReadKey(szVersionPath, "buildphase", szPhase) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read buildphase in %s", kSource, __LINE__, szVersionPath);
        *pErrNum = 6;
        return -1;
    }
    // The product version is optional: an absent key is silent, an unreadable one only noted.
    char szProduct[33];
    if (ReadKey(szVersionPath, "productversion", szProduct) < 0) {
        syslog(LOG_ERR, "%s:%d fail to read porduct version in %s", kSource, __LINE__,
               szVersionPath);
    }
    char szBuild[kBuildNumberLen];
    if (ReadKey(szVersionPath, "buildnumber", szBuild) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read buildnumber in %s", kSource, __LINE__, szVersionPath);
        *pErrNum = 6;
        return -1;
    }

    pInfo->majorVersion = ToInt32(szMajor);
    pInfo->minorVersion = ToInt32(szMinor);
    pInfo->buildPhase = ToInt32(szPhase);
    pInfo->buildNumber = ToInt32(szBuild);
    pInfo->vxmVersion = VxmVersion(pInfo->majorVersion, pInfo->minorVersion);
    CopyText(pInfo->unique, szUnique);
    CopyText(pInfo->osName, szOsName);
    CopyText(pInfo->productVersion, szProduct);

    if (!IsValid(pInfo->buildNumber, pInfo->vxmVersion)) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of system in [%s]: %s, %s, %s", kSource,
               __LINE__, szRoot, szBuild, szMajor, szMinor);
        *pErrNum = 6;
        return -1;
    }
    return 0;
}

int UPDTGetPatchInfo(const char *szDir, PatchVersionInfo *pInfo, int *pErrNum) {
    if (szDir == nullptr || pInfo == nullptr || pErrNum == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", kSource, __LINE__);
        return -1;
    }
    // Formed whole: the directory may be the pre-check's program directory, of up to 1022
    // characters, and a cut path would read another file or none.
    const std::string path = std::string(szDir) + "/VERSION";
    const char *szPath = path.c_str();

    struct stat st;
    if (stat(szPath, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRUSR) == 0 ||
        st.st_size <= 0) {
        syslog(LOG_ERR, "%s:%d the file [%s]", kSource, __LINE__, szPath);
        *pErrNum = 7;
        return -1;
    }

    char szUnique[129];
    if (ReadKey(szPath, "unique", szUnique) <= 0) {
        *pErrNum = 9;
        return -1;
    }
    // A required key: any result of 0 or less (absent, too long, unreadable) fails the read.
    char szMajor[kMajorLen];
    if (ReadKey(szPath, "majorversion", szMajor) <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to read new major version", kSource, __LINE__);
        *pErrNum = 7;
        return -1;
    }
    char szMinor[kMinorLen];
    if (ReadKey(szPath, "minorversion", szMinor) <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to read new minor version", kSource, __LINE__);
        *pErrNum = 7;
        return -1;
    }
    char szPhase[kBuildPhaseLen];
    if (ReadKey(szPath, "buildphase", szPhase) <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to read new build phase", kSource, __LINE__);
        *pErrNum = 7;
        return -1;
    }
    char szProduct[33];
    if (ReadKey(szPath, "productversion", szProduct) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to read new product version", kSource, __LINE__);
    }
    char szBuild[kBuildNumberLen];
    if (ReadKey(szPath, "buildnumber", szBuild) <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to read new build number", kSource, __LINE__);
        *pErrNum = 7;
        return -1;
    }
    char szExtract[kSizeLen];
    if (!ReadSize(szPath, "extractsize", szExtract)) {
        syslog(LOG_ERR, "%s:%d Fail to get patch size", kSource, __LINE__);
        *pErrNum = 7;
        return -1;
    }
    char szPackage[kSizeLen];
    if (!ReadSize(szPath, "packageextractsize", szPackage)) {
        syslog(LOG_ERR, "%s:%d Fail to get package size", kSource, __LINE__);
        *pErrNum = 7;
        return -1;
    }
    char szIndexdb[kSizeLen];
    if (!ReadSize(szPath, "indexdbextractsize", szIndexdb)) {
        syslog(LOG_ERR, "%s:%d Fail to get indexdb size", kSource, __LINE__);
        *pErrNum = 7;
        return -1;
    }
    char szHdpack[kSizeLen];
    if (!ReadSize(szPath, "vexahdpackimgextractsize", szHdpack)) {
        syslog(LOG_ERR, "%s:%d Fail to get vexahdpack size", kSource, __LINE__);
        *pErrNum = 7;
        return -1;
    }

    CopyText(pInfo->unique, szUnique);
    CopyText(pInfo->productVersion, szProduct);
    pInfo->majorVersion = ToInt32(szMajor);
    pInfo->minorVersion = ToInt32(szMinor);
    pInfo->buildPhase = ToInt32(szPhase);
    pInfo->buildNumber = ToInt32(szBuild);
    pInfo->vxmVersion = VxmVersion(pInfo->majorVersion, pInfo->minorVersion);
    pInfo->extractSize = ToInt64(szExtract);
    pInfo->packageExtractSize = ToInt64(szPackage);
    pInfo->indexdbExtractSize = ToInt64(szIndexdb);
    pInfo->vexahdpackImgExtractSize = ToInt64(szHdpack);

    if (!IsValid(pInfo->buildNumber, pInfo->vxmVersion)) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of patch in [%s]: %s, %s, %s", kSource,
               __LINE__, szPath, szBuild, szMajor, szMinor);
        *pErrNum = 7;
        return -1;
    }
    return 0;
}
