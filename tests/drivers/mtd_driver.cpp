// Test driver for the MTD patch: sets the tables up as the full update does, reads the FIS
// directory and runs the steps named on the command line in the current (update) directory.
//
// mtd-driver [--device NAME=PATH]... [--entry NAME=FILE]... STEP...
//   init | backup | patch | rollback   run that step and print "<step>=<result>"
//   table                              print the patch table, one entry a line
//   control=COMMAND                    send COMMAND to the flash emulator ("/.flash/control")
// mtd-driver write-verify SRC DST LEN  UPDTCopyFile and UPDTVerifyFile as the write does them
//
// --device adds a pair to the device table after the appliance's six; --entry adds an entry
// (partition NAME written from FILE) to the patch table after its six.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/mtd_tables.h"
#include "updater.h"

namespace {

int Usage() {
    fprintf(stderr,
            "usage: mtd-driver [--device NAME=PATH]... [--entry NAME=FILE]... "
            "init|backup|patch|rollback|table|control=CMD ...\n"
            "       mtd-driver write-verify SRC DST LEN\n");
    return 2;
}

bool Control(const std::string &command) {
    const int fd = open("/.flash/control", O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const std::string line = command + "\n";
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc == 5 && strcmp(argv[1], "write-verify") == 0) {
        const int64_t len = strtoll(argv[4], nullptr, 10);
        const int copied = UPDTCopyFile(argv[2], argv[3], len, 16384);
        const int verified = copied == 0 ? UPDTVerifyFile(argv[2], argv[3], len, 8192) : -1;
        printf("copy=%d\nverify=%d\n", copied, verified);
        return copied == 0 && verified == 0 ? 0 : 1;
    }
    testsupport::FillMtdTables();
    int arg = 1;
    int pairs = 6;
    for (; arg + 1 < argc && strcmp(argv[arg], "--device") == 0; arg += 2) {
        char *eq = strchr(argv[arg + 1], '=');
        if (eq == nullptr || pairs >= UPDT_TABLE_SLOTS) {
            return Usage();
        }
        *eq = '\0';
        grgPartDevice[pairs++] = {argv[arg + 1], eq + 1};
    }
    for (; arg + 1 < argc && strcmp(argv[arg], "--entry") == 0; arg += 2) {
        char *eq = strchr(argv[arg + 1], '=');
        if (eq == nullptr || gPatchPartCount >= UPDT_TABLE_SLOTS - 1) {
            return Usage();
        }
        *eq = '\0';
        PatchPartInfo &entry = grgPatchPartInfo[gPatchPartCount++];
        entry.part = argv[arg + 1];
        entry.file = eq + 1;
        entry.required = 1;
    }
    if (arg >= argc) {
        return Usage();
    }
    if (getcwd(gszUpdateDir, sizeof(gszUpdateDir)) == nullptr) {
        perror("getcwd");
        return 1;
    }
    int endOffset = 0;
    const int count = VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &endOffset);
    std::vector<fis_image_desc> fis(count > 0 ? size_t(endOffset) / sizeof(fis_image_desc) : 0);
    const int n =
        fis.empty() ? count
                    : VEXAMTDGetPartitionInfo(gszDevMtdPartition, fis.data(),
                                              int(fis.size() * sizeof(fis_image_desc)), &endOffset);
    if (n <= 0) {
        printf("fis=%d\n", n);
        return 1;
    }
    for (; arg < argc; ++arg) {
        const std::string step = argv[arg];
        if (step == "init") {
            printf("init=%d\n", UPDTInitPatchInfo(fis.data(), n));
        } else if (step == "backup") {
            printf("backup=%d\n", UPDTBackupOldPartition(fis.data(), n));
        } else if (step == "patch") {
            printf("patch=%d\n", UPDTDoPatch(fis.data(), n));
        } else if (step == "rollback") {
            printf("rollback=%d\n", UPDTRollBack(fis.data(), n));
        } else if (step == "table") {
            for (int i = 0; i < gPatchPartCount; ++i) {
                const PatchPartInfo &e = grgPatchPartInfo[i];
                printf("%s 0x%x 0x%x %d %d %d %d\n", e.part, e.start, e.size, e.datalen, e.balance,
                       e.delta, e.fneedupdate);
            }
        } else if (step.rfind("control=", 0) == 0) {
            if (!Control(step.substr(8))) {
                printf("control failed: %s\n", step.c_str());
                return 1;
            }
        } else {
            return Usage();
        }
        fflush(stdout);
    }
    return 0;
}
