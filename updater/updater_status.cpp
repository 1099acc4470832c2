// Status files and update log: progress record, message file and the dated update log.
#include <sys/file.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "updater.h"

namespace {

int (*gLockHook)(int fd) = nullptr;

// One non-blocking try to take the file's exclusive lock.
bool TryLock(int fd) {
    return (gLockHook != nullptr ? gLockHook(fd) : flock(fd, LOCK_EX | LOCK_NB)) == 0;
}

}  // namespace

int UPDTWriteLockedFile(const char *path, const char *text, int retry) {
    vlibc::File fp(fopen(path, "r+"));
    if (!fp) {
        fp.reset(fopen(path, "w"));
        if (!fp) {
            return -1;
        }
    }
    const int fd = fileno(fp.get());
    // One first try and, when retrying, up to 20 more with a short pause after each failure:
    // the user interface only holds the lock for a moment, and the updater must never block.
    constexpr int kRetries = 20;
    constexpr useconds_t kPauseUs = 337;
    int result = 0;
    bool locked = TryLock(fd);
    for (int i = 0; !locked && retry != 0 && i < kRetries; ++i) {
        locked = TryLock(fd);
        if (!locked) {
            usleep(kPauseUs);
        }
    }
    if (!locked) {
        result = -2;
    } else if (fputs(text, fp.get()) == EOF || fflush(fp.get()) != 0) {
        result = -3;
    }
    (void)flock(fd, LOCK_UN);
    return result;
}

void UPDTWriteLockedFileSetLockHook(int (*hook)(int fd)) {
    gLockHook = hook;
}

int UPDTSetProgress(char stage, int value) {
    if (value > 100) {
        value = 100;
    }
    char szRecord[32];
    snprintf(szRecord, sizeof(szRecord), "%c:%d:      ", stage, value);
    return UPDTWriteLockedFile(UPDT_PROGRESS_FILE, szRecord, 1);
}

void UPDTWriteUpdateLog(const char *msg) {
    if (msg == nullptr) {
        return;
    }
    char szTime[64] = "";
    const time_t now = time(nullptr);
    struct tm tmNow;
    if (localtime_r(&now, &tmNow) != nullptr) {
        strftime(szTime, sizeof(szTime), "%Y/%m/%d %H:%M:%S", &tmNow);
    }
    std::string line;
    try {
        line.append(szTime).append("\t").append(msg);
    } catch (...) {
        return;  // no memory for the line: it is lost
    }
    (void)VLIBCErrorLogSet(UPDT_UPDATE_LOG, line.c_str());
}

int UPDTSetMessage(const char *key, const char *value) {
    char szLine[1024];
    snprintf(szLine, sizeof(szLine), "%s=\"%s\"", key, value);
    return UPDTWriteLockedFile(UPDT_MESSAGE_FILE, szLine, 1);
}
