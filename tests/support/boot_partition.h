// The eMMC model's boot partition in the simulated appliance: its files, its list, its content.
#ifndef BOOT_PARTITION_H
#define BOOT_PARTITION_H

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <ostream>
#include <string>

#include "appliance.h"
#include "appliance_disks.h"
#include "update_dir.h"

namespace testsupport {

// One file of a boot partition.
struct BootFile {
    std::string content;
    mode_t mode = 0644;  // permission bits

    bool operator==(const BootFile &other) const = default;
};
// Files by name (relative to the partition's root).
using BootFiles = std::map<std::string, BootFile>;

// Names, sizes and modes, for test failure output.
void PrintTo(const BootFile &file, std::ostream *os);

// The checksum list line of a file named name with this content, made with the checksum tool
// stand-in and the sampler.
ChecksumEntry BootListEntry(const std::string &name, const std::string &content);
// The list text "checksum.vexa" for these files, one line each in name order.
std::string BootListText(const BootFiles &files);

// "/dev/sda" with a system partition 1 of 50000 KB and the boot partition 4 of bootSectors sectors,
// an ext2 file system holding exactly these files.
void AddBootPartition(ApplianceDisks &disks, const BootFiles &files, uint64_t bootSectors = 4096);
// Every regular file of the boot partition "/dev/sda4" (mounted read-only for the look at a
// scratch mount point, unmounted again), "lost+found" left out.
BootFiles ReadBootPartition(Appliance &appliance, ApplianceDisks &disks);

}  // namespace testsupport

#endif  // BOOT_PARTITION_H
