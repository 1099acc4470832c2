// The eMMC model's boot partition in the simulated appliance.
#include "boot_partition.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "test_support.h"

namespace testsupport {

// Prints e.g. "{12 bytes, mode 0644}"; std::dec puts the stream back to decimal after the octal
// mode.
void PrintTo(const BootFile &file, std::ostream *os) {
    *os << "{" << file.content.size() << " bytes, mode 0" << std::oct << file.mode << std::dec
        << "}";
}

// The content is written under its own name into a scratch directory, because MakeChecksumEntry
// works from a directory and a name.
ChecksumEntry BootListEntry(const std::string &name, const std::string &content) {
    TempDir scratch;
    WriteFile(scratch.file(name), content);
    return MakeChecksumEntry(scratch.path(), name);
}

std::string BootListText(const BootFiles &files) {
    std::string text;
    // The map yields names in sorted order, so the lines come out in name order.
    for (const auto &[name, file] : files) {
        text += BootListEntry(name, file.content).Line();
    }
    return text;
}

void AddBootPartition(ApplianceDisks &disks, const BootFiles &files, uint64_t bootSectors) {
    // 50000 KB of system partition, the room a full update of the tests asks for.
    constexpr uint64_t kSystemSectors = 100000;
    // Partition 1 starts at sector 2048, partition 4 follows directly, and 2048 sectors stay spare
    // at the end; with the default 4096 the disk has 108192 sectors and partition 4 starts at
    // 102048.
    disks.addDisk("/dev/sda", 2048 + kSystemSectors + bootSectors + 2048,
                  {{1, 2048, kSystemSectors, "83"}, {4, 2048 + kSystemSectors, bootSectors, "83"}});
    std::map<std::string, std::pair<std::string, mode_t>> tree;
    for (const auto &[name, file] : files) {
        tree[name] = {file.content, file.mode};
    }
    disks.makeExt2("/dev/sda4", tree);
}

BootFiles ReadBootPartition(Appliance &appliance, ApplianceDisks &disks) {
    constexpr char kLook[] = "/mnt/bootlook";
    disks.mount("/dev/sda4", kLook, "ro");
    BootFiles files;
    const std::string root = appliance.host(kLook);
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        // The root is reached through /proc, where paths cannot be made canonical: cut it off.
        const std::string name = it->path().string().substr(root.size() + 1);
        // The file system's own lost+found is skipped and not descended into.
        if (name == "lost+found") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        // lstat keeps symlinks and directories out; only regular files are kept, with the mode cut
        // to permission and special bits.
        if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files[name] = {ReadFile(it->path()), static_cast<mode_t>(st.st_mode & 07777)};
        }
    }
    disks.umount(kLook);
    return files;
}

}  // namespace testsupport
