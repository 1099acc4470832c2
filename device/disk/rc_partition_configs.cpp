// One partition's start, size and type id, as the partition tool lists them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "vexa.h"

namespace {

constexpr char kPartitionTool[] = "/sbin/sfdisk";

struct ChildStreamCloser {
    void operator()(FILE *fp) const { (void)VLIBCProcPclose(fp); }
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Moves past the field at p and the blanks after it. Null when the field is not followed by a
// blank (it runs to the end of the line). The newline belongs to a field.
const char *SkipField(const char *p) {
    while (*p != '\0' && !IsBlank(*p)) {
        ++p;
    }
    if (*p == '\0') {
        return nullptr;
    }
    while (IsBlank(*p)) {
        ++p;
    }
    return p;
}

}  // namespace

int64_t RCPartitionConfigs(int partNo, const char *disk, uint64_t *start, uint32_t *id) {
    if (disk == nullptr || partNo <= 0) {
        return -1;
    }
    if (strncmp(disk, "/dev/", 5) == 0) {
        disk += 5;
    }
    char szPart[64];
    snprintf(szPart, sizeof(szPart), "-N%d", partNo);
    // Formed whole: a device path cut to a fixed buffer could name another disk.
    const std::string device = std::string("/dev/") + disk;

    std::unique_ptr<FILE, ChildStreamCloser> tool(
        VLIBCProcPopen(kPartitionTool, "r", "-l", "-uS", szPart, device.c_str(), nullptr));
    if (!tool) {
        return -1;
    }
    char line[256];
    if (VLIBCProcFgets(line, sizeof(line), tool.get()) == nullptr) {
        return -1;
    }
    // device, start, end, size, id, then the type's name: each of the five must be followed by
    // a blank
    const char *startField = SkipField(line);
    const char *endField = startField != nullptr ? SkipField(startField) : nullptr;
    const char *sizeField = endField != nullptr ? SkipField(endField) : nullptr;
    const char *idField = sizeField != nullptr ? SkipField(sizeField) : nullptr;
    if (idField == nullptr || SkipField(idField) == nullptr) {
        return -1;
    }
    *start = strtoull(startField, nullptr, 10);
    *id = static_cast<uint32_t>(strtoul(idField, nullptr, 16));
    return strtoll(sizeField, nullptr, 10);
}
