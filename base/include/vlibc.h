// Public interface of the base support library: error state, files, lists, processes and
// capabilities.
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

// A list of strings kept in one heap block: this header, then the item pointers growing upward,
// then free space, then the strings growing downward from the block's end. The block's last byte
// is 0 and serves as the shared empty string. Callers read `count` directly and items through
// VLIBCListGet.
typedef struct VLIBCStrList {
    int size;        // bytes of the whole block
    int count;       // number of items
    int free_bytes;  // room between the item pointers and the lowest string; bytes of removed
                     // strings are not counted
    int mode;        // 0 unsorted, 1 sorted by strcmp, 16 sorted by VLIBCUnicodeUtf8strCaseCmp;
                     // written by the owner while the list is empty; other values: unsorted
    char *top;       // lowest byte of the string area in use (block end when empty)
    char *empty;     // the block's last byte: the shared empty string
} VLIBCStrList;

// New empty list of at least 512 bytes; null with VLIBC_ERR_OUT_OF_MEMORY recorded.
VLIBCStrList *VLIBCListAlloc(int bytes);
// Frees a list; null is ignored.
void VLIBCListFree(VLIBCStrList *list);
// Empties a list in place, keeping its size and mode; null is ignored.
void VLIBCListReset(VLIBCStrList *list);
// The item's string (inside the block), or null with VLIBC_ERR_BAD_PARAMETER recorded.
const char *VLIBCListGet(const VLIBCStrList *list, int index);
// Appends a copy of str (sorted modes place it in order); *plist may be replaced by a larger
// block, also when the call fails. Index of the new item, or -1 with the error state set.
int VLIBCListInsert(VLIBCStrList **plist, const char *str);
// As VLIBCListInsert at index; an index beyond the end fills the slots between with the shared
// empty string. The index is ignored in the sorted modes.
int VLIBCListInsertAt(VLIBCStrList **plist, int index, const char *str);
// As VLIBCListInsertAt at index 0.
int VLIBCListInsertHead(VLIBCStrList **plist, const char *str);
// Takes the item out and returns its string, which stays readable until the block is expanded,
// reset or freed; null with VLIBC_ERR_BAD_PARAMETER recorded.
const char *VLIBCListRemove(VLIBCStrList *list, int index);
const char *VLIBCListRemoveHead(VLIBCStrList *list);
const char *VLIBCListRemoveTail(VLIBCStrList *list);
// Index of the item equal to str, -1 when there is none (nothing recorded) or on bad arguments
// (VLIBC_ERR_BAD_PARAMETER, also for a list in the case-insensitive mode).
int VLIBCListFind(const VLIBCStrList *list, const char *str);
// Joins the items with sep into buf (size bytes, zero-filled first). Length of the text, or -1
// with VLIBC_ERR_BAD_PARAMETER or VLIBC_ERR_OUTPUT_TOO_LONG recorded (buf then holds the items
// that fitted).
int VLIBCListDump2Str(const VLIBCStrList *list, const char *sep, char *buf, int size);
// Binary search of items lowest..highest: a matching index, or the complement of the insertion
// point. Records nothing.
int VLIBCListBinarySearch(const VLIBCStrList *list, int highest, int lowest, const char *str,
                          int nocase);
// A new block of twice the size holding the same items (the old block is freed), or null with
// VLIBC_ERR_OUT_OF_MEMORY recorded and the old block untouched.
VLIBCStrList *VLIBCListExpand(VLIBCStrList *list);

// ===========================================================================
// Unicode upper-casing and comparison
// ===========================================================================

#include <unicode/umachine.h>  // UChar

struct UCollator;

// Upper-cases UTF-8 text (root locale, full mapping). Byte length of the result, or -1 with the
// error state set; the result is copied to dst only when it fits with its terminator (else dst
// becomes empty). dstSize 0 only measures.
int VLIBCUnicodeUtf8strUpper(const char *src, char *dst, int dstSize);
// Upper-cases UTF-16 text into *buf of capacity units, growing *buf with realloc when needed;
// the caller frees *buf. Length in code units, or -1 with the error state set.
int VLIBCUnicodeUtf16strUpper(const UChar *src, UChar **buf, int capacity);
// Compares the upper-case forms of two UTF-8 texts in root collation order: -1, 0 or 1, or -2
// with the error state set.
int VLIBCUnicodeUtf8strCaseCmp(const char *s1, const char *s2);
// The process-wide root collator, opened on first use; null with VLIBC_ERR_OPEN_FAILED recorded.
UCollator *VLIBCUnicodeOpenCollator(void);

// ===========================================================================
// Key=value files and directory listing
// ===========================================================================

// Flag word of the key=value readers, the line matcher and the directory listing.
enum : int {
    VLIBC_FILE_LAST_MATCH = 0x01,     // the last line of a key decides
    VLIBC_FILE_MATCH_PREFIX = 0x02,   // the text must begin with the pattern
    VLIBC_FILE_MATCH_SUFFIX = 0x04,   // the text, up to its last line feed, must end with it
    VLIBC_FILE_ENUM_DIR = 0x40,       // list directories
    VLIBC_FILE_ENUM_REG = 0x80,       // list regular files
    VLIBC_FILE_MATCH_NOCASE = 0x400,  // compare the upper-case forms
};

// Reads the value of key from a key=value file into buf (len bytes; buf may be null with len 0
// to measure). Value length plus one; 0 when the key has no value (VLIBC_ERR_KEY_NOT_FOUND
// recorded); -1 with the error state set.
int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int len, int flags);
// Sets key to value in a key=value file, lines written with fmt (null: "%s=%s\n"). An existing
// file is replaced in one rename by a rewritten copy with its owner and mode. 1, or -1 with the
// error state set and the old file as it was.
int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt);
// 1 when key's value equals expected ignoring ASCII case, else 0; dflt when the key has no value.
// An unreadable file or a value of 512 bytes or more gives 0 (logged at LOG_DEBUG).
int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int dflt);
// 1 when the line defines key, else 0 (VLIBC_ERR_BAD_PARAMETER recorded for null arguments).
// Cuts the line: afterwards it reads as its text before its first '='.
int VLIBCFileLineKeyMatch(char *line, const char *key);
// 1 when text matches pattern as the VLIBC_FILE_MATCH_* flags say, else 0; a failure records
// VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_OUT_OF_MEMORY or the upper-casing's error.
int VLIBCFileLineMatch(const char *text, const char *pattern, int flags);
// Appends the names of dir's entries (kind chosen by VLIBC_FILE_ENUM_*, name by pattern when
// given) to *plist. The list's item count, or -1 with the error state set.
int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBCStrList **plist, int flags);
// 1 when path is a regular file (links followed), else 0. Records nothing.
int VLIBCFileExist(const char *path);
// Creates an empty file at path unless a regular file is there. 0, or -1 (logged).
int VLIBCFileTouch(const char *path);
// Next non-empty token of *p split at delim characters, or null. Records nothing.
char *VLIBCStrSep(char **p, const char *delim);
// Trims blanks and one pair of enclosing double quotes from src, in place (dst null or src) or
// into dst. Length of the result, or -1 with VLIBC_ERR_BAD_PARAMETER recorded.
int VLIBCStringTrimSpace(char *src, char *dst);

// ===========================================================================
// Model capability flags and serial port
// ===========================================================================

// 1 when key's value in the model configuration is "yes" in any case, else 0.
int VLIBCConfKeyIsYes(const char *key);
// Cached model capabilities: 1 or 0, read once per process.
int VLIBCConfIsUsbcradle(void);
int VLIBCConfSupportRaid(void);
int VLIBCConfSupportUart2(void);
// Also remembered across processes by the markers "/tmp/.dualhead" and "/tmp/.not.dualhead".
int VLIBCConfSupportDualHead(void);
// Sets an open terminal to raw 9600 baud, 8 data bits, no parity, one stop bit. 0, or -1 for a
// negative descriptor.
int VLIBCTtySetRaw9600(int fd);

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
// the middle process ended with exit status 0 or was already reaped, else -1), 0 in the child
// (the detached grandchild with VLIBC_PROC_DAEMON), -1 with VLIBC_ERR_FORK_FAILED recorded when
// fork fails.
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

// Owns a string list and frees it at scope exit; the insert functions may replace the pointer,
// so callers hand them &list.
struct StrListOwner {
    explicit StrListOwner(VLIBCStrList *initial) : list(initial) {}
    ~StrListOwner() { VLIBCListFree(list); }
    StrListOwner(const StrListOwner &) = delete;
    StrListOwner &operator=(const StrListOwner &) = delete;
    VLIBCStrList *list;
};

// Quotes a value from outside the program for a /bin/sh command line: the result is one word
// that the shell reads back as exactly the value, whatever characters it holds.
std::string ShellQuote(std::string_view value);

}  // namespace vlibc

#endif  // __cplusplus

#endif  // VLIBC_H
