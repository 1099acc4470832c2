// Update hooks: actions built into the program, run in a child before or after an update.
#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "updater.h"

namespace {

constexpr char kSource[] = "updater_hook";
constexpr char kVersionFile[] = "/etc.defaults/VERSION";

}  // namespace

int HookNoopAction(void) {
    return 0;
}

// The hard pre-hook that every update runs; the end entry closes each table.
const HookEntry gPreHookTable[] = {
    {0, HookNoopAction, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};
const HookEntry gPostHookTable[] = {
    {0, nullptr, 0},
};

uint32_t HookGetCurrentBuild(void) {
    char szBuild[16] = "";
    if (VLIBCFileGetKeyValue(kVersionFile, "buildnumber", szBuild, sizeof(szBuild), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get buildnum from %s", kSource, __LINE__, kVersionFile);
    }
    // A negative number becomes a build above every hook's version: only the hooks for every
    // build run then.
    return static_cast<uint32_t>(strtol(szBuild, nullptr, 10));
}

int HookRunInChild(int (*action)(void)) {
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork failed", kSource, __LINE__);
        return -1;
    }
    if (pid == 0) {
        _exit(action());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit byte: it counts as success.
    return (status >> 8) & 0xFF;
}

int HookRunEntry(const HookEntry *entry, uint32_t build) {
    if (entry == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter", kSource, __LINE__);
        return -1;
    }
    if (entry->version != 0) {
        if (entry->version < build) {
            return 0;
        }
        syslog(LOG_ERR, "%s:%d execute hook action for version: %d", kSource, __LINE__,
               static_cast<int>(entry->version));
    }
    const int result = HookRunInChild(entry->action);
    if (result != 0) {
        syslog(LOG_ERR, "%s:%d failed to execute action: %d", kSource, __LINE__,
               static_cast<int>(entry->version));
        return result;
    }
    return 0;
}

int HookRunTableEntries(const HookEntry *table, int isPre, uint32_t build) {
    for (const HookEntry *entry = table; entry->action != nullptr; ++entry) {
        const int result = HookRunEntry(entry, build);
        if (result == 0) {
            continue;
        }
        if (isPre == 1) {
            if (entry->type == HOOK_TYPE_HARD) {
                syslog(LOG_ERR, "%s:%d upgrade flow is interruptted by hard type pre-hook, err=%d",
                       kSource, __LINE__, result);
                return result;
            }
        } else {
            syslog(LOG_ERR, "%s:%d post-hook of version %d failed, err=%d", kSource, __LINE__,
                   static_cast<int>(entry->version), result);
        }
    }
    return 0;
}

int HookRunTable(int isPre) {
    const uint32_t build = HookGetCurrentBuild();
    return HookRunTableEntries(isPre == 1 ? gPreHookTable : gPostHookTable, isPre, build);
}
