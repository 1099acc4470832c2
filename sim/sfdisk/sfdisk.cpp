// Partition lister for the simulated appliance: "-l -uS -N<n> <disk>" prints that partition's row.
//
// Each row is: device, start sector, end sector, number of sectors, type id (hexadecimal) and the
// type's name, separated by blanks, with sectors of 512 bytes. The rows come from the disk's own
// partition table; a partition that does not exist gives no row, a message on standard error and
// exit status 1. Without -N every used partition gets a row, in partition-number order.
#include <libfdisk/libfdisk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

namespace {

struct ContextUnref {
    void operator()(fdisk_context *cxt) const { fdisk_unref_context(cxt); }
};
struct PartitionUnref {
    void operator()(fdisk_partition *pa) const { fdisk_unref_partition(pa); }
};
struct FreeChars {
    void operator()(char *p) const { free(p); }
};

int Usage() {
    fprintf(stderr, "usage: sfdisk -l [-uS] [-N<partition>] <disk>\n");
    return 1;
}

// Prints the row of partition number partno (1 for the first); false when it is not in use.
bool PrintRow(fdisk_context *cxt, const char *disk, size_t partno) {
    fdisk_partition *raw = nullptr;
    if (fdisk_get_partition(cxt, partno - 1, &raw) != 0) {
        return false;
    }
    std::unique_ptr<fdisk_partition, PartitionUnref> pa(raw);
    if (!fdisk_partition_is_used(pa.get()) || !fdisk_partition_has_start(pa.get()) ||
        !fdisk_partition_has_size(pa.get())) {
        return false;
    }
    // Rows always count 512-byte sectors, whatever the disk's own sector size.
    const unsigned long long factor = fdisk_get_sector_size(cxt) / 512;
    const unsigned long long start = fdisk_partition_get_start(pa.get()) * factor;
    const unsigned long long size = fdisk_partition_get_size(pa.get()) * factor;
    std::unique_ptr<char, FreeChars> name(fdisk_partname(disk, partno));
    const fdisk_parttype *type = fdisk_partition_get_type(pa.get());
    std::string id = "0";
    std::string typeName = "unknown";
    if (type != nullptr) {
        const char *text = fdisk_parttype_get_string(type);
        if (text != nullptr) {
            id = text;  // labels whose types are not numbers (GUIDs)
        } else {
            char hex[16];
            snprintf(hex, sizeof(hex), "%x", fdisk_parttype_get_code(type));
            id = hex;
        }
        if (const char *typeText = fdisk_parttype_get_name(type)) {
            typeName = typeText;
        }
    }
    printf("%s %llu %llu %llu %s %s\n", name ? name.get() : disk, start, start + size - 1, size,
           id.c_str(), typeName.c_str());
    return true;
}

}  // namespace

int main(int argc, char *argv[]) {
    bool list = false;
    long partno = 0;  // 0: every partition
    const char *disk = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "-l") == 0) {
            list = true;
        } else if (strcmp(arg, "-uS") == 0) {
            // sectors are the only unit
        } else if (strncmp(arg, "-N", 2) == 0) {
            char *end = nullptr;
            partno = strtol(arg + 2, &end, 10);
            if (end == arg + 2 || *end != '\0' || partno < 1) {
                fprintf(stderr, "sfdisk: invalid partition number: %s\n", arg + 2);
                return 1;
            }
        } else if (arg[0] == '-' || disk != nullptr) {
            return Usage();
        } else {
            disk = arg;
        }
    }
    if (!list || disk == nullptr) {
        return Usage();
    }

    std::unique_ptr<fdisk_context, ContextUnref> cxt(fdisk_new_context());
    if (!cxt || fdisk_assign_device(cxt.get(), disk, 1) != 0) {
        fprintf(stderr, "sfdisk: cannot open %s\n", disk);
        return 1;
    }
    if (!fdisk_has_label(cxt.get())) {
        fprintf(stderr, "sfdisk: %s: no partition table\n", disk);
        return 1;
    }
    if (partno > 0) {
        if (!PrintRow(cxt.get(), disk, static_cast<size_t>(partno))) {
            fprintf(stderr, "sfdisk: %s: partition %ld does not exist\n", disk, partno);
            return 1;
        }
        return 0;
    }
    const size_t slots = fdisk_get_npartitions(cxt.get());
    for (size_t n = 1; n <= slots; ++n) {
        (void)PrintRow(cxt.get(), disk, n);
    }
    return 0;
}
