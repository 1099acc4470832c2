// Listing of mount points that pass a prefix and read-write filter.
#include <mntent.h>
#include <string.h>
#include <syslog.h>

#include <memory>

#include "vexa.h"

namespace {

constexpr char kSource[] = "fs_path_enum";
constexpr int kLineBufferSize = 4096;

// Lets the unique_ptr below close the mount table with endmntent on every return path.
struct MountTableCloser {
    void operator()(FILE *fp) const { (void)endmntent(fp); }
};

// True when the mount passes the filter's prefix and option tests.
bool Passes(const VEXAFSPathEnumFilter *filter, const struct mntent &entry) {
    if (filter == nullptr) {
        return true;
    }
    // A plain prefix test: "/volume" also passes "/volume1" and "/volumeUSB1", and an empty prefix
    // passes every mount.
    if (filter->szPrefix != nullptr &&
        strncmp(entry.mnt_dir, filter->szPrefix, strlen(filter->szPrefix)) != 0) {
        return false;
    }
    if (filter->flags == 0) {
        return true;
    }
    // Only the first two characters of the options are compared; with both bits set, either "rw"
    // or "ro" passes.
    const bool rw = (filter->flags & VEXA_FS_PATH_RW) != 0 && strncmp(entry.mnt_opts, "rw", 2) == 0;
    const bool ro = (filter->flags & VEXA_FS_PATH_RO) != 0 && strncmp(entry.mnt_opts, "ro", 2) == 0;
    return rw || ro;
}

}  // namespace

int VEXAFSPathEnum(const VEXAFSPathEnumFilter *filter, VLIBCStrList **list) {
    // The list must already exist; this function only appends to it.
    if (list == nullptr || *list == nullptr) {
        syslog(LOG_DEBUG, "%s:%d bad parameter", kSource, __LINE__);
        return -1;
    }
    std::unique_ptr<FILE, MountTableCloser> table(setmntent("/proc/mounts", "r"));
    if (!table) {
        syslog(LOG_DEBUG, "%s:%d Failed to open /proc/mounts, errno=%m", kSource, __LINE__);
        return -1;
    }
    struct mntent entry;
    char line[kLineBufferSize];
    // Each entry's strings live in line, so mnt_dir is copied into the list before the next read
    // overwrites it.
    while (getmntent_r(table.get(), &entry, line, sizeof(line)) != nullptr) {
        // aufs mounts are dropped before the filter is consulted.
        if (strcmp(entry.mnt_type, "aufs") == 0 || !Passes(filter, entry)) {
            continue;
        }
        (void)VLIBCListInsert(list, entry.mnt_dir);
    }
    return 0;
}
