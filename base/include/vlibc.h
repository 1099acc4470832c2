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

// ===========================================================================
// Child streams
// ===========================================================================

// ===========================================================================
// Credentials of a child
// ===========================================================================

// ===========================================================================
// Per-thread lock-file table
// ===========================================================================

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
