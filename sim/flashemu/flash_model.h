// NOR flash model behind the flash emulator: one chip image, partition windows, locks and faults.
#ifndef FLASHEMU_FLASH_MODEL_H
#define FLASHEMU_FLASH_MODEL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace flashemu {

// Request numbers the emulated MTD character devices answer.
constexpr unsigned kMemGetInfo = 0x80204d01;
constexpr unsigned kMemErase = 0x40084d02;
constexpr unsigned kMemLock = 0x40084d05;
constexpr unsigned kMemUnlock = 0x40084d06;
// The appliance kernel's own requests: move or resize a partition; change a FIS directory entry.
constexpr unsigned kSetPartition = 0x40084d16;
constexpr unsigned kModifyFisEntry = 0x401c4d17;

// Record filled by MEMGETINFO.
struct MtdInfo {
    uint8_t type;
    uint32_t flags;
    uint32_t size;
    uint32_t erasesize;
    uint32_t writesize;
    uint32_t oobsize;
    uint64_t padding;
};
static_assert(sizeof(MtdInfo) == 32 && offsetof(MtdInfo, size) == 8 &&
              offsetof(MtdInfo, erasesize) == 12);

// Argument of MEMERASE, MEMLOCK and MEMUNLOCK.
struct EraseRange {
    uint32_t start;
    uint32_t length;
};
static_assert(sizeof(EraseRange) == 8);

// Argument of the partition move request.
struct PartitionWindow {
    uint32_t offset;
    uint32_t size;
};
static_assert(sizeof(PartitionWindow) == 8);

// Argument of the directory entry change request.
struct FisChange {
    char name[16];
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
};
static_assert(sizeof(FisChange) == 28);

// One directory record in flash is 256 bytes; these are the byte offsets of its fields.
constexpr size_t kFisRecordSize = 256;
constexpr size_t kFisNameSize = 16;
constexpr size_t kFisFlashBase = 16;
constexpr size_t kFisSize = 24;
constexpr size_t kFisDataLength = 32;

// Every n-th request of one kind, counted per partition from the moment the fault is set,
// misbehaves for `count` requests in a row (0: from the n-th on, for good).
struct CountFault {
    uint64_t first = 0;  // 0: off
    uint64_t count = 1;
    uint64_t seen = 0;
    // Counts one request and tells whether it is hit.
    bool Hit();
};

struct Partition {
    std::string name;  // file name in the mount directory
    uint64_t offset = 0;
    uint64_t size = 0;
    CountFault failErase;
    CountFault failInfo;
    CountFault failWrite;
    CountFault lostWrite;
    bool flip = false;
    uint64_t flipOffset = 0;
    uint8_t flipMask = 0;
    CountFault flipReads;  // counts the reads that return the byte at flipOffset
};

class Flash {
  public:
    Flash() = default;
    ~Flash();
    Flash(const Flash &) = delete;
    Flash &operator=(const Flash &) = delete;

    // Maps the chip image; false with a message in `error` on failure.
    bool Open(const std::string &imagePath, uint32_t eraseSize, std::string &error);
    // Adds a window; false with a message when it does not fit the chip or the name is taken.
    bool AddPartition(const std::string &name, uint64_t offset, uint64_t size, std::string &error);
    // Opens the request log (appended to); false on failure.
    bool OpenLog(const std::string &path, std::string &error);

    Partition *Find(std::string_view name);
    const std::vector<Partition> &partitions() const { return parts_; }
    bool powerCut() const { return powerCut_; }

    // File operations: byte counts or -errno.
    ssize_t Read(Partition &part, char *buf, size_t len, uint64_t off);
    ssize_t Write(Partition &part, const char *buf, size_t len, uint64_t off);
    // Request dispatch: `data` holds the caller's bytes for requests that pass a record and
    // receives the record for MEMGETINFO. 0 or -errno.
    int Ioctl(Partition &part, unsigned cmd, void *data);

    // One fault or state command (see the usage text); 0 or -EINVAL.
    int Control(std::string_view line);

  private:
    int GetInfo(Partition &part, MtdInfo *info);
    int Erase(Partition &part, const EraseRange &range);
    int Lock(Partition &part, const EraseRange &range, bool lock);
    int SetWindow(Partition &part, const PartitionWindow &window);
    int ModifyFis(Partition &part, const FisChange &change);
    // Counts one operation that changes flash or layout; false once the power is cut.
    bool Powered();
    bool AnyLocked(uint64_t chipStart, uint64_t length) const;
    void Log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    int imageFd_ = -1;
    uint8_t *chip_ = nullptr;
    uint64_t chipSize_ = 0;
    uint32_t eraseSize_ = 0;
    std::vector<bool> locked_;  // one flag per erase block of the chip
    std::vector<Partition> parts_;
    int logFd_ = -1;
    uint64_t cutAfter_ = 0;  // 0: no power cut planned
    uint64_t opsDone_ = 0;
    bool powerCut_ = false;
    // Writes store their bytes as given, as a driver that erases under each write would.
    bool replaceWrites_ = false;
};

}  // namespace flashemu

#endif  // FLASHEMU_FLASH_MODEL_H
