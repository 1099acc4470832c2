// Public interface of the base support library: error state, files, lists, processes and capabilities.
#ifndef VLIBC_H
#define VLIBC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

// ===========================================================================
// Error state and error log
// ===========================================================================

// Error codes recorded in the process-wide error state (always multiples of 0x100).
enum : uint32_t {
    VLIBC_ERR_VALUE_TOO_LONG = 0x0100,
    VLIBC_ERR_OUT_OF_MEMORY = 0x0200,
    VLIBC_ERR_FILE_NOT_EXIST = 0x0700,
    VLIBC_ERR_EXISTS_NOT_DIR = 0x0800,
    VLIBC_ERR_OPEN_FAILED = 0x0900,
    VLIBC_ERR_SHORT_READ = 0x0A00,
    VLIBC_ERR_WRITE_FAILED = 0x0B00,
    VLIBC_ERR_BAD_PARAMETER = 0x0D00,
    VLIBC_ERR_KEY_NOT_FOUND = 0x2000,
    VLIBC_ERR_SEEK_FAILED = 0x2600,
    VLIBC_ERR_STAT_FAILED = 0x2700,
    VLIBC_ERR_RENAME_FAILED = 0x2800,
    VLIBC_ERR_CHILD_FAILED = 0x2A00,
    VLIBC_ERR_NO_DIRECTORY = 0x3100,
    VLIBC_ERR_BAD_OFFSET = 0x3200,
    VLIBC_ERR_CHECKSUM_MISMATCH = 0x3800,
    VLIBC_ERR_MKDIR_FAILED = 0x3C00,
    VLIBC_ERR_BAD_JSON = 0x4000,
    VLIBC_ERR_UNICODE = 0x8000,
    VLIBC_ERR_SYSTEM = 0x8100,
    VLIBC_ERR_FORK_FAILED = 0x9700,
    VLIBC_ERR_COMPONENT_NOT_DIR = 0xA100,
    VLIBC_ERR_OUTPUT_TOO_LONG = 0xBF00,
    VLIBC_ERR_PCLOSE_FAILED = 0xE300,
};

// Records a failure: code, source file name (must live as long as the process) and line.
void VLIBCErrorSet(uint32_t code, const char *file, int line);
// Code of the last recorded failure, 0 before any.
uint32_t VLIBCErrorGet(void);
// Source file name of the last recorded failure, null before any.
const char *VLIBCErrorFileGet(void);
// Line of the last recorded failure, 0 before any.
int VLIBCErrorLineGet(void);
// Appends text and a newline to the file at path (created when missing); 0 or -1 with the error
// state set.
int VLIBCErrorLogSet(const char *path, const char *text);

// Prints the one-line build banner to standard output.
void VLIBCBuildYearBannerPrint(void);

// ===========================================================================
// String list
// ===========================================================================

// ===========================================================================
// Unicode upper-casing and comparison
// ===========================================================================

// ===========================================================================
// Key=value files and directory listing
// ===========================================================================

// ===========================================================================
// Model capability flags and serial port
// ===========================================================================

// ===========================================================================
// Processes: fork, exec and retried I/O
// ===========================================================================

// Flag word of VLIBCProcFork and VLIBCProcExecl: what the child prepares before it goes on. The
// child applies the bits in this order, whatever order the caller combines them in: priority,
// environment, lock files, standard streams, descriptors, detaching, session, working directory.
enum : int {
    VLIBC_PROC_STDIO_NULL = 0x01,      // descriptors 0, 1 and 2 on "/dev/null"
    VLIBC_PROC_CLOSE_LOCKS = 0x02,     // close the calling thread's lock files
    VLIBC_PROC_CLOSE_FDS = 0x04,       // also close every descriptor from 3 up
    VLIBC_PROC_CLEAN_ENV = 0x08,       // empty environment but for PATH
    VLIBC_PROC_CHDIR_ROOT = 0x10,      // working directory "/"
    VLIBC_PROC_SETSID = 0x20,          // a session of its own
    VLIBC_PROC_DAEMON = 0x40,          // detach through a second fork
    VLIBC_PROC_RESET_PRIORITY = 0x80,  // nice value 0
    VLIBC_PROC_RUN_AS_OWNER = 0x100,   // exec only: run as the owner of the program file
};

// Flushes every output stream and forks; the child applies the flag bits (all but
// VLIBC_PROC_RUN_AS_OWNER). Returns the child's id in the parent (with VLIBC_PROC_DAEMON: 1 once
// the middle process ended with status 0, else -1), 0 in the child (the detached grandchild with
// VLIBC_PROC_DAEMON), -1 with VLIBC_ERR_FORK_FAILED recorded when fork fails.
pid_t VLIBCProcFork(int flags);
// Forks without flushing; the child gets "/dev/null" on descriptors 0 to 2. Returns the child's id,
// 0 in the child, or -1 when fork fails (logged only; the error state is left alone).
pid_t VLIBCProcForkCloseIO(void);
// Runs the program at path (no search along PATH) with the given arguments, ended by a null, in a
// child prepared by the flag word, and waits for it. Returns its exit status (255 also when the
// program cannot be started or the switch to its owner fails), 0 when there was no child left to
// wait for, -1 with VLIBC_ERR_CHILD_FAILED recorded when the fork or the wait fails or the child
// was killed by a signal. SIGCHLD's SA_NOCLDWAIT is lifted for the wait and put back.
int VLIBCProcExecl(const char *path, int flags, ...) __attribute__((sentinel));
// VLIBCProcExecl with flags 0xBB and up to four arguments; a null ends them early.
int VLIBCProcExec(const char *path, const char *arg1 = nullptr, const char *arg2 = nullptr,
                  const char *arg3 = nullptr, const char *arg4 = nullptr);
// 1 when the process exists (also when it belongs to another user), else 0.
int VLIBCProcAlive(pid_t pid);
// The unsigned number at the start of the file; 0 when it holds none; -1 for a null path or a
// file that cannot be opened.
int VLIBCProcPidFileRead(const char *path);
// read(2), tried again up to three attempts in all while interrupted by a signal; errno is left as
// it was on entry. -1 with VLIBC_ERR_BAD_PARAMETER for a negative descriptor, null buffer or zero
// count.
ssize_t VLIBCProcRead(int fd, void *buf, size_t count);
// write(2) with the same retries, errno rule and argument checks as VLIBCProcRead.
ssize_t VLIBCProcWrite(int fd, const void *buf, size_t count);
// fgets(3) with the same retries and errno rule; null with VLIBC_ERR_BAD_PARAMETER for a null
// buffer or stream or a size below 1.
char *VLIBCProcFgets(char *buf, int size, FILE *stream);

// ===========================================================================
// Child streams
// ===========================================================================

// Starts the program at path (no shell, no search along PATH) with the argument vector argv
// (ended by a null; argv[0] is the name the program sees) and joins it by a pipe. Mode letters:
// "r" read its standard output or "w" write its standard input (exactly one), "B" standard error
// into the pipe too, "E" only standard error into the pipe (the later of B and E decides),
// "e" the caller's end keeps close-on-exec, "p" run as the owner of the program file. Returns the
// stream, or null with the error state set; no descriptor of the pipe stays open on failure.
FILE *VLIBCProcPopenv(const char *path, const char *mode, char *const argv[]);
// VLIBCProcPopenv with the vector {path, the arguments up to the first null}.
FILE *VLIBCProcPopen(const char *path, const char *mode, ...) __attribute__((sentinel));
// Closes a stream of VLIBCProcPopenv and waits for its child. Returns the raw wait status, 0 when
// there was no child left to wait for, -1 with the error state set for a null stream, a stream
// that is not an open child stream (left open) or a failed wait.
int VLIBCProcPclose(FILE *stream);
// Take and free the spin lock over the list of open child streams.
void PopenListLock(void);
void PopenListUnlock(void);
// Registers PopenListUnlock as fork child handler; runs once before main.
void PopenListAtforkInit(void);

// ===========================================================================
// Credentials of a child
// ===========================================================================
// Every function returns 1 on success and 0 on failure; failures are logged to syslog at
// LOG_AUTH|LOG_ERR and the error state is left alone.
#include <pwd.h>
#include <string>

// Takes the entry's supplementary groups, group and user: only the effective ids when
// effectiveOnly (root can be regained), else real, effective and saved ids.
int ApplyCredentials(struct passwd pw, bool effectiveOnly);
// ApplyCredentials with the password-database entry of the user name.
int ApplyCredentialsByName(const char *name, bool effectiveOnly);
int ApplyCredentialsByName(const std::string &name, bool effectiveOnly);
// ApplyCredentials with the entry of the file's owner; only the effective ids when the file's
// group id is 1. followLinks chooses stat over lstat.
int ApplyCredentialsByExecutable(const char *path, bool followLinks);
int ApplyCredentialsByExecutable(const std::string &path, bool followLinks);
// The same three after regaining root as effective user and group first.
int ResetCredentials(struct passwd pw, bool effectiveOnly);
int ResetCredentialsByName(const char *name, bool effectiveOnly);
int ResetCredentialsByName(const std::string &name, bool effectiveOnly);
int ResetCredentialsByExecutable(const char *path, bool followLinks);
int ResetCredentialsByExecutable(const std::string &path, bool followLinks);
// initgroups(3) with a logged failure.
int InitGroupsLogged(const char *user, gid_t gid);
// Sets only the effective group and then user id, each only when it differs from the current one.
int SetEffectiveIds(uid_t uid, gid_t gid);
// 1 when gid is 1 (a program file of that group runs with its owner's effective ids only).
int IsGroupIdOne(uid_t uid, gid_t gid);

// ===========================================================================
// Per-thread lock-file table
// ===========================================================================

// One lock file of a thread's table.
struct LockTableEntry {
    FILE *stream;      // the thread's open stream on the file; null while the file is not open
    const char *path;  // full path of the lock file; "" in the row that ends the table
    uint32_t bit;      // the lock's bit; 0 in the row that ends the table
    int depth;         // reset whenever the file is closed by close-all or in a forked child
    int holds;         // reset only in a forked child
};

// The calling thread's table of the 28 lock files (and a last row with bit 0), created on first
// use; null with VLIBC_ERR_OUT_OF_MEMORY or VLIBC_ERR_CHILD_FAILED recorded when it cannot be made.
LockTableEntry *VLIBCFileLockTableGet(void);
// Closes every open lock file of the calling thread and resets their depth. 0, or -1 when the
// table cannot be had or a stream failed to close (the other rows are still handled).
int VLIBCFileLockCloseAll(void);
// Fork child handler: closes the forking thread's lock files and resets both counters.
void LockTableAtforkChild(void);
// Thread-exit destructor of a table: closes its open files and releases it; null is ignored.
void LockTableDestroy(void *table);
// Creates the thread key and registers the fork child handler; runs once before main.
void LockTableKeyInit(void);

#ifdef __cplusplus
// ===========================================================================
// Owners that close descriptors, streams and heap blocks at scope exit (C++ callers)
// ===========================================================================
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vlibc {

struct FileCloser {
    void operator()(FILE *fp) const { (void)fclose(fp); }
};
// Owns a FILE* and closes it at scope exit.
using File = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR *dir) const { (void)closedir(dir); }
};
// Owns a DIR* and closes it at scope exit.
using Dir = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
// Owns a block from malloc.
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// Owns a file descriptor; move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Quotes a value from outside the program for a /bin/sh command line: the result is one word
// that the shell reads back as exactly the value, whatever characters it holds.
std::string ShellQuote(std::string_view value);

}  // namespace vlibc

#endif  // __cplusplus

#endif  // VLIBC_H
