// Flash chip images for tests: partitions with contents and the RedBoot FIS directory.
#ifndef FLASH_IMAGE_H
#define FLASH_IMAGE_H

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// One partition of the chip and its FIS directory entry.
struct FlashPart {
    std::string name;     // name of the FIS entry (at most 15 characters are stored)
    uint32_t offset = 0;  // flash address
    uint32_t size = 0;    // length in bytes
    std::string data;     // written from the partition's start; the rest stays erased (0xFF)
    std::optional<uint32_t> dataLength;  // data_length of the entry; data.size() when unset
};

struct FlashLayout {
    uint32_t chipSize = 0;  // 0: up to the end of the last partition, rounded up to a block
    uint32_t eraseSize = 0x10000;
    std::vector<FlashPart> parts;
    // The partition that holds the FIS directory. Unless it has data of its own, it gets one
    // entry per partition, in the order of `parts`, and the end record after them.
    std::string directory = "FIS Directory";
};

// One 256-byte FIS directory record.
std::string FisRecord(std::string_view name, uint32_t flashBase, uint32_t size,
                      uint32_t dataLength);
// The whole chip image; throws std::invalid_argument for a partition outside the chip, data
// longer than its partition, or a directory that does not fit its partition.
std::string BuildChipImage(const FlashLayout &layout);
// Writes BuildChipImage(layout) to path; throws on failure.
void WriteChipImage(const std::string &path, const FlashLayout &layout);

// The six partitions of the appliance's 8 MiB NOR flash (64 KiB blocks) in device order
// ("RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"), each filled
// with a recognisable pattern over half its length.
FlashLayout ApplianceFlashLayout();

// Bytes of a deterministic pattern, different for each seed.
std::string PatternBytes(size_t length, uint32_t seed);

}  // namespace testsupport

#endif  // FLASH_IMAGE_H
