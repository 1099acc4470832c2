// Flash emulator: serves the partitions of one NOR chip image as regular files through FUSE.
#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "flash_model.h"

namespace {

// Serves each partition of the flash model as a regular file in a FUSE mount, beside a write-only
// control file that takes fault and state commands. Every callback finds the Flash object through
// the FUSE context, maps the path to a partition, and passes reads, writes and ioctls to the
// model, which returns byte counts or -errno. main takes out its own options and builds the model
// in a fixed order: image, partitions, log, then the initial fault commands. It then hands the
// rest of the arguments to fuse_main, which serves every request on one thread.
constexpr char kControlName[] = "control";
// Large requests keep dd and the updater's copies fast; the kernel caps them at 1 MiB.
constexpr unsigned kMaxRequest = 1u << 20;

constexpr char kUsage[] =
    "usage: flashemu --chip IMAGE --part NAME:OFFSET:SIZE [--part ...] [--erase-size N]\n"
    "                [--log FILE] [--fault COMMAND ...] [FUSE options] MOUNTDIR\n"
    "Serves each partition as MOUNTDIR/NAME, a window of SIZE bytes from flash address OFFSET\n"
    "of the chip image (numbers decimal or 0x hexadecimal; erase size default 0x10000).\n"
    "Commands, given with --fault or written one per line to MOUNTDIR/control:\n"
    "  fail-erase NAME N [COUNT]  the N-th erase request of NAME fails with EIO, and the next\n"
    "                             COUNT-1 too (COUNT 0: every one from the N-th on)\n"
    "  fail-write NAME N [COUNT]  the same for writes\n"
    "  lost-write NAME N [COUNT]  such writes report success but change nothing\n"
    "  fail-info NAME N [COUNT]   the same for device-information requests (MEMGETINFO)\n"
    "  flip-read NAME OFFSET MASK [N [COUNT]]\n"
    "                             reads of NAME return the byte at OFFSET XORed with MASK; with\n"
    "                             N only the N-th read of that byte and the next COUNT-1 do\n"
    "  power-cut N                after N more writes, erases, locks, unlocks, partition moves\n"
    "                             and FIS changes, every read, write and request fails with EIO\n"
    "  lock-all | unlock-all      write-protect or release every erase block\n"
    "  replace-writes             from now on a write stores its bytes as given (a driver that\n"
    "                             erases under each write), not ANDed into the flash\n"
    "  clear                      end every fault and the power cut\n"
    "Counts start when the command is given. FUSE's -f keeps it in the foreground.\n";

// The Flash object handed to fuse_main; Init returns the same pointer, so it stays the context's
// private data in every later callback.
flashemu::Flash *FlashOf() {
    return static_cast<flashemu::Flash *>(fuse_get_context()->private_data);
}

// The partition a path names, or null for the root, the control file and unknown names.
flashemu::Partition *PartitionOf(const char *path) {
    // Only absolute paths can name a partition; the leading slash is dropped, so "/mtd0" looks up
    // "mtd0".
    if (path[0] != '/') {
        return nullptr;
    }
    return FlashOf()->Find(path + 1);
}

bool IsControl(const char *path) {
    return strcmp(path, "/control") == 0;
}

void *Init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    // Every read and write reaches the model, and sizes and names are never cached: after a
    // partition moves, the next stat and read see the new window.
    cfg->direct_io = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    // These let one read or write carry up to kMaxRequest bytes; main also passes -omax_read with
    // the same value.
    conn->max_write = kMaxRequest;
    conn->max_read = kMaxRequest;
    return fuse_get_context()->private_data;
}

int GetAttr(const char *path, struct stat *st, struct fuse_file_info *) {
    memset(st, 0, sizeof(*st));
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (IsControl(path)) {
        // Write-only for the owner: commands are written and never read back, and Open refuses
        // read-only opens of it to match.
        st->st_mode = S_IFREG | 0200;
        st->st_nlink = 1;
        return 0;
    }
    const flashemu::Partition *part = PartitionOf(path);
    if (part == nullptr) {
        return -ENOENT;
    }
    // A regular file: a character device on a FUSE mount would open the host's own device.
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = off_t(part->size);
    st->st_blksize = 4096;
    // st_blocks counts 512-byte units rounded up: a 0x10001-byte window gives (65537 + 511) / 512
    // = 129.
    st->st_blocks = (st->st_size + 511) / 512;
    return 0;
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info *,
            enum fuse_readdir_flags) {
    // Only the root is a directory; partitions and the control file are flat entries in it.
    if (strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, kControlName, nullptr, 0, fuse_fill_dir_flags(0));
    for (const auto &part : FlashOf()->partitions()) {
        fill(buf, part.name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int Open(const char *path, struct fuse_file_info *fi) {
    // Set per open as well as in Init, so no read of a moved window is served from the page cache.
    fi->direct_io = 1;
    if (IsControl(path)) {
        // Any open with write access passes, so both O_WRONLY and O_RDWR work; O_RDONLY gets
        // EACCES.
        return (fi->flags & O_ACCMODE) == O_RDONLY ? -EACCES : 0;
    }
    return PartitionOf(path) != nullptr ? 0 : -ENOENT;
}

// Opening with O_TRUNC (as dd does) must not change the flash: a device has no length to cut.
int Truncate(const char *path, off_t, struct fuse_file_info *) {
    return IsControl(path) || PartitionOf(path) != nullptr ? 0 : -ENOENT;
}

int Read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *) {
    flashemu::Partition *part = PartitionOf(path);
    // Negative offsets and unknown paths give ENOENT, and reading the control file gives EACCES.
    if (part == nullptr || off < 0) {
        return IsControl(path) ? -EACCES : -ENOENT;
    }
    // The narrowing to int holds because a single request never exceeds kMaxRequest bytes.
    return int(FlashOf()->Read(*part, buf, size, uint64_t(off)));
}

int Write(const char *path, const char *buf, size_t size, off_t off, struct fuse_file_info *) {
    if (IsControl(path)) {
        // One write may carry several commands, one per line, and a last line without a newline
        // still counts. "clear\nlock-all" runs "clear", drops 6 bytes, then runs "lock-all". The
        // first bad command stops the loop with EINVAL, and the commands before it stay applied.
        std::string_view text(buf, size);
        while (!text.empty()) {
            const size_t eol = text.find('\n');
            const std::string_view line = text.substr(0, eol);
            if (FlashOf()->Control(line) != 0) {
                return -EINVAL;
            }
            text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        }
        // The whole buffer is reported as written, whatever the offset.
        return int(size);
    }
    flashemu::Partition *part = PartitionOf(path);
    if (part == nullptr || off < 0) {
        return -ENOENT;
    }
    return int(FlashOf()->Write(*part, buf, size, uint64_t(off)));
}

int Ioctl(const char *path, unsigned int cmd, void *, struct fuse_file_info *, unsigned int flags,
          void *data) {
    flashemu::Partition *part = PartitionOf(path);
    // Compat ioctls from 32-bit callers are refused with ENOTTY, the same answer as for a path
    // that names no partition.
    if (part == nullptr || (flags & FUSE_IOCTL_COMPAT) != 0) {
        return -ENOTTY;
    }
    // Restricted ioctl: the kernel has copied in (or will copy out) _IOC_SIZE bytes at data.
    return FlashOf()->Ioctl(*part, cmd, data);
}

// Flush, fsync and utimens are accepted as no-ops, so tools that flush, sync or touch the file do
// not fail.
int Flush(const char *, struct fuse_file_info *) {
    return 0;
}

int Fsync(const char *, int, struct fuse_file_info *) {
    return 0;
}

int Utimens(const char *, const struct timespec *, struct fuse_file_info *) {
    return 0;
}

// Splits at the first two colons, so a name cannot hold a colon. Both numbers take base 0:
// "mtd0:0x20000:131072" gives offset 0x20000 and size 131072. An empty field, trailing text or an
// out-of-range value (errno ERANGE) returns false.
bool ParsePart(const std::string &text, std::string &name, uint64_t &offset, uint64_t &size) {
    const size_t a = text.find(':');
    const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) {
        return false;
    }
    name = text.substr(0, a);
    char *end = nullptr;
    const std::string off = text.substr(a + 1, b - a - 1);
    const std::string len = text.substr(b + 1);
    errno = 0;
    offset = strtoull(off.c_str(), &end, 0);
    if (off.empty() || *end != '\0' || errno != 0) {
        return false;
    }
    size = strtoull(len.c_str(), &end, 0);
    return !len.empty() && *end == '\0' && errno == 0;
}

// Prints the message and returns exit status 2 for setup and usage errors.
int Fail(const std::string &message) {
    fprintf(stderr, "flashemu: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string chip;
    std::string logPath;
    unsigned long eraseSize = 0x10000;
    std::vector<std::string> partArgs;
    std::vector<std::string> faults;
    // Our own options are taken out; everything else goes to FUSE.
    std::vector<char *> fuseArgs = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--chip" && hasValue) {
            chip = argv[++i];
        } else if (arg == "--part" && hasValue) {
            partArgs.push_back(argv[++i]);
        } else if (arg == "--erase-size" && hasValue) {
            // No end check here: text that is not a number gives 0, which the check below rejects.
            eraseSize = strtoul(argv[++i], nullptr, 0);
        } else if (arg == "--log" && hasValue) {
            logPath = argv[++i];
        } else if (arg == "--fault" && hasValue) {
            faults.push_back(argv[++i]);
        } else if (arg.rfind("--", 0) == 0 && arg != "--") {
            fprintf(stderr, "%s", kUsage);
            return Fail("unknown or incomplete option " + arg);
        } else {
            fuseArgs.push_back(argv[i]);
        }
    }
    if (chip.empty() || partArgs.empty()) {
        fprintf(stderr, "%s", kUsage);
        return 2;
    }
    // The upper bound matters where unsigned long is 64 bits, since the model takes a uint32_t.
    if (eraseSize == 0 || eraseSize > UINT32_MAX) {
        return Fail("bad erase size");
    }

    flashemu::Flash flash;
    std::string error;
    if (!flash.Open(chip, uint32_t(eraseSize), error)) {
        return Fail(error);
    }
    for (const auto &text : partArgs) {
        std::string name;
        uint64_t offset = 0;
        uint64_t size = 0;
        if (!ParsePart(text, name, offset, size)) {
            return Fail("bad partition " + text + " (NAME:OFFSET:SIZE)");
        }
        if (!flash.AddPartition(name, offset, size, error)) {
            return Fail(error);
        }
    }
    if (!logPath.empty() && !flash.OpenLog(logPath, error)) {
        return Fail(error);
    }
    // Initial faults go through the same Control path as the control file. They run after the
    // partitions and log exist, so counts start before any request is served.
    for (const auto &fault : faults) {
        if (flash.Control(fault) != 0) {
            return Fail("bad fault command: " + fault);
        }
    }

    // One thread serves the requests in order, so fault counts and the log follow the order
    // in which the requests were made.
    static char singleThread[] = "-s";
    // Matches conn->max_read set in Init.
    static char maxRead[] = "-omax_read=1048576";
    fuseArgs.push_back(singleThread);
    fuseArgs.push_back(maxRead);

    struct fuse_operations ops = {};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.truncate = Truncate;
    ops.read = Read;
    ops.write = Write;
    ops.ioctl = Ioctl;
    ops.flush = Flush;
    ops.fsync = Fsync;
    ops.utimens = Utimens;
    // The Flash lives in this stack frame, which outlasts fuse_main, so the private data stays
    // valid until unmount.
    return fuse_main(int(fuseArgs.size()), fuseArgs.data(), &ops, &flash);
}
