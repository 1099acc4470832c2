// Staging of the update's system archive on the data volume, its checksum list and its removal.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater";

constexpr char kArchiveName[] = "hda1.tgz";
constexpr char kExtractedName[] = "VexaUpgrade.tar";
constexpr char kMovedName[] = "VexaUpgrade.tar.gz";
constexpr char kListName[] = "checksum.vexa";
constexpr char kChecksumTool[] = "/usr/bin/cksum";
constexpr size_t kPathBytes = 4096;
constexpr size_t kNameBytes = 256;
constexpr size_t kEntryBytes = 256;
// Kilobytes that must stay free on the volume beyond what the update unpacks.
constexpr int64_t kRoomMarginKb = 10240;

const char *OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// Sum of the update's four unpacked sizes, held at the int64 limits instead of wrapping, so that
// no declared size can make a huge need look small.
int64_t SaturatedNeed(const PatchVersionInfo *pInfo) {
    const int64_t sizes[] = {pInfo->extractSize, pInfo->packageExtractSize,
                             pInfo->indexdbExtractSize, pInfo->vexahdpackImgExtractSize};
    int64_t need = 0;
    for (const int64_t size : sizes) {
        if (__builtin_add_overflow(need, size, &need)) {
            need = size > 0 ? std::numeric_limits<int64_t>::max()
                            : std::numeric_limits<int64_t>::min();
        }
    }
    return need;
}

// 1 when the archive is to be decompressed onto the volume, 0 when it is to be moved unchanged.
int ShouldExtract(const PatchVersionInfo *pInfo, int forceExtract) {
    if (forceExtract) {
        return 1;
    }
    const int64_t need = SaturatedNeed(pInfo);
    if (need < 1) {
        syslog(LOG_ERR, "%s:%d Bad parameters %lld", kSource, __LINE__,
               static_cast<long long>(need));
        return 0;
    }
    struct statfs64 st;
    if (statfs64(gszVolumePath, &st) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to statfs %s [%m]", kSource, __LINE__, gszVolumePath);
        return 0;
    }
    // The product is taken in 128 bits so that no file system size can wrap it.
    const __int128 bytes = static_cast<__int128>(static_cast<int64_t>(st.f_bsize)) *
                           static_cast<__int128>(st.f_bavail);
    const __int128 freeKb128 = bytes >> 10;
    const int64_t freeKb = freeKb128 > std::numeric_limits<int64_t>::max()
                               ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(freeKb128);
    // need + 10239 < free, written so that neither side can overflow.
    if (need < freeKb - (kRoomMarginKb - 1)) {
        return 1;
    }
    syslog(LOG_ERR, "%s:%d Require %llu KB > free space %llu KB", kSource, __LINE__,
           static_cast<unsigned long long>(need) + static_cast<unsigned long long>(kRoomMarginKb),
           static_cast<unsigned long long>(freeKb));
    return 0;
}

// Progress of a running decompression from the bytes written so far against the size that the
// update declares; 70 when the output reaches that size. Without a usable declared size nothing
// can be estimated and 0 is reported.
int ExtractProgress(int64_t bytes, int64_t extractSize) {
    if (extractSize <= 0) {
        return 0;
    }
    const int64_t kb = bytes / 1024;
    const int64_t q = kb * 100 / extractSize;
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(q)));
    return static_cast<int>(static_cast<double>(low) * 0.7);
}

// Decompresses the archive into target in a child and reports progress once per second until the
// child ends. 0 when xz succeeded, -1 otherwise.
int Extract(const char *source, const char *target, int64_t extractSize) {
    syslog(LOG_ERR, "%s:%d Decompress hda1.tgz to VexaUpgrade.tar", kSource, __LINE__);
    const std::string cmd =
        "/usr/bin/xz -cd " + vlibc::ShellQuote(source) + " > " + vlibc::ShellQuote(target);
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d VLIBCProcFork fail[0x%04X %s:%d]", kSource, __LINE__,
               VLIBCErrorGet(), OrEmpty(VLIBCErrorFileGet()), VLIBCErrorLineGet());
        return -1;
    }
    if (pid == 0) {
        if (UPDTExecute(cmd.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d UPDTExecute(%s) fail.", kSource, __LINE__, cmd.c_str());
            _exit(1);
        }
        _exit(0);
    }
    int64_t lastSize = 0;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The child is gone without a status to read: its output cannot be trusted.
            return -1;
        }
        struct stat64 st;
        if (stat64(target, &st) == 0) {
            lastSize = st.st_size;
        } else if (errno != ENOENT) {
            syslog(LOG_ERR, "%s:%d failed to stat %s, err=%m", kSource, __LINE__, target);
        }
        (void)UPDTSetProgress('C', ExtractProgress(lastSize, extractSize));
        sleep(1);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// Moves the archive unchanged onto the volume. 0, or -1 when the move command fails.
int Move() {
    syslog(LOG_ERR, "%s:%d Move hda1.tgz to %s", kSource, __LINE__, kMovedName);
    char szCmd[kPathBytes];
    // The volume comes from the command line and may begin with "-": "--" keeps it an operand.
    snprintf(szCmd, sizeof(szCmd), "/bin/mv -f -- %s/hda1.tgz %s/VexaUpgrade.tar.gz",
             vlibc::ShellQuote(gszUpdateDir).c_str(), vlibc::ShellQuote(gszVolumePath).c_str());
    if (UPDTExecute(szCmd) < 0) {
        syslog(LOG_ERR, "%s:%d UPDTExecute(%s) fail.", kSource, __LINE__, szCmd);
        return -1;
    }
    return 0;
}

struct PcloseDeleter {
    void operator()(FILE *fp) const { (void)VLIBCProcPclose(fp); }
};

// The steps of the list that run inside the target's directory szDir, where szName names the
// target. 0 or -1.
int WriteEntryInTargetDir(const char *target, const char *szDir, const char *szName) {
    // Looked up by its name where the run stands: a relative target, on a relative volume, would
    // otherwise name another file or none.
    if (!VLIBCFileExist(szName)) {
        syslog(LOG_ERR, "%s:%d %s not exists!", kSource, __LINE__, target);
        return -1;
    }
    const std::unique_ptr<FILE, PcloseDeleter> tool(
        VLIBCProcPopen(kChecksumTool, "r", "-o", "3", szName, nullptr));
    if (!tool) {
        syslog(LOG_ERR, "%s:%d cksum popen failed!", kSource, __LINE__);
        return -1;
    }
    char *raw = nullptr;
    size_t rawSize = 0;
    std::string toolLine;
    bool gotLine = false;
    while (getline(&raw, &rawSize, tool.get()) >= 0) {
        raw[strcspn(raw, "\n")] = '\0';
        toolLine = raw;
        gotLine = true;
    }
    free(raw);
    // A tool that printed nothing gave no checksum to list.
    if (!gotLine) {
        return -1;
    }
    int offset = -1;
    int sample = 0;
    int size = 0;
    if (VEXAChecksumSampleGet(szName, &offset, &sample, &size) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to calculate checksum of %s", kSource, __LINE__, target);
        return -1;
    }
    // Opened by its name where the run stands, beside the target; the path is for the log.
    vlibc::Fd list(open(kListName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!list) {
        const std::string listPath = std::string(szDir) + "/" + kListName;
        syslog(LOG_ERR, "%s:%d Failed to open file %s", kSource, __LINE__, listPath.c_str());
        return -1;
    }
    char szEntry[kEntryBytes];
    const int len =
        snprintf(szEntry, sizeof(szEntry), "%s %ld %ld\n", toolLine.c_str(),
                 static_cast<long>(static_cast<int64_t>(size) + offset), static_cast<long>(sample));
    const size_t entryLen = len < 0 ? 0 : std::min(static_cast<size_t>(len), sizeof(szEntry) - 1);
    const ssize_t written = write(list.get(), szEntry, entryLen);
    // A list cut short, on a volume that the staged file has just filled, or one whose close
    // reports that its data was lost, cannot be verified at the next boot.
    const bool whole = written >= 0 && static_cast<size_t>(written) == entryLen;
    const bool closed = close(list.release()) == 0;
    if (!whole || !closed) {
        syslog(LOG_ERR, "%s:%d writing unequal bytes to file", kSource, __LINE__);
        return -1;
    }
    return 0;
}

// The steps of WriteChecksumList that can fail, without the closing message.
int WriteChecksumEntry(const char *target) {
    vlibc::MallocPtr<char> cwd(getcwd(nullptr, 0));
    if (!cwd) {
        syslog(LOG_ERR, "%s:%d Failed to getcwd [%m]", kSource, __LINE__);
        return -1;
    }
    vlibc::MallocPtr<char> dirCopy(strdup(target));
    vlibc::MallocPtr<char> baseCopy(strdup(target));
    if (!dirCopy || !baseCopy) {
        syslog(LOG_ERR, "%s:%d Failed to strdup [%m]", kSource, __LINE__);
        return -1;
    }
    char szDir[kNameBytes];
    char szName[kNameBytes];
    snprintf(szDir, sizeof(szDir), "%s", dirname(dirCopy.get()));
    snprintf(szName, sizeof(szName), "%s", basename(baseCopy.get()));
    if (chdir(szDir) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to chdir [%m]", kSource, __LINE__);
        return -1;
    }
    const int rc = WriteEntryInTargetDir(target, szDir, szName);
    // Back where the run started also after a failure: the removal of the staged files that
    // follows names a relative volume from there.
    if (chdir(cwd.get()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to chdir back to %s [%m]", kSource, __LINE__, cwd.get());
        return -1;
    }
    if (rc != 0) {
        return -1;
    }
    syslog(LOG_ERR, "%s:%d checksum of %s is written", kSource, __LINE__, target);
    return 0;
}

// Writes "checksum.vexa" beside the staged target with its one entry. 0 or -1.
int WriteChecksumList(const char *target) {
    if (WriteChecksumEntry(target) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to write checksum of %s under %s", kSource, __LINE__, target,
               gszVolumePath);
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTStageSystemArchive(const PatchVersionInfo *pInfo, int forceExtract) {
    char szSource[kPathBytes];
    snprintf(szSource, sizeof(szSource), "%s/%s", gszUpdateDir, kArchiveName);
    if (access(szSource, F_OK) != 0) {
        return 0;
    }
    char szTarget[kPathBytes];
    if (ShouldExtract(pInfo, forceExtract)) {
        snprintf(szTarget, sizeof(szTarget), "%s/%s", gszVolumePath, kExtractedName);
        if (Extract(szSource, szTarget, pInfo->extractSize) != 0) {
            return -1;
        }
    } else {
        snprintf(szTarget, sizeof(szTarget), "%s/%s", gszVolumePath, kMovedName);
        if (Move() != 0) {
            return -1;
        }
    }
    return WriteChecksumList(szTarget);
}

void UPDTRemoveStagedFiles(void) {
    static const struct {
        const char *name;
        bool tree;  // a directory, removed with "rm -rf"
    } kStaged[] = {
        {kExtractedName, false},
        {kMovedName, false},
        {"VexaUpgradePackages", true},
        {"VexaUpgradeIndexdb.txz", false},
        {"VexaUpgradeVexahdpackImg.txz", false},
    };
    for (const auto &staged : kStaged) {
        char szPath[kPathBytes];
        snprintf(szPath, sizeof(szPath), "%s/%s", gszVolumePath, staged.name);
        if (access(szPath, F_OK) != 0) {
            continue;
        }
        if (staged.tree) {
            // The volume may begin with "-": "--" keeps the path an operand.
            if (VLIBCProcExec("/bin/rm", "-rf", "--", szPath) != 0) {
                syslog(LOG_ERR, "%s:%d remove %s fail [%m]", kSource, __LINE__, szPath);
            }
        } else if (unlink(szPath) != 0) {
            syslog(LOG_ERR, "%s:%d unlink %s fail [%m]", kSource, __LINE__, szPath);
        }
    }
}
