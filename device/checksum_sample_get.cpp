// Sampler of the checksum list: picks a file's sample offset and sums the up to four bytes there.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "vexa.h"

namespace {

// Fixed answers for files whose content cannot or need not be sampled.
struct FixedSample {
    int offset;
    int sum;
};
constexpr FixedSample kBlockDevice{117, 2552};
constexpr FixedSample kCharDevice{130, 1814};
constexpr FixedSample kFifo{51, 1824};
constexpr FixedSample kEmptyFile{0, 2767};

// Reads up to len bytes, retrying interrupted and partial reads; the count read, or -1.
ssize_t ReadFully(int fd, unsigned char *buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = read(fd, buf + done, len - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

uint32_t VEXAChecksumSampleGet(const char *path, int *offset, int *sample, int *size) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        return VLIBC_ERR_STAT_FAILED;
    }
    const FixedSample *fixed = nullptr;
    if (S_ISBLK(st.st_mode)) {
        fixed = &kBlockDevice;
    } else if (S_ISCHR(st.st_mode)) {
        fixed = &kCharDevice;
    } else if (S_ISFIFO(st.st_mode)) {
        fixed = &kFifo;
    } else if (st.st_size == 0) {
        fixed = &kEmptyFile;
    }
    if (fixed != nullptr) {
        *size = 0;
        *offset = fixed->offset;
        *sample = fixed->sum;
        return 0;
    }
    // List entries hold signed 32-bit numbers: a larger file has no entry that could describe it.
    if (st.st_size > INT32_MAX) {
        return VLIBC_ERR_STAT_FAILED;
    }
    const int64_t fileSize = st.st_size;
    int64_t at;
    if (*offset < 0) {
        // Keep the offset field (size plus offset) within 32 bits for files of 1 GiB or more.
        const int64_t range = std::min<int64_t>(fileSize, int64_t{INT32_MAX} - fileSize + 1);
        at = random() % range;
    } else {
        at = int64_t{*offset} - fileSize;
    }
    if (at < 0) {
        return VLIBC_ERR_BAD_OFFSET;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link's target is not read; its sample is the offset itself.
        *size = static_cast<int>(fileSize);
        *offset = static_cast<int>(at);
        *sample = static_cast<int>(at);
        return 0;
    }

    const vlibc::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return VLIBC_ERR_OPEN_FAILED;
    }
    // Move the window back when fewer than four bytes follow the offset.
    if (at + 3 >= fileSize) {
        if (at > 3) {
            at -= 4;
        } else {
            at = fileSize <= 3 ? 0 : fileSize - 4;
        }
    }
    if (lseek(fd.get(), static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(-1)) {
        return VLIBC_ERR_SEEK_FAILED;
    }
    unsigned char buf[4] = {0, 0, 0, 0};
    const size_t want = static_cast<size_t>(std::min<int64_t>(fileSize, 4));
    if (ReadFully(fd.get(), buf, want) != static_cast<ssize_t>(want)) {
        return VLIBC_ERR_SHORT_READ;
    }
    *size = static_cast<int>(fileSize);
    *offset = static_cast<int>(at);
    *sample = buf[0] + buf[1] + buf[2] + buf[3];
    return 0;
}
