// Disks, volumes and the partition lister of the simulated appliance.
#include "appliance_disks.h"

#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace {

// Strips only trailing newlines and spaces, which is enough for command output and for the sysfs
// "major:minor" text; leading blanks and tabs stay.
std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Output of a host command; throws when it fails.
std::string HostOutput(const std::string &command) {
    // The whole of standard output is read before pclose, so the status checked below belongs to
    // the finished command.
    FILE *fp = popen(command.c_str(), "r");
    if (fp == nullptr) {
        throw std::runtime_error("cannot run: " + command);
    }
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
        out.append(buf, n);
    }
    const int status = pclose(fp);
    // A command ended by a signal counts as failed just like a nonzero exit, and any output read
    // so far is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return out;
}

// Same success rule as HostOutput, but for commands whose output is not needed, run through Shell
// and judged by its wait status.
void HostMust(const std::string &command) {
    const int status = Shell(command);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

}  // namespace

// Commands run here name the appliance's root as $ROOT, so host paths and root-relative paths can
// be mixed in one command line.
void ApplianceDisks::must(const std::string &command) {
    const int status = appliance_.inNamespace(command);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("failed in the appliance's namespace: " + command);
    }
}

// losetup -f --show takes the first free loop device and prints its path; "-P " is added only for
// images with a partition table, and the device is registered with the appliance before anyone can
// use it.
std::string ApplianceDisks::attach(const std::string &image, bool partitions) {
    const std::string loop =
        Trim(HostOutput("losetup -f --show " + std::string(partitions ? "-P " : "") + image));
    appliance_.trackLoopDevice(loop);
    return loop;
}

// The sysfs "dev" file of a new loop device or partition can appear late, so it is polled up to
// 200 times 10 ms apart (about 2 s) before giving up.
void ApplianceDisks::makeNode(const std::string &devPath, const std::string &sysfsDev) {
    std::string majMin;
    for (int i = 0; i < 200 && majMin.empty(); ++i) {
        majMin = Trim(ReadFile(sysfsDev));
        if (majMin.empty()) {
            usleep(10000);
        }
    }
    // Text such as "7:3" splits at the colon into major 7 and minor 3, giving "mknod ... b 7 3";
    // an old node at devPath is removed first so repeated calls do not fail.
    const size_t colon = majMin.find(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("no device numbers in " + sysfsDev);
    }
    must("rm -f \"$ROOT" + devPath + "\" && mknod \"$ROOT" + devPath + "\" b " +
         majMin.substr(0, colon) + " " + majMin.substr(colon + 1));
}

std::string ApplianceDisks::addDisk(const std::string &devPath, uint64_t sectors,
                                    const std::vector<PartitionSpec> &partitions) {
    // imageCount_ is shared by every method that makes files under images_, so each image, tree
    // and volume gets a distinct name.
    const std::string image = images_.file("disk" + std::to_string(imageCount_++) + ".img");
    // Sectors are 512 bytes: 4096 sectors become a sparse 2097152-byte image.
    HostMust("truncate -s " + std::to_string(sectors * 512) + " " + image);
    // Each partition becomes one sfdisk line, e.g. "4: start=102048, size=4096, type=83".
    std::string script = "label: dos\n";
    for (const auto &part : partitions) {
        script += std::to_string(part.number) + ": start=" + std::to_string(part.start) +
                  ", size=" + std::to_string(part.sectors) + ", type=" + part.type + "\n";
    }
    WriteFile(image + ".layout", script);
    HostMust("/usr/sbin/sfdisk -q " + image + " < " + image + ".layout >/dev/null");
    const std::string loop = attach(image, true);
    // For loop "/dev/loop3" the name is "loop3", and partition 4 is looked up at
    // "/sys/block/loop3/loop3p4/dev".
    const std::string name = std::filesystem::path(loop).filename();
    makeNode(devPath, "/sys/block/" + name + "/dev");
    for (const auto &part : partitions) {
        // The kernel's own scan (-P) does not always happen here; adding a partition that the
        // scan already added fails harmlessly.
        const std::string nr = std::to_string(part.number);
        (void)Shell("partx -a --nr " + nr + ":" + nr + " " + loop + " >/dev/null 2>&1");
        // Partition nodes are devPath with the number appended, e.g. "/dev/sda4".
        makeNode(devPath + std::to_string(part.number),
                 "/sys/block/" + name + "/" + name + "p" + std::to_string(part.number) + "/dev");
    }
    return loop;
}

std::string ApplianceDisks::addBlockDevice(const std::string &devPath, uint64_t bytes) {
    const std::string image = images_.file("dev" + std::to_string(imageCount_++) + ".img");
    HostMust("truncate -s " + std::to_string(bytes) + " " + image);
    const std::string loop = attach(image, false);
    makeNode(devPath, "/sys/block/" + std::string(std::filesystem::path(loop).filename()) + "/dev");
    return loop;
}

void ApplianceDisks::makeExt4(const std::string &devPath,
                              const std::map<std::string, std::string> &files) {
    // The files are staged in a fresh host directory, and mkfs -d copies that tree into the new
    // file system; the device is addressed through $ROOT in the appliance's namespace.
    const std::string tree = images_.file("tree" + std::to_string(imageCount_++));
    std::filesystem::create_directories(tree);
    for (const auto &[path, content] : files) {
        const std::filesystem::path target = tree + "/" + path;
        std::filesystem::create_directories(target.parent_path());
        WriteFile(target, content);
    }
    must("mkfs.ext4 -q -F -O ^has_journal -E lazy_itable_init=1 -d " + tree + " \"$ROOT" + devPath +
         "\" >/dev/null 2>&1");
}

void ApplianceDisks::makeExt2(const std::string &devPath,
                              const std::map<std::string, std::pair<std::string, mode_t>> &files) {
    // Same staging as makeExt4, but each file's mode is passed to WriteFile so the copied files
    // keep it.
    const std::string tree = images_.file("tree" + std::to_string(imageCount_++));
    std::filesystem::create_directories(tree);
    for (const auto &[path, file] : files) {
        const std::filesystem::path target = tree + "/" + path;
        std::filesystem::create_directories(target.parent_path());
        WriteFile(target, file.first, file.second);
    }
    must("mkfs.ext2 -q -F -d " + tree + " \"$ROOT" + devPath + "\" >/dev/null 2>&1");
}

void ApplianceDisks::addTmpfsVolume(const std::string &mountPoint, uint64_t sizeKb, bool readOnly,
                                    const std::string &source) {
    // With readOnly and 1024 KB the options read "-o ro,size=1024k"; source fills the mount's
    // device field.
    must("mkdir -p \"$ROOT" + mountPoint + "\" && mount -t tmpfs -o " + (readOnly ? "ro," : "") +
         "size=" + std::to_string(sizeKb) + "k " + source + " \"$ROOT" + mountPoint + "\"");
}

void ApplianceDisks::addExactFreeVolume(const std::string &mountPoint, uint64_t freeKb) {
    // Room for the wanted free space plus the file system's own blocks.
    const uint64_t sizeKb = freeKb + freeKb / 8 + 2048;
    const std::string image = images_.file("vol" + std::to_string(imageCount_++) + ".img");
    HostMust("truncate -s " + std::to_string(sizeKb) + "K " + image);
    // One-KB blocks and no reserved blocks (-m 0) keep statfs's available count in whole kilobytes
    // and equal to the free blocks.
    HostMust("mkfs.ext2 -q -F -b 1024 -m 0 " + image + " >/dev/null 2>&1");
    const std::string loop = attach(image, false);
    must("mkdir -p \"$ROOT" + mountPoint + "\" && mount " + loop + " \"$ROOT" + mountPoint + "\"");
    const uint64_t avail = availKb(mountPoint);
    if (avail < freeKb) {
        throw std::runtime_error("volume too small for the free space asked");
    }
    // Blocks of 1 KB: a large file takes the bulk (its indirect blocks cost a little more than its
    // size), then files of up to 12 KB, which take exactly their size in blocks, close the gap.
    for (int n = 0; availKb(mountPoint) > freeKb; ++n) {
        const uint64_t surplus = availKb(mountPoint) - freeKb;
        // A surplus of 500 KB gives a 468 KB file, 40 gives 12, 5 gives 5; each pass writes a new
        // file fill<n>.
        const uint64_t kb = surplus > 64 ? surplus - 32 : (surplus < 12 ? surplus : 12);
        must("head -c " + std::to_string(kb * 1024) + " /dev/zero > \"$ROOT" + mountPoint +
             "/fill" + std::to_string(n) + "\"");
    }
    // The loop stops once availability is at or below freeKb, so an overshoot below the target is
    // caught here.
    if (availKb(mountPoint) != freeKb) {
        throw std::runtime_error("could not set the free space of " + mountPoint);
    }
}

void ApplianceDisks::mount(const std::string &devPath, const std::string &mountPoint,
                           const std::string &options) {
    const std::string opts = options.empty() ? "" : "-o " + options + " ";
    // The appliance's own /bin/mount runs chrooted, so devPath and mountPoint are paths inside its
    // root; options "ro" become "-o ro ".
    must("mkdir -p \"$ROOT" + mountPoint + "\" && chroot \"$ROOT\" /bin/mount " + opts + devPath +
         " " + mountPoint);
}

void ApplianceDisks::umount(const std::string &mountPoint) {
    must("umount \"$ROOT" + mountPoint + "\"");
}

void ApplianceDisks::installSfdisk() {
    must("mount --bind " + BinDir() + "/sfdisk \"$ROOT/sbin/sfdisk\"");
}

bool ApplianceDisks::isMounted(const std::string &mountPoint) {
    // Only a raw status of 0 counts as mounted; any other exit or a signal means not mounted.
    return appliance_.inNamespace("chroot \"$ROOT\" /bin/mountpoint -q " + mountPoint) == 0;
}

uint64_t ApplianceDisks::availKb(const std::string &mountPoint) {
    struct statfs st;
    // statfs goes through the host's path to the mount point; e.g. 8000 available blocks of 1024
    // bytes give 8000 KB, computed in 64 bits.
    if (statfs(appliance_.host(mountPoint).c_str(), &st) != 0) {
        throw std::runtime_error("statfs failed on " + mountPoint);
    }
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize) / 1024;
}

void RenewAppliance(std::unique_ptr<Appliance> &appliance, std::unique_ptr<ApplianceDisks> &disks,
                    Appliance::Options options) {
    // The disks object holds a reference to the appliance, so it is destroyed before the appliance
    // it refers to.
    disks.reset();
    appliance.reset();
    appliance = std::make_unique<Appliance>(options);
    disks = std::make_unique<ApplianceDisks>(*appliance);
}

}  // namespace testsupport
