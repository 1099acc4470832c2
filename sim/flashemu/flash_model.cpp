// NOR flash model: erase to 0xFF, programming only clears bits, locked blocks, faults and a log.
#include "flash_model.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace flashemu {

namespace {

constexpr uint8_t kNorFlash = 3;              // MTD type of NOR flash
constexpr uint32_t kNorCapabilities = 0xC00;  // writeable, bit-writeable

// Stores in little-endian order whatever the host order is; used for the directory record fields.
void StoreLe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Programming NOR flash: every bit that is 0 in the data clears the cell; nothing sets a bit.
void Program(uint8_t *dst, const uint8_t *src, size_t len) {
    size_t i = 0;
    // Eight bytes at a time through memcpy, so no access is unaligned; the tail loop ANDs the
    // remaining bytes. Example: a cell holding 0xF0 programmed with 0x3C becomes 0x30.
    for (; i + sizeof(uint64_t) <= len; i += sizeof(uint64_t)) {
        uint64_t a;
        uint64_t b;
        memcpy(&a, dst + i, sizeof(a));
        memcpy(&b, src + i, sizeof(b));
        a &= b;
        memcpy(dst + i, &a, sizeof(a));
    }
    for (; i < len; ++i) {
        dst[i] &= src[i];
    }
}

// Short error names for log lines; codes not listed print as errno.
const char *ErrnoName(int err) {
    switch (err) {
        case 0:
            return "0";
        case EIO:
            return "EIO";
        case EINVAL:
            return "EINVAL";
        case ENOSPC:
            return "ENOSPC";
        case ENOENT:
            return "ENOENT";
        case ENOTTY:
            return "ENOTTY";
        default:
            return "errno";
    }
}

// Splits one command line into blank-separated words.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') {
            ++end;
        }
        if (end > pos) {
            words.push_back(line.substr(pos, end - pos));
        }
        pos = end;
    }
    return words;
}

// Unsigned number in decimal or 0x hexadecimal.
bool ParseNumber(std::string_view text, uint64_t &value) {
    // A "0x" prefix is stripped because from_chars does not accept one. "0x" on its own stays
    // decimal and then fails, since only its "0" is read.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return false;
    }
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The optional "N [COUNT]" of flip-read: without N every read of the byte is hit; with N the
// N-th such read and the COUNT-1 after it (COUNT 1 when absent, 0: every one from the N-th on).
bool ParseFlipCounts(const std::vector<std::string_view> &words, uint64_t &first, uint64_t &count) {
    // With no N, first is 1 and count is 0, so every read is hit. Example: "flip-read boot 0x10
    // 0x01 3 2" hits the third and fourth reads that cover the byte.
    first = 1;
    count = 0;
    if (words.size() < 5) {
        return true;
    }
    count = 1;
    return ParseNumber(words[4], first) && first > 0 &&
           (words.size() < 6 || ParseNumber(words[5], count));
}

}  // namespace

// first 0 disables the fault. seen counts every call while enabled. Example: first 2, count 3 hits
// calls 2, 3 and 4; count 0 keeps hitting from call 2 on.
bool CountFault::Hit() {
    if (first == 0) {
        return false;
    }
    ++seen;
    return seen >= first && (count == 0 || seen < first + count);
}

// Releases only what Open and OpenLog managed to set up; each failed Open path leaves the rest for
// this to close.
Flash::~Flash() {
    if (chip_ != nullptr) {
        (void)munmap(chip_, chipSize_);
    }
    if (imageFd_ >= 0) {
        (void)close(imageFd_);
    }
    if (logFd_ >= 0) {
        (void)close(logFd_);
    }
}

// Maps the whole image, whose size must be a nonzero multiple of eraseSize. Example: 8 MiB with 64
// KiB blocks gives 128 lock flags, one per block, all unlocked.
bool Flash::Open(const std::string &imagePath, uint32_t eraseSize, std::string &error) {
    if (eraseSize == 0) {
        error = "erase size must not be 0";
        return false;
    }
    imageFd_ = open(imagePath.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (imageFd_ < 0 || fstat(imageFd_, &st) != 0) {
        error = "cannot open chip image " + imagePath + ": " + strerror(errno);
        return false;
    }
    if (st.st_size <= 0 || uint64_t(st.st_size) % eraseSize != 0) {
        error = "chip image size is not a positive multiple of the erase size";
        return false;
    }
    // The image is mapped shared, so that reads of the image file from outside see every change
    // at once and the emulator copies data without any per-request file I/O.
    void *map = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, imageFd_, 0);
    if (map == MAP_FAILED) {
        error = std::string("cannot map chip image: ") + strerror(errno);
        return false;
    }
    chip_ = static_cast<uint8_t *>(map);
    chipSize_ = uint64_t(st.st_size);
    eraseSize_ = eraseSize;
    locked_.assign(chipSize_ / eraseSize_, false);
    return true;
}

// Rejects empty names, names containing '/', the name "control" and repeated names.
bool Flash::AddPartition(const std::string &name, uint64_t offset, uint64_t size,
                         std::string &error) {
    if (name.empty() || name.find('/') != std::string::npos || name == "control" ||
        Find(name) != nullptr) {
        error = "bad or repeated partition name: " + name;
        return false;
    }
    // offset is checked first, so chipSize_ - offset cannot wrap. The UINT32_MAX bound keeps size
    // within the 32-bit size GetInfo reports.
    if (offset > chipSize_ || size > chipSize_ - offset || size > UINT32_MAX) {
        error = "partition " + name + " does not fit the chip";
        return false;
    }
    Partition part;
    part.name = name;
    part.offset = offset;
    part.size = size;
    parts_.push_back(part);
    return true;
}

bool Flash::OpenLog(const std::string &path, std::string &error) {
    // O_APPEND makes each line land at the current end of the file.
    logFd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd_ < 0) {
        error = "cannot open log " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Linear search by exact name. The pointer points into parts_, so a later AddPartition may move
// what it points to.
Partition *Flash::Find(std::string_view name) {
    for (auto &part : parts_) {
        if (part.name == name) {
            return &part;
        }
    }
    return nullptr;
}

void Flash::Log(const char *fmt, ...) {
    if (logFd_ < 0) {
        return;
    }
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // One byte is held back for the newline. vsnprintf returns the untruncated length, hence the
    // clamp: a long line is cut to 510 characters plus '\n'.
    int n = vsnprintf(line, sizeof(line) - 1, fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    n = std::min<int>(n, int(sizeof(line)) - 2);
    line[n] = '\n';
    // One write per line with O_APPEND: a reader never sees half a line.
    (void)!write(logFd_, line, size_t(n) + 1);
}

// Counts each operation that changes the chip. After "power-cut N" the first N succeed, and every
// later one fails until clear. Example: with "power-cut 2", two erases pass and the third fails.
bool Flash::Powered() {
    if (powerCut_) {
        return false;
    }
    if (cutAfter_ != 0 && opsDone_ >= cutAfter_) {
        powerCut_ = true;
        Log("power-cut after %llu operations", static_cast<unsigned long long>(opsDone_));
        return false;
    }
    ++opsDone_;
    return true;
}

// Checks every block from the one holding the first byte to the one holding the last. Example:
// erase size 0x1000, start 0x0FFF, length 2 checks blocks 0 and 1.
bool Flash::AnyLocked(uint64_t chipStart, uint64_t length) const {
    if (length == 0) {
        return false;
    }
    const uint64_t last = (chipStart + length - 1) / eraseSize_;
    for (uint64_t block = chipStart / eraseSize_; block <= last; ++block) {
        if (locked_[block]) {
            return true;
        }
    }
    return false;
}

ssize_t Flash::Read(Partition &part, char *buf, size_t len, uint64_t off) {
    if (powerCut_) {
        Log("read %s offset=0x%llx length=0x%zx = EIO", part.name.c_str(),
            static_cast<unsigned long long>(off), len);
        return -EIO;
    }
    // A read at or past the partition's end returns 0, like end of file; a read crossing the end
    // is cut there.
    size_t n = 0;
    if (off < part.size) {
        n = size_t(std::min<uint64_t>(len, part.size - off));
        memcpy(buf, chip_ + part.offset + off, n);
        // Hit is called only when the flipped byte lies in this read, so N counts reads that cover
        // it. The flip changes only the returned copy, never the image.
        if (part.flip && part.flipOffset >= off && part.flipOffset < off + n &&
            part.flipReads.Hit()) {
            buf[part.flipOffset - off] = char(uint8_t(buf[part.flipOffset - off]) ^ part.flipMask);
        }
    }
    Log("read %s offset=0x%llx length=0x%zx = %zu", part.name.c_str(),
        static_cast<unsigned long long>(off), len, n);
    return ssize_t(n);
}

ssize_t Flash::Write(Partition &part, const char *buf, size_t len, uint64_t off) {
    const auto fail = [&](int err) {
        Log("write %s offset=0x%llx length=0x%zx = %s", part.name.c_str(),
            static_cast<unsigned long long>(off), len, ErrnoName(err));
        return ssize_t(-err);
    };
    if (!Powered()) {
        return fail(EIO);
    }
    // Both counters advance on every powered write, including writes that then fail for range or
    // lock, so N counts write attempts.
    const bool failed = part.failWrite.Hit();
    const bool lost = part.lostWrite.Hit();
    // Like an MTD character device: a write is cut at the device's end, and one that starts
    // there has no room at all.
    if (off >= part.size) {
        return fail(ENOSPC);
    }
    // A write crossing the end is cut to the bytes that fit, and that count is returned.
    const size_t n = size_t(std::min<uint64_t>(len, part.size - off));
    if (failed || AnyLocked(part.offset + off, n)) {
        return fail(EIO);
    }
    // A lost write still reports n bytes written but leaves the image untouched.
    if (!lost) {
        // Under replace-writes the data is copied as is, so bits can be set without an erase.
        // Otherwise Program can only clear bits.
        if (replaceWrites_) {
            memcpy(chip_ + part.offset + off, buf, n);
        } else {
            Program(chip_ + part.offset + off, reinterpret_cast<const uint8_t *>(buf), n);
        }
    }
    Log("write %s offset=0x%llx length=0x%zx = %zu%s", part.name.c_str(),
        static_cast<unsigned long long>(off), len, n, lost ? " (lost)" : "");
    return ssize_t(n);
}

// Each handler logs its own result; an unknown request is logged here and refused with ENOTTY.
int Flash::Ioctl(Partition &part, unsigned cmd, void *data) {
    switch (cmd) {
        case kMemGetInfo:
            return GetInfo(part, static_cast<MtdInfo *>(data));
        case kMemErase:
            return Erase(part, *static_cast<const EraseRange *>(data));
        case kMemLock:
            return Lock(part, *static_cast<const EraseRange *>(data), true);
        case kMemUnlock:
            return Lock(part, *static_cast<const EraseRange *>(data), false);
        case kSetPartition:
            return SetWindow(part, *static_cast<const PartitionWindow *>(data));
        case kModifyFisEntry:
            return ModifyFis(part, *static_cast<const FisChange *>(data));
        default:
            Log("ioctl %s cmd=0x%08x = ENOTTY", part.name.c_str(), cmd);
            return -ENOTTY;
    }
}

int Flash::GetInfo(Partition &part, MtdInfo *info) {
    // Checks power without counting an operation, like Read does. failInfo is counted only while
    // power is on.
    if (powerCut_ || part.failInfo.Hit()) {
        Log("MEMGETINFO %s = EIO", part.name.c_str());
        return -EIO;
    }
    memset(info, 0, sizeof(*info));
    info->type = kNorFlash;
    info->flags = kNorCapabilities;
    info->size = uint32_t(part.size);
    info->erasesize = eraseSize_;
    // A write size of 1 reports that any single byte can be programmed.
    info->writesize = 1;
    Log("MEMGETINFO %s = 0 size=0x%x erasesize=0x%x", part.name.c_str(), info->size,
        info->erasesize);
    return 0;
}

int Flash::Erase(Partition &part, const EraseRange &range) {
    int err = 0;
    if (!Powered()) {
        err = EIO;
    } else {
        const bool failed = part.failErase.Hit();
        // Summed in 64 bits, so start + length cannot wrap.
        const uint64_t end = uint64_t(range.start) + range.length;
        const uint64_t chipStart = part.offset + range.start;
        // Alignment is checked on the chip address, not the partition offset. Example: a partition
        // at 0x800 on 0x1000 blocks accepts start 0x800, not 0.
        if (range.length == 0 || end > part.size || chipStart % eraseSize_ != 0 ||
            range.length % eraseSize_ != 0) {
            err = EINVAL;
        } else if (failed || AnyLocked(chipStart, range.length)) {
            err = EIO;
        } else {
            memset(chip_ + chipStart, 0xFF, range.length);
        }
    }
    Log("MEMERASE %s start=0x%x length=0x%x = %s", part.name.c_str(), range.start, range.length,
        ErrnoName(err));
    return -err;
}

int Flash::Lock(Partition &part, const EraseRange &range, bool lock) {
    int err = 0;
    if (!Powered()) {
        err = EIO;
    } else if (uint64_t(range.start) + range.length > part.size) {
        err = EINVAL;
    } else if (range.length > 0) {
        const uint64_t chipStart = part.offset + range.start;
        const uint64_t last = (chipStart + range.length - 1) / eraseSize_;
        for (uint64_t block = chipStart / eraseSize_; block <= last; ++block) {
            locked_[block] = lock;
        }
    }
    Log("%s %s start=0x%x length=0x%x = %s", lock ? "MEMLOCK" : "MEMUNLOCK", part.name.c_str(),
        range.start, range.length, ErrnoName(err));
    return -err;
}

int Flash::SetWindow(Partition &part, const PartitionWindow &window) {
    int err = 0;
    if (!Powered()) {
        err = EIO;
    } else if (window.offset > chipSize_ || window.size > chipSize_ - window.offset) {
        err = EINVAL;
    } else {
        part.offset = window.offset;
        part.size = window.size;
    }
    Log("SETPART %s offset=0x%x size=0x%x = %s", part.name.c_str(), window.offset, window.size,
        ErrnoName(err));
    return -err;
}

int Flash::ModifyFis(Partition &part, const FisChange &change) {
    // The name need not be terminated within its 16 bytes.
    char name[kFisNameSize + 1] = {};
    memcpy(name, change.name, kFisNameSize);
    int err = ENOENT;
    if (!Powered()) {
        err = EIO;
    } else {
        // The driver walks the directory in the device's own flash up to its end record and
        // rewrites the first entry of that name; names match without regard to case, as the
        // updater compares them.
        for (uint64_t pos = 0; pos + kFisRecordSize <= part.size; pos += kFisRecordSize) {
            uint8_t *record = chip_ + part.offset + pos;
            if (record[0] == 0xFF) {
                break;
            }
            // The local copy is zero-terminated, so a shorter name stops the compare at its end.
            if (strncasecmp(reinterpret_cast<const char *>(record), name, kFisNameSize) == 0) {
                StoreLe32(record + kFisFlashBase, change.flash_base);
                StoreLe32(record + kFisSize, change.size);
                StoreLe32(record + kFisDataLength, change.data_length);
                err = 0;
                break;
            }
        }
    }
    Log("FISMODIFY %s name=\"%s\" flash_base=0x%x size=0x%x data_length=0x%x = %s",
        part.name.c_str(), name, change.flash_base, change.size, change.data_length,
        ErrnoName(err));
    return -err;
}

// Runs one control command and returns 0 or -EINVAL. A wrong word count, an unknown partition or a
// bad number gives -EINVAL and changes nothing. Every line is logged with its result.
int Flash::Control(std::string_view line) {
    const auto words = Words(line);
    if (words.empty()) {
        return 0;
    }
    const std::string_view cmd = words[0];
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t first = 0;
    uint64_t count = 0;
    int result = -EINVAL;
    // Clears faults and power-cut state, but leaves locks and replace-writes as they were.
    if (cmd == "clear" && words.size() == 1) {
        for (auto &part : parts_) {
            part.failErase = {};
            part.failInfo = {};
            part.failWrite = {};
            part.lostWrite = {};
            part.flip = false;
        }
        cutAfter_ = 0;
        opsDone_ = 0;
        powerCut_ = false;
        result = 0;
    } else if (cmd == "replace-writes" && words.size() == 1) {
        replaceWrites_ = true;
        result = 0;
    } else if (cmd == "power-cut" && words.size() == 2 && ParseNumber(words[1], a) && a > 0) {
        cutAfter_ = a;
        opsDone_ = 0;
        result = 0;
    } else if ((cmd == "lock-all" || cmd == "unlock-all") && words.size() == 1) {
        std::fill(locked_.begin(), locked_.end(), cmd == "lock-all");
        result = 0;
    } else if ((cmd == "fail-erase" || cmd == "fail-write" || cmd == "lost-write" ||
                cmd == "fail-info") &&
               (words.size() == 3 || words.size() == 4) && Find(words[1]) != nullptr &&
               ParseNumber(words[2], a) && a > 0 &&
               (words.size() == 3 || ParseNumber(words[3], b))) {
        Partition &part = *Find(words[1]);
        CountFault &fault = cmd == "fail-erase"   ? part.failErase
                            : cmd == "fail-write" ? part.failWrite
                            : cmd == "fail-info"  ? part.failInfo
                                                  : part.lostWrite;
        // COUNT defaults to 1: "fail-write boot 3" fails only the third write, and "fail-write
        // boot 3 0" fails the third and every later one. seen restarts at 0.
        fault = CountFault{a, words.size() == 4 ? b : 1, 0};
        result = 0;
    } else if (cmd == "flip-read" && words.size() >= 4 && words.size() <= 6 &&
               Find(words[1]) != nullptr && ParseNumber(words[2], a) && ParseNumber(words[3], b) &&
               b > 0 && b <= 0xFF && ParseFlipCounts(words, first, count)) {
        Partition &part = *Find(words[1]);
        part.flip = true;
        part.flipOffset = a;
        part.flipMask = uint8_t(b);
        part.flipReads = CountFault{first, count, 0};
        result = 0;
    }
    // ErrnoName gets the positive code: 0 logs "0" and -EINVAL logs "EINVAL".
    Log("control \"%.*s\" = %s", int(line.size()), line.data(), ErrnoName(-result));
    return result;
}

}  // namespace flashemu
