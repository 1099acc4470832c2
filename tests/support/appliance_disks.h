// Disks, volumes and the partition lister of the simulated appliance, on loop devices and tmpfs.
#ifndef APPLIANCE_DISKS_H
#define APPLIANCE_DISKS_H

#include <stdint.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "appliance.h"
#include "test_support.h"

namespace testsupport {

// One partition of a disk image, in 512-byte sectors; type is the partition id in hexadecimal.
struct PartitionSpec {
    int number;
    uint64_t start;
    uint64_t sectors;
    std::string type = "83";
};

// Adds block devices and mounted volumes to an appliance. Every loop device is handed to the
// appliance, which detaches it at teardown; every mount lives in the appliance's namespace and
// goes with it. Set-up failures throw std::runtime_error.
class ApplianceDisks {
  public:
    explicit ApplianceDisks(Appliance &appliance) : appliance_(appliance) {}

    // A sparse disk of `sectors` sectors with a DOS partition table made by the real sfdisk,
    // reachable at devPath (e.g. "/dev/sda") and each partition at devPath plus its number.
    // Returns the loop device.
    std::string addDisk(const std::string &devPath, uint64_t sectors,
                        const std::vector<PartitionSpec> &partitions);
    // A sparse block device of `bytes` bytes without partition table at devPath (e.g. "/dev/md0").
    std::string addBlockDevice(const std::string &devPath, uint64_t bytes);
    // Makes an ext4 file system on the appliance's block device devPath holding files (path in
    // the file system -> content), e.g. {"/etc.defaults/VERSION", ...}.
    void makeExt4(const std::string &devPath, const std::map<std::string, std::string> &files);
    // Makes an ext2 file system on the appliance's block device devPath holding files (path in the
    // file system -> content and mode).
    void makeExt2(const std::string &devPath,
                  const std::map<std::string, std::pair<std::string, mode_t>> &files);
    // Mounts a tmpfs of sizeKb kilobytes (a multiple of 4) at mountPoint, read-only when asked;
    // source names the mount table's device field.
    void addTmpfsVolume(const std::string &mountPoint, uint64_t sizeKb, bool readOnly = false,
                        const std::string &source = "tmpfs");
    // Mounts an ext2 file system with 1 KB blocks on a loop device at mountPoint and fills it
    // until exactly freeKb kilobytes are available. Throws when the file system cannot hold that.
    void addExactFreeVolume(const std::string &mountPoint, uint64_t freeKb);
    // Mounts the appliance's block device devPath at mountPoint, as the appliance's mount would.
    void mount(const std::string &devPath, const std::string &mountPoint,
               const std::string &options = "");
    // Unmounts mountPoint inside the appliance.
    void umount(const std::string &mountPoint);
    // Places the partition lister of the build over "/sbin/sfdisk" inside the appliance only.
    void installSfdisk();
    // True while something is mounted at mountPoint inside the appliance.
    bool isMounted(const std::string &mountPoint);
    // Kilobytes available at mountPoint inside the appliance, as statfs reports them.
    uint64_t availKb(const std::string &mountPoint);

  private:
    std::string attach(const std::string &image, bool partitions);
    void makeNode(const std::string &devPath, const std::string &sysfsDev);
    void must(const std::string &command);

    Appliance &appliance_;
    TempDir images_;
    int imageCount_ = 0;
};

// Replaces appliance and disks by new ones made with options. The old ones end first: a keeper
// started while the old appliance lives would hold its control pipe open, and the old one's
// teardown would wait forever.
void RenewAppliance(std::unique_ptr<Appliance> &appliance, std::unique_ptr<ApplianceDisks> &disks,
                    Appliance::Options options = {});

}  // namespace testsupport

#endif  // APPLIANCE_DISKS_H
