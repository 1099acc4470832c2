// Per-thread table of the system's lock files: creation, close-all, fork and thread-exit handling.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <syslog.h>

#include "vlibc.h"

namespace {

// Source name used in the syslog lines and the error state of this file.
constexpr char kSource[] = "file_lock_table_get";

struct LockFileRow {
    const char *path;
    uint32_t bit;
};

// The lock files in table order; the first eight rows are not in bit order.
constexpr LockFileRow kLockFiles[] = {
    {"/run/vexasdk/lock/lock_vexainfo", 0x800},
    {"/run/vexasdk/lock/lock_pw", 0x10},
    {"/run/vexasdk/lock/lock_gr", 0x20},
    {"/run/vexasdk/lock/lock_rc", 0x80},
    {"/run/vexasdk/lock/lock_host", 0x100},
    {"/run/vexasdk/lock/lock_smb", 0x40},
    {"/run/vexasdk/lock/lock_exports", 0x200},
    {"/run/vexasdk/lock/lock_nw", 0x400},
    {"/run/vexasdk/lock/lock_apple", 0x1000},
    {"/run/vexasdk/lock/lock_snmp", 0x2000},
    {"/run/vexasdk/lock/lock_win", 0x4000},
    {"/run/vexasdk/lock/lock_tapebkp", 0x8000},
    {"/run/vexasdk/lock/lock_connect", 0x10000},
    {"/run/vexasdk/lock/lock_usbidmap", 0x20000},
    {"/run/vexasdk/lock/lock_duseruid", 0x40000},
    {"/run/vexasdk/lock/lock_dusergid", 0x80000},
    {"/run/vexasdk/lock/lock_fstab", 0x100000},
    {"/run/vexasdk/lock/lock_hotswap", 0x200000},
    {"/run/vexasdk/lock/lock_space", 0x400000},
    {"/run/vexasdk/lock/lock_ttys1", 0x800000},
    {"/run/vexasdk/lock/lock_srvmgr", 0x1000000},
    {"/run/vexasdk/lock/lock_vexamount", 0x2000000},
    {"/run/vexasdk/lock/lock_lunbkptask", 0x4000000},
    {"/run/vexasdk/lock/lock_lunbkp_env", 0x8000000},
    {"/run/vexasdk/lock/lock_pkg", 0x10000000},
    {"/run/vexasdk/lock/lock_ftp_currlog", 0x20000000},
    {"/run/vexasdk/lock/lock_sshd_refernce", 0x40000000},
    {"/run/vexasdk/lock/lock_sftp_currlog", 0x80000000},
};
// The count is pinned at 28, the number of rows the public header promises.
constexpr size_t kLockFileCount = sizeof(kLockFiles) / sizeof(kLockFiles[0]);
static_assert(kLockFileCount == 28);

pthread_key_t gTableKey;
// Whether gTableKey was created; an uncreated key must not be used, it may name another one.
bool gTableKeyCreated = false;

// Null both before the key exists and while the calling thread has no table yet.
LockTableEntry *CurrentTable() {
    return gTableKeyCreated ? static_cast<LockTableEntry *>(pthread_getspecific(gTableKey))
                            : nullptr;
}

}  // namespace

LockTableEntry *VLIBCFileLockTableGet(void) {
    if (LockTableEntry *table = CurrentTable()) {
        return table;
    }
    // Zeroed rows: every stream starts null and both counters 0; the extra last row keeps bit 0,
    // which ends the walk in VLIBCFileLockCloseAll.
    auto *table = static_cast<LockTableEntry *>(calloc(kLockFileCount + 1, sizeof(LockTableEntry)));
    if (table == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to create lock table (%m)", kSource, __LINE__);
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return nullptr;
    }
    for (size_t i = 0; i < kLockFileCount; ++i) {
        table[i].path = kLockFiles[i].path;
        table[i].bit = kLockFiles[i].bit;
    }
    table[kLockFileCount].path = "";
    // EINVAL stands in for an uncreated key, so a table that could never be found again is not
    // kept.
    const int err = gTableKeyCreated ? pthread_setspecific(gTableKey, table) : EINVAL;
    if (err != 0) {
        errno = err;
        syslog(LOG_ERR, "%s:%d Failed to set thread specific data (%m)", kSource, __LINE__);
        // ENOMEM maps to VLIBC_ERR_OUT_OF_MEMORY; any other error, such as EINVAL above, to
        // VLIBC_ERR_CHILD_FAILED.
        VLIBCErrorSet(err == ENOMEM ? VLIBC_ERR_OUT_OF_MEMORY : VLIBC_ERR_CHILD_FAILED, kSource,
                      __LINE__);
        // The new table holds no open stream yet, so this only frees it.
        LockTableDestroy(table);
        return nullptr;
    }
    return table;
}

int VLIBCFileLockCloseAll(void) {
    LockTableEntry *table = VLIBCFileLockTableGet();
    if (table == nullptr) {
        return -1;
    }
    int result = 0;
    // Walks the 28 rows up to the closing row with bit 0; holds keeps its value, only depth is
    // reset.
    for (LockTableEntry *row = table; row->bit != 0; ++row) {
        row->depth = 0;
        if (row->stream != nullptr) {
            if (fclose(row->stream) != 0) {
                result = -1;
            }
            row->stream = nullptr;
        }
    }
    return result;
}

void LockTableAtforkChild(void) {
    // In the child only the forking thread runs, so this is that thread's table; tables of other
    // parent threads are not reached here.
    LockTableEntry *table = CurrentTable();
    if (table == nullptr) {
        return;
    }
    // The child must hold no lock file of its parent.
    for (size_t i = 0; i < kLockFileCount; ++i) {
        // fclose in the child frees only the child's stream and its copy of the descriptor; the
        // parent's stream stays open.
        if (table[i].stream != nullptr) {
            (void)fclose(table[i].stream);
            table[i].stream = nullptr;
        }
        table[i].depth = 0;
        table[i].holds = 0;
    }
}

// Runs as the key's destructor at thread exit with the thread's table, and directly when a new
// table cannot be attached.
void LockTableDestroy(void *table) {
    if (table == nullptr) {
        return;
    }
    auto *rows = static_cast<LockTableEntry *>(table);
    for (size_t i = 0; i < kLockFileCount; ++i) {
        if (rows[i].stream != nullptr) {
            (void)fclose(rows[i].stream);
        }
    }
    free(table);
}

// Runs before main; the error-state file names this function so its object is always linked.
__attribute__((constructor)) void LockTableKeyInit(void) {
    // Both calls return their error number instead of setting errno; %m wants it in errno.
    int err = pthread_key_create(&gTableKey, LockTableDestroy);
    if (err != 0) {
        errno = err;
        syslog(LOG_ERR, "%s:%d Failed to create key (%m)", kSource, __LINE__);
    } else {
        gTableKeyCreated = true;
    }
    // Registered even when the key could not be made; the handler then finds no table and returns.
    err = pthread_atfork(nullptr, nullptr, LockTableAtforkChild);
    if (err != 0) {
        errno = err;
        syslog(LOG_ERR, "%s:%d Failed to register fork handler (%m)", kSource, __LINE__);
    }
}
