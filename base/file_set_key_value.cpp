// Setting one key of a key=value file through a temporary file renamed over the old one.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_internal.h"
#include "vlibc.h"

namespace {
constexpr char kSource[] = "file_set_key_value";
constexpr char kDefaultFormat[] = "%s=%s\n";

// Removes the temporary file at scope exit unless it was moved over the target.
class TempFileGuard {
  public:
    explicit TempFileGuard(const char *path) : path_(path) {}
    ~TempFileGuard() {
        if (path_ != nullptr) {
            (void)unlink(path_);
        }
    }
    TempFileGuard(const TempFileGuard &) = delete;
    TempFileGuard &operator=(const TempFileGuard &) = delete;
    void Keep() { path_ = nullptr; }

  private:
    const char *path_;
};

// Creates the missing file with the one line of the key. The process's owner and the default
// mode apply.
int CreateWithKey(const char *path, const char *key, const char *value, const char *fmt) {
    FILE *raw = fopen(path, "w");
    if (raw == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }
    const bool written =
        fprintf(raw, fmt, key, value) >= 0 && fflush(raw) == 0 && fsync(fileno(raw)) == 0;
    const bool closed = fclose(raw) == 0;
    if (!written || !closed) {
        // The file did not exist before; a partial one would be read as a wrong value.
        (void)unlink(path);
        VLIBCErrorSet(VLIBC_ERR_WRITE_FAILED, kSource, __LINE__);
        return -1;
    }
    return 1;
}

// Writes the old file's lines to out with the key's first line replaced and its later lines
// dropped; appends the key when no line held it. False on a read or write error.
bool CopyWithKey(FILE *in, FILE *out, const char *key, const char *value, const char *fmt) {
    bool replaced = false;
    bool lastEndsLine = true;  // an empty file needs no line feed before an appended line
    vlibc::internal::LineReader reader(in);
    while (reader.Next() >= 0) {
        const char *line = reader.line();
        const size_t length = reader.length();
        lastEndsLine = length > 0 && line[length - 1] == '\n';
        vlibc::MallocPtr<char> keyText(strdup(line));
        if (!keyText || VLIBCFileLineKeyMatch(keyText.get(), key) == 0) {
            if (fwrite(line, 1, length, out) != length) {
                return false;
            }
            continue;
        }
        if (replaced) {
            continue;
        }
        replaced = true;
        // The matcher left the line's own text before its first '=' in keyText, so the key keeps
        // its spelling. A line that begins with '=' or holds none would lose the key that way;
        // it is written with the caller's key instead.
        const bool ownKeyText = line[0] != '=' && strchr(line, '=') != nullptr;
        if (fprintf(out, fmt, ownKeyText ? keyText.get() : key, value) < 0) {
            return false;
        }
    }
    if (ferror(in)) {
        return false;
    }
    if (!replaced) {
        if (!lastEndsLine && fputc('\n', out) == EOF) {
            return false;
        }
        if (fprintf(out, fmt, key, value) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt) {
    if (path == nullptr || key == nullptr || value == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    if (fmt == nullptr) {
        fmt = kDefaultFormat;
    }
    vlibc::File old(fopen(path, "r"));
    if (!old) {
        if (errno == ENOENT) {
            return CreateWithKey(path, key, value, fmt);
        }
        // An existing file that cannot be read is left alone rather than replaced.
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }
    struct stat st;
    if (fstat(fileno(old.get()), &st) != 0) {
        VLIBCErrorSet(VLIBC_ERR_STAT_FAILED, kSource, __LINE__);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }

    // In the target's own directory, so that the rename stays within one file system.
    char tempPath[4096];
    (void)snprintf(tempPath, sizeof(tempPath), "%s.XXXXXX", path);
    vlibc::Fd tempFd(mkstemp(tempPath));
    if (!tempFd) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }
    TempFileGuard tempGuard(tempPath);
    vlibc::File temp(fdopen(tempFd.get(), "w"));
    if (!temp) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }
    (void)tempFd.release();  // the stream owns the descriptor now

    if (!CopyWithKey(old.get(), temp.get(), key, value, fmt)) {
        VLIBCErrorSet(VLIBC_ERR_WRITE_FAILED, kSource, __LINE__);
        return -1;
    }
    const int fd = fileno(temp.get());
    if (fflush(temp.get()) != 0 || fsync(fd) != 0 || fchown(fd, st.st_uid, st.st_gid) != 0 ||
        fchmod(fd, st.st_mode & 07777) != 0) {
        VLIBCErrorSet(VLIBC_ERR_WRITE_FAILED, kSource, __LINE__);
        return -1;
    }
    if (fclose(temp.release()) != 0) {
        VLIBCErrorSet(VLIBC_ERR_WRITE_FAILED, kSource, __LINE__);
        return -1;
    }
    if (rename(tempPath, path) != 0) {
        VLIBCErrorSet(VLIBC_ERR_RENAME_FAILED, kSource, __LINE__);
        return -1;
    }
    tempGuard.Keep();
    return 1;
}
