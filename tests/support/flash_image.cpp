// Flash chip images for tests: partitions with contents and the RedBoot FIS directory.
#include "flash_image.h"

#include <string.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Each FIS directory record takes 256 bytes; the end of the directory is marked by one record of
// this size filled with 0xFF.
constexpr size_t kRecordSize = 256;

// Stores value little-endian in out[pos..pos+3], overwriting bytes that must already exist; for
// example, 0x040000 becomes the bytes 00 00 04 00.
void PutLe32(std::string &out, size_t pos, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[pos + size_t(i)] = char(uint8_t(value >> (8 * i)));
    }
}

}  // namespace

std::string FisRecord(std::string_view name, uint32_t flashBase, uint32_t size,
                      uint32_t dataLength) {
    std::string record(kRecordSize, '\0');
    // At most 15 name bytes are copied, so byte 15 stays zero and ends the name inside its 16-byte
    // field; longer names are cut short.
    memcpy(record.data(), name.data(), std::min<size_t>(name.size(), 15));
    // Bytes 20 to 23 and everything after byte 35 stay zero.
    PutLe32(record, 16, flashBase);
    PutLe32(record, 24, size);
    PutLe32(record, 32, dataLength);
    return record;
}

std::string BuildChipImage(const FlashLayout &layout) {
    if (layout.eraseSize == 0) {
        throw std::invalid_argument("erase size 0");
    }
    uint64_t chipSize = layout.chipSize;
    if (chipSize == 0) {
        for (const auto &part : layout.parts) {
            chipSize = std::max<uint64_t>(chipSize, uint64_t(part.offset) + part.size);
        }
        // Rounds the end of the last partition up to a whole block: an end of 0x25000 with 0x10000
        // blocks gives 0x34FFF / 0x10000 = 3 blocks, so 0x30000.
        chipSize = (chipSize + layout.eraseSize - 1) / layout.eraseSize * layout.eraseSize;
    }
    // Every byte that no partition writes stays 0xFF, like erased flash.
    std::string chip(chipSize, '\xFF');
    for (const auto &part : layout.parts) {
        // The sum is taken in 64 bits so that a large offset plus size cannot wrap around and pass
        // the check.
        if (uint64_t(part.offset) + part.size > chipSize) {
            throw std::invalid_argument("partition " + part.name + " outside the chip");
        }
        std::string data = part.data;
        // The generated directory lists every partition, this one included; its own entry gets
        // data length 0 unless dataLength is set, because its data is still empty here.
        if (part.name == layout.directory && data.empty()) {
            for (const auto &entry : layout.parts) {
                data += FisRecord(entry.name, entry.offset, entry.size,
                                  entry.dataLength.value_or(uint32_t(entry.data.size())));
            }
            // For the appliance layout, 6 entries plus the end record give 7 x 256 = 1792 bytes,
            // well inside 0x20000.
            data += std::string(kRecordSize, '\xFF');
        }
        // This also rejects a generated directory that is longer than its partition.
        if (data.size() > part.size) {
            throw std::invalid_argument("data of " + part.name + " longer than its partition");
        }
        // Only data.size() bytes are replaced, so the chip keeps its length and the rest of the
        // partition stays erased.
        chip.replace(part.offset, data.size(), data);
    }
    return chip;
}

void WriteChipImage(const std::string &path, const FlashLayout &layout) {
    const std::string chip = BuildChipImage(layout);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(chip.data(), std::streamsize(chip.size()));
    out.close();
    // The state is checked after close, so a failure to open, write or flush throws.
    if (!out) {
        throw std::runtime_error("cannot write chip image " + path);
    }
}

std::string PatternBytes(size_t length, uint32_t seed) {
    std::string out(length, '\0');
    // Each output byte is the low 8 bits of a xorshift state (shifts 13, 17, 5) that starts from
    // the scrambled seed.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    return out;
}

FlashLayout ApplianceFlashLayout() {
    FlashLayout layout;
    layout.chipSize = 0x800000;
    layout.eraseSize = 0x10000;
    const struct {
        const char *name;
        uint32_t offset;
        uint32_t size;
    } parts[] = {
        {"RedBoot", 0x000000, 0x040000},        {"zImage", 0x040000, 0x200000},
        {"rd.gz", 0x240000, 0x580000},          {"vendor", 0x7C0000, 0x010000},
        {"RedBoot Config", 0x7D0000, 0x010000}, {"FIS Directory", 0x7E0000, 0x020000},
    };
    // Seeds 1 to 5 go, in order, to the five partitions that carry data; the directory gets none,
    // so BuildChipImage generates it.
    uint32_t seed = 1;
    for (const auto &p : parts) {
        FlashPart part;
        part.name = p.name;
        part.offset = p.offset;
        part.size = p.size;
        if (part.name != layout.directory) {
            // zImage, for example, gets 0x100000 pattern bytes; with dataLength unset, its
            // directory entry records that length.
            part.data = PatternBytes(p.size / 2, seed++);
        }
        layout.parts.push_back(part);
    }
    return layout;
}

}  // namespace testsupport
