// Test driver for the single-device flash layout. It serves the device kernel's layout requests
// through the request seam: the partition table lives in "/tmp/kernel-layout" (one "size
// datalength" line per partition), a new layout moves the flash emulator's partition windows,
// and every request is logged to "/tmp/kernel.log". Steps run in order, one output line each.
// Usage: single-mtd <updateDir> <group 0|1> <step>...
// Steps: table | backup | init | patch | save | load | rollback <repartitioned> | format <u0..u7>
// The environment variable KERNEL_FAIL names a request that fails with EIO: format, partition
// or table.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "updater.h"

namespace {

// Every Kernel call reads this file, and a successful partition request rewrites it, so the layout
// carries over between requests and between separate runs of the driver.
constexpr char kLayoutFile[] = "/tmp/kernel-layout";
constexpr char kLogFile[] = "/tmp/kernel.log";
// "save" writes the eight records here as raw bytes and "load" reads them back, so a later run can
// start from records that an earlier run's table step filled.
constexpr char kRecordsFile[] = "/tmp/records.bin";
// The layout's 8 partitions and their image files, in device order.
constexpr const char *kNames[8] = {"boot",  "kernel", "ramdisk", "apps",
                                   "data1", "data2",  "logs",    "spare"};
// Index i pairs kNames[i], kFiles[i] and /dev/mtd<i>; main copies both names into the first eight
// patch-table entries.
constexpr const char *kFiles[8] = {"boot.bin",  "kernel.bin", "ramdisk.bin", "apps.bin",
                                   "data1.bin", "data2.bin",  "logs.bin",    "spare.bin"};

// Opens the log in append mode on each call, so lines from separate runs add up; if the open
// fails, the line is dropped.
void KernelLog(const std::string &line) {
    FILE *log = fopen(kLogFile, "a");
    if (log != nullptr) {
        fprintf(log, "%s\n", line.c_str());
        fclose(log);
    }
}

// Needs all eight "size datalength" pairs; a missing file or any unparsable pair gives false,
// possibly with the table partly filled.
bool ReadLayout(uint32_t table[8][2]) {
    FILE *in = fopen(kLayoutFile, "r");
    if (in == nullptr) return false;
    bool ok = true;
    for (int i = 0; i < 8 && ok; ++i) {
        ok = fscanf(in, "%u %u", &table[i][0], &table[i][1]) == 2;
    }
    fclose(in);
    return ok;
}

// Truncates and rewrites all eight lines; if the open fails, nothing is written and the caller is
// not told.
void WriteLayout(const uint32_t table[8][2]) {
    FILE *out = fopen(kLayoutFile, "w");
    if (out == nullptr) return;
    for (int i = 0; i < 8; ++i) fprintf(out, "%u %u\n", table[i][0], table[i][1]);
    fclose(out);
}

// True only when KERNEL_FAIL matches the request name exactly; unset or any other value fails
// nothing.
bool Failing(const char *request) {
    const char *fail = getenv("KERNEL_FAIL");
    return fail != nullptr && strcmp(fail, request) == 0;
}

// The device kernel as this appliance's flash emulator plays it.
int Kernel(int, unsigned long request, unsigned long arg) {
    uint32_t table[8][2];
    // Without a readable layout, every request fails with EIO before it is logged, even one this
    // function does not handle.
    if (!ReadLayout(table)) {
        errno = EIO;
        return -1;
    }
    // The request is logged before the failure check, so a failed request still shows in the log;
    // on success all 8x2 uint32 values (64 bytes) are copied to the buffer at arg.
    if (request == 0x80044d1a) {
        KernelLog("table");
        if (Failing("table")) {
            errno = EIO;
            return -1;
        }
        memcpy(reinterpret_cast<void *>(arg), table, sizeof(table));
        return 0;
    }
    if (request == 0x40044d18) {
        KernelLog("format " + std::to_string(arg));
        // arg is the unit count itself; KERNEL_FAIL=format gives EIO, and otherwise any count
        // other than UPDT_MSYS_FLASH_UNITS gives EINVAL.
        if (Failing("format") || arg != UPDT_MSYS_FLASH_UNITS) {
            errno = Failing("format") ? EIO : EINVAL;
            return -1;
        }
        return 0;
    }
    if (request == 0x40044d19) {
        // Here arg points at eight unit counts, which are logged as "partition u0 ... u7" before
        // any check.
        const auto *units = reinterpret_cast<const uint32_t *>(arg);
        std::string line = "partition";
        uint32_t total = 0;
        for (int i = 0; i < 8; ++i) {
            line += " " + std::to_string(units[i]);
            total += units[i];
        }
        KernelLog(line);
        // A total below UPDT_MSYS_FLASH_UNITS is accepted and leaves the end of the flash outside
        // every partition.
        if (Failing("partition") || total > UPDT_MSYS_FLASH_UNITS) {
            errno = Failing("partition") ? EIO : EINVAL;
            return -1;
        }
        // Windows are placed back to back from 0; units {2,3,...} put mtd0 at 0 with 2 blocks and
        // mtd1 at 2 blocks with 3. If a resize fails partway, the earlier windows stay moved and
        // the layout file keeps its old contents.
        uint32_t offset = 0;
        for (int i = 0; i < 8; ++i) {
            const uint32_t size = units[i] * UPDT_MSYS_ERASE_BLOCK;
            const std::string dev = "/dev/mtd" + std::to_string(i);
            if (VEXAMTDModifyPartitionSize(dev.c_str(), offset, size) != 0) {
                errno = EIO;
                return -1;
            }
            table[i][0] = size;
            // The data length is clamped so a shrunk partition never reports more data than it can
            // hold.
            if (table[i][1] > size) table[i][1] = size;
            offset += size;
        }
        WriteLayout(table);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

// Always prints all eight records; slots that no step has filled show the zeros they started with.
void PrintRecords(const fis_image_desc *records) {
    for (int i = 0; i < 8; ++i) {
        printf("  %s base=%u size=%u datalen=%u\n", records[i].name, records[i].flash_base,
               records[i].size, records[i].data_length);
    }
}

void PrintTable() {
    for (int i = 0; i < gPatchPartCount; ++i) {
        const PatchPartInfo &e = grgPatchPartInfo[i];
        printf("  %s start=%u size=%u datalen=%d balance=%d fneedupdate=%d\n", e.part, e.start,
               e.size, e.datalen, e.balance, e.fneedupdate);
    }
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 4) {
        fprintf(stderr, "usage: single-mtd <updateDir> <group 0|1> <step>...\n");
        return 2;
    }
    snprintf(gszUpdateDir, sizeof(gszUpdateDir), "%s", argv[1]);
    gGroupUpdate = atoi(argv[2]);
    for (int i = 0; i < 8; ++i) {
        // The eight patch entries follow device order, so entry i describes /dev/mtd<i>.
        grgPatchPartInfo[i] = {kNames[i], kFiles[i], 0, 0, 0, 0, 0, 0, 1};
    }
    gPatchPartCount = 8;
    // The hook is installed before any step, so every layout request from the steps reaches
    // Kernel.
    VEXAKernelMTDLayoutSetHook(Kernel);
    fis_image_desc records[8] = {};
    // Only the patch step sets this flag, and only to print it; rollback takes its flag from the
    // command line.
    int repartitioned = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "table") {
            printf("table %d\n", UPDTMSysGetPartitionInfo(records));
            PrintRecords(records);
        } else if (step == "backup") {
            // The dump file names come from records, so a table or load step must run first; the
            // loop stops at the first command that fails.
            int result =
                UPDTExecute(("/bin/mkdir -p " + std::string(gszUpdateDir) + "/b@ckup").c_str());
            for (int j = 0; j < 8 && result == 0; ++j) {
                result =
                    UPDTExecute(("/bin/dd if=/dev/mtd" + std::to_string(j) + " of=" + gszUpdateDir +
                                 "/b@ckup/mtd_" + records[j].name + " bs=16384 2>/dev/null")
                                    .c_str());
            }
            printf("backup %d\n", result);
        } else if (step == "init") {
            printf("init %d\n", UPDTMSysInitPatchInfo(records, 8));
            PrintTable();
        } else if (step == "patch") {
            const int result = UPDTMSysDoPatch(records, 8, &repartitioned);
            printf("patch %d repartitioned=%d\n", result, repartitioned);
        } else if (step == "save" || step == "load") {
            FILE *f = fopen(kRecordsFile, step == "save" ? "w" : "r");
            // Succeeds only when the whole 8-record array moves in a single item.
            const bool ok =
                f != nullptr && (step == "save" ? fwrite(records, sizeof(records), 1, f)
                                                : fread(records, sizeof(records), 1, f)) == 1;
            if (f != nullptr) fclose(f);
            printf("%s %d\n", step.c_str(), ok ? 0 : -1);
        } else if (step == "rollback" && i + 1 < argc) {
            printf("rollback %d\n", UPDTMSysRollBack(records, 8, atoi(argv[++i])));
        } else if (step == "format" && i + 8 < argc) {
            uint32_t units[8];
            // Base 0 accepts decimal or 0x-prefixed hexadecimal.
            for (int j = 0; j < 8; ++j) units[j] = uint32_t(strtoul(argv[++i], nullptr, 0));
            printf("format %d\n", UPDTMSysFormat(units, 8));
        } else {
            fprintf(stderr, "bad step %s\n", step.c_str());
            return 2;
        }
        // Flushing after each step keeps the output lines in step order relative to the output of
        // any commands the following steps run.
        fflush(stdout);
    }
    return 0;
}
