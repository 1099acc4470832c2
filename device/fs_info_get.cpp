// Records of mounted file systems, built from the kernel's mount table and statfs.
#include <mntent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <syslog.h>

#include <memory>
#include <utility>

#include "vexa.h"

namespace {

constexpr char kSource[] = "fs_info_get";
constexpr char kMountTable[] = "/proc/mounts";
constexpr int kLineBufferSize = 4096;

struct MountTableCloser {
    void operator()(FILE *fp) const { (void)endmntent(fp); }
};
using MountTable = std::unique_ptr<FILE, MountTableCloser>;

struct FSInfoDeleter {
    void operator()(FS_INFO *info) const { VEXAFSInfoFree(info); }
};
using FSInfoPtr = std::unique_ptr<FS_INFO, FSInfoDeleter>;

// The pointer array under construction: releases itself and every record in it unless handed
// over to the caller.
class RecordArray {
  public:
    RecordArray(FS_INFO **slots, int count) : slots_(slots), count_(count) {}
    ~RecordArray() {
        if (slots_ == nullptr) {
            return;
        }
        for (int i = 0; i < count_; ++i) {
            VEXAFSInfoFree(slots_[i]);
        }
        free(slots_);
    }
    RecordArray(const RecordArray &) = delete;
    RecordArray &operator=(const RecordArray &) = delete;

    FS_INFO *&operator[](int index) { return slots_[index]; }
    FS_INFO **release() { return std::exchange(slots_, nullptr); }

  private:
    FS_INFO **slots_;
    int count_;
};

struct MagicCode {
    uint32_t magic;
    int32_t code;
};

constexpr MagicCode kMagicCodes[] = {
    {0x4D44, VEXA_FS_TYPE_FAT},       {0xEF53, VEXA_FS_TYPE_EXT3},
    {0x01021994, VEXA_FS_TYPE_EXT3},  {0x9123683E, VEXA_FS_TYPE_BTRFS},
    {0x2FC12FC1, VEXA_FS_TYPE_ZFS},   {0x5346544E, VEXA_FS_TYPE_NTFS},
    {0x65735546, VEXA_FS_TYPE_NTFS},  {0xFF534D42, VEXA_FS_TYPE_CIFS},
    {0x482B, VEXA_FS_TYPE_HFSPLUS},   {0x9660, VEXA_FS_TYPE_ISO9660},
    {0x15013346, VEXA_FS_TYPE_UDF},   {0x24051905, VEXA_FS_TYPE_UBIFS},
    {0x61756673, VEXA_FS_TYPE_AUFS},  {0x6969, VEXA_FS_TYPE_NFS},
    {0x2011BAB0, VEXA_FS_TYPE_EXFAT},
};

// The type code of a statfs magic, or -1 when the magic has none.
int32_t CodeOfMagic(uint32_t magic) {
    for (const auto &entry : kMagicCodes) {
        if (entry.magic == magic) {
            return entry.code;
        }
    }
    return -1;
}

// Index of the list item equal to mountPoint, searched from *running onward with wrap-around;
// a match moves *running onto it. -1 when no item matches.
int FindItem(const VLIBCStrList *list, const char *mountPoint, int *running) {
    for (int tries = 0; tries < list->count; ++tries) {
        const int index = (*running + tries) % list->count;
        const char *item = VLIBCListGet(list, index);
        if (item != nullptr && strcmp(item, mountPoint) == 0) {
            *running = index;
            return index;
        }
    }
    return -1;
}

}  // namespace

int FSInfoGetAll(const VLIBCStrList *list, FS_INFO ***rgpFSInfo) {
    if (list == nullptr || rgpFSInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d null input found in FSInfoGetAll()", kSource, __LINE__);
        if (rgpFSInfo != nullptr) {
            *rgpFSInfo = nullptr;
        }
        return -1;
    }
    *rgpFSInfo = nullptr;
    MountTable table(setmntent(kMountTable, "r"));
    if (!table) {
        syslog(LOG_ERR, "%s:%d Failed to open /proc/mounts, errno=%m", kSource, __LINE__);
        return -1;
    }
    // At least one slot, so that an empty list still gets an array of its own.
    const int slotCount = list->count;
    auto *block = static_cast<FS_INFO **>(calloc(slotCount > 0 ? slotCount : 1, sizeof(FS_INFO *)));
    if (block == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for FS_INFO pointer array", kSource, __LINE__);
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return -1;
    }
    RecordArray slots(block, slotCount);

    int made = 0;
    int running = 0;
    struct mntent entry;
    char line[kLineBufferSize];
    while (getmntent_r(table.get(), &entry, line, sizeof(line)) != nullptr) {
        if (strcmp(entry.mnt_type, "aufs") == 0) {
            continue;
        }
        const int k = FindItem(list, entry.mnt_dir, &running);
        if (k < 0) {
            continue;
        }
        FSInfoPtr record(static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO))));
        if (!record) {
            syslog(LOG_ERR, "%s:%d Failed to calloc for %s", kSource, __LINE__, entry.mnt_dir);
            VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
            return -1;
        }
        // The same mount point listed again (a mount stacked on another): the later entry wins.
        VEXAFSInfoFree(slots[k]);
        slots[k] = nullptr;

        snprintf(record->szMountPoint, sizeof(record->szMountPoint), "%s", VLIBCListGet(list, k));
        snprintf(record->szDevice, sizeof(record->szDevice), "%s", entry.mnt_fsname);
        const bool readOnly =
            strncmp(entry.mnt_opts, "ro", 2) == 0 || strstr(entry.mnt_opts, "corrupt") != nullptr;
        record->fsState = readOnly ? VEXA_FS_STATE_READONLY : VEXA_FS_STATE_NORMAL;
        const bool isExt4 = strcmp(entry.mnt_type, "ext4") == 0;
        const bool isGluster = strcmp(entry.mnt_type, "fuse.glusterfs") == 0;

        struct statfs st;
        // The record's text may be cut to its 256 bytes; the whole mount point is asked, since a
        // cut one could name another file system or none.
        if (statfs(entry.mnt_dir, &st) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to statfs %s", kSource, __LINE__, entry.mnt_dir);
            continue;
        }
        const auto blockSize = static_cast<uint64_t>(st.f_bsize);
        record->ullAvailBytes = static_cast<uint64_t>(st.f_bavail) * blockSize;
        record->ullTotalBytes = static_cast<uint64_t>(st.f_blocks) * blockSize;
        record->ullFreeInodes = static_cast<uint64_t>(st.f_ffree);
        record->ullTotalInodes = static_cast<uint64_t>(st.f_files);
        if (isExt4) {
            record->fsType = VEXA_FS_TYPE_EXT4;
        } else if (isGluster) {
            record->fsType = VEXA_FS_TYPE_GLUSTERFS;
        } else {
            const int32_t code = CodeOfMagic(static_cast<uint32_t>(st.f_type));
            if (code < 0) {
                continue;
            }
            record->fsType = code;
        }
        slots[k] = record.release();
        ++made;
    }
    *rgpFSInfo = slots.release();
    return made;
}

int VEXAFSInfoGet(const char *mountPoint, FS_INFO **out) {
    if (mountPoint == nullptr || out == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter", kSource, __LINE__);
        return -1;
    }
    constexpr int kListBytes = 1024;
    VLIBCStrList *list = VLIBCListAlloc(kListBytes);
    if (list != nullptr) {
        (void)VLIBCListInsert(&list, mountPoint);
    }
    FS_INFO **slots = nullptr;
    const int result = FSInfoGetAll(list, &slots);
    VLIBCListFree(list);
    if (slots == nullptr) {
        syslog(LOG_ERR, "%s:%d FSInfoGetAll(): rgpFSInfo is NULL", kSource, __LINE__);
        return -1;
    }
    *out = slots[0];
    free(slots);
    return result;
}

void VEXAFSInfoFree(FS_INFO *info) {
    free(info);
}
