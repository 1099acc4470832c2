// Checksum tool of the simulated appliance: "cksum [file ...]" prints the POSIX CRC, and
// "cksum -o 3 [file ...]" the 32-bit CRC of zlib, each with the byte count and the operand.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>

#include "posix_crc.h"

namespace {

// One buffer of this size is allocated in main and reused for every operand.
constexpr size_t kBufferSize = 256 * 1024;

enum class Form { kPosix, kZlib };

struct Result {
    uint32_t crc;
    uint64_t bytes;
};

// Reads the descriptor to its end (devices and FUSE files report no useful size) and
// sums it in the chosen form; false with errno set when a read fails.
bool SumDescriptor(int fd, Form form, unsigned char *buf, Result *out) {
    // Both running values are set up, but only the one for form is updated. crc32(0, Z_NULL, 0)
    // returns zlib's initial value.
    uint32_t posix = 0;
    uLong zcrc = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buf, kBufferSize);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // End of input. Empty input gives a byte count of 0 and the finished CRC of no data.
        if (n == 0) {
            break;
        }
        if (form == Form::kPosix) {
            posix = cksum::PosixCrcUpdate(posix, buf, static_cast<size_t>(n));
        } else {
            zcrc = crc32_z(zcrc, buf, static_cast<z_size_t>(n));
        }
        total += static_cast<uint64_t>(n);
    }
    // The POSIX value still needs the total length appended, so it is finished only after the last
    // read. zlib's value is already final.
    out->crc =
        form == Form::kPosix ? cksum::PosixCrcFinish(posix, total) : static_cast<uint32_t>(zcrc);
    out->bytes = total;
    return true;
}

void Usage() {
    fputs("usage: cksum [-o 3] [file ...]\n", stderr);
}

}  // namespace

// Exit status is 1 if any operand fails or stdout cannot be written; the remaining operands are
// still summed.
int main(int argc, char **argv) {
    Form form = Form::kPosix;
    opterr = 0;
    int opt;
    // '+' stops option parsing at the first operand. Because opterr is 0, getopt prints nothing
    // and the messages below are printed instead.
    while ((opt = getopt(argc, argv, "+o:")) != -1) {
        if (opt == 'o') {
            if (strcmp(optarg, "3") != 0) {
                fprintf(stderr, "cksum: unsupported algorithm -- '%s'\n", optarg);
                Usage();
                return 1;
            }
            form = Form::kZlib;
        } else if (optopt == 'o') {
            fputs("cksum: option requires an argument -- 'o'\n", stderr);
            Usage();
            return 1;
        } else {
            fprintf(stderr, "cksum: invalid option -- '%c'\n", optopt);
            Usage();
            return 1;
        }
    }

    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buf) {
        fputs("cksum: out of memory\n", stderr);
        return 1;
    }

    int status = 0;
    Result r{};
    // With no operands, standard input is summed and printed without a name.
    if (optind == argc) {
        if (!SumDescriptor(STDIN_FILENO, form, buf.get(), &r)) {
            fprintf(stderr, "cksum: -: %s\n", strerror(errno));
            return 1;
        }
        printf("%u %llu\n", r.crc, static_cast<unsigned long long>(r.bytes));
    }
    for (int i = optind; i < argc; ++i) {
        const char *name = argv[i];
        int fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "cksum: %s: %s\n", name, strerror(errno));
            status = 1;
            continue;
        }
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool ok = SumDescriptor(fd, form, buf.get(), &r);
        // Saved before close, which may change errno.
        int saved = errno;
        (void)close(fd);
        if (!ok) {
            fprintf(stderr, "cksum: %s: %s\n", name, strerror(saved));
            status = 1;
            continue;
        }
        printf("%u %llu %s\n", r.crc, static_cast<unsigned long long>(r.bytes), name);
    }
    // Buffered output errors may only show up at flush, so the exit status is settled after it.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "cksum: write error: %s\n", strerror(errno));
        status = 1;
    }
    return status;
}
