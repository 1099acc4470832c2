// The updater's entry: start lines, run settings, options, environment test and mode dispatch.
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";

constexpr char kNcqScript[] = "/usr/vexa/etc/rc.d/J30DisableNCQ.sh";

// Prints the build banner and option summary, then flushes stdout so the text is out before -h
// makes UPDTMain return 0.
void PrintUsage() {
    VLIBCBuildYearBannerPrint();
    puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
    puts(" -g: for group update");
    puts(" -v: specify an avaible volume for upgrade task.");
    puts(
        " -x: decompress hda1.tgz to VexaUpgrade.tar, default to mv hda1.tgz to "
        "VexaUpgrade.tar.gz");
    puts(" -d: specify an upd@ter path and check version of system on disk.");
    puts(" -a: check the recover patch is available or not.");
    puts(" -k: execute pre/post hook");
    fflush(stdout);
}

// Copies src into a fixed run-setting buffer, cutting it to the buffer's length.
template <size_t N>
void SetText(char (&dst)[N], const char *src) {
    // snprintf cuts and always terminates: gszLanguage has 8 bytes, so "english_us" is stored as
    // the 7 characters "english".
    snprintf(dst, N, "%s", src);
}

// Copies a path into a fixed run-setting buffer; false, with dst unchanged, when it does not fit
// whole. A cut path would name another directory, where the run would then read or write.
template <size_t N>
bool SetPath(char (&dst)[N], const char *src) {
    // The terminator needs a byte, so gszVolumePath, with 32 bytes, takes a path of at most 31
    // characters; a 32-character one is refused.
    if (strlen(src) >= N) {
        return false;
    }
    SetText(dst, src);
    return true;
}

// Logs the option letter, reports stage 'A' with progress -21 and gives UPDTMain the -1 it
// returns.
int RefuseOption(int option) {
    syslog(LOG_ERR, "%s:%d updater: invalid option [%c]", kSource, __LINE__, option);
    UPDTSetProgress('A', -21);
    return -1;
}

}  // namespace

int netInstall = 0;
int gSupportEmmcBoot = 0;
int gGroupUpdate = 0;
char gszVolumePath[32] = "/volume1";
char gszLanguage[8] = "enu";
char gszSelfPath[1024] = "";

// Puts each run global shown here back to its start value, including the partition tables and
// progress counters, so that another run in the same process begins from what UPDTMain and
// FillTables expect.
void UPDTResetRunState(void) {
    netInstall = 0;
    gSupportEmmcBoot = 0;
    gGroupUpdate = 0;
    SetText(gszVolumePath, "/volume1");
    SetText(gszLanguage, "enu");
    gszSelfPath[0] = '\0';
    gszUpdateDir[0] = '\0';
    for (auto *table : {gBootFileTable, grgPatchPartInfo}) {
        for (int i = 0; i < UPDT_TABLE_SLOTS; ++i) {
            table[i] = PatchPartInfo{};
        }
    }
    gEmmcCount = 0;
    gPatchPartCount = 0;
    gszDevMtdPartition = nullptr;
    for (auto &pair : grgPartDevice) {
        pair = UPDTPartDevice{};
    }
    gEraseBlockSize = 0;
    gProgressTotal = 0;
    gProgressBase = 0;
    gProgressDone = 0;
    for (int &changed : grgPatchPartChanged) {
        changed = 0;
    }
}

int UPDTMain(int argc, char *argv[]) {
    UPDTRunOptions opts{};

    // Read before the options are parsed, because -g consults it to choose the volume.
    gSupportEmmcBoot = VLIBCConfKeyIsYes("support_emmc_boot");
    syslog(LOG_ERR, "%s:%d Start of the updater...", kSource, __LINE__);
    UPDTWriteUpdateLog("Start of the update...");
    SetText(gszLanguage, "enu");
    SetText(gszVolumePath, "/volume1");

    optind = 0;  // full rescan, so the entry can run more than once in one process
    int option;
    // Letters followed by ':' take an argument; -f and -b take one as well, then reach the
    // refusing default.
    while ((option = getopt(argc, argv, "hgxspv:r:d:a:f:b:k:l:")) != -1) {
        switch (option) {
            case 'h':
                PrintUsage();
                return 0;
            case 'g':
                gGroupUpdate = 1;
                // Options apply in order, so a -v after -g still replaces this "/tmp".
                if (gSupportEmmcBoot) {
                    SetText(gszVolumePath, "/tmp");
                }
                break;
            case 'x':
                opts.forceExtract = 1;
                break;
            case 's':
                opts.finalLetterS = 1;
                break;
            case 'p':
                opts.preCheck = 1;
                // -p stores the program's own path rather than an argument; a path of 1024
                // characters or more refuses the run.
                if (!SetPath(gszSelfPath, argv[0])) {
                    return RefuseOption(option);
                }
                break;
            case 'v':
                if (!SetPath(gszVolumePath, optarg)) {
                    return RefuseOption(option);
                }
                break;
            case 'r':
                if (!SetPath(gszVolumePath, optarg)) {
                    return RefuseOption(option);
                }
                // A small update later checks only that the update's model unique matches the
                // system's, instead of running the full analysis.
                opts.smallUpdate = 1;
                break;
            case 'd':
                if (!SetPath(gszVolumePath, optarg)) {
                    return RefuseOption(option);
                }
                opts.diskCheck = 1;
                break;
            case 'a':
                if (!SetPath(opts.szRecoverRoot, optarg)) {
                    return RefuseOption(option);
                }
                opts.recoverPatch = 1;
                break;
            case 'k':
                if (strcmp(optarg, "pre") == 0) {
                    opts.preHook = 1;
                } else if (strcmp(optarg, "post") == 0) {
                    opts.postHook = 1;
                } else {
                    syslog(LOG_ERR, "%s:%d updater: invalid option for -k [pre/post]", kSource,
                           __LINE__);
                    UPDTSetProgress('A', -21);
                    return -1;
                }
                break;
            case 'l':
                // An empty -l keeps "enu".
                if (optarg[0] != '\0') {
                    SetText(gszLanguage, optarg);
                }
                break;
            default:  // -f, -b and every letter the parser does not know
                return RefuseOption(option);
        }
    }

    // A missing /initrd marks a network install. In that mode only the disk check, the recover
    // check or the full update can run, and -p and -k have no effect.
    netInstall = access("/initrd", F_OK) != 0 ? 1 : 0;
    if (netInstall) {
        if (access(kNcqScript, F_OK) == 0) {
            const int status = system(kNcqScript);
            // The NCQ script's outcome is only logged, and only when it exits normally with 0; any
            // other result lets the run go on silently.
            if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                syslog(LOG_ERR, "%s:%d Disable NCQ done", kSource, __LINE__);
            }
        }
        if (opts.diskCheck) {
            return UPDTDiskCheck(gszVolumePath);
        }
        if (opts.recoverPatch) {
            return UPDTRecoverPatchCheck(opts.szRecoverRoot);
        }
        return UPDTFullUpdate(&opts, argv[0]);
    }

    // Outside a network install, -d is a bad parameter and ends the run with -1.
    if (opts.diskCheck) {
        syslog(LOG_ERR, "%s:%d Bad parameters: is network install: %d", kSource, __LINE__,
               netInstall);
        return -1;
    }
    // The first set flag in this order wins: with both -p and -k pre, only UPDTPreCheck runs.
    if (opts.recoverPatch) {
        return UPDTRecoverPatchCheck(opts.szRecoverRoot);
    }
    if (opts.preCheck) {
        return UPDTPreCheck();
    }
    if (opts.preHook) {
        return HookRunTable(1);
    }
    if (opts.postHook) {
        return HookRunTable(0);
    }
    // With no mode flag set, the full update runs with the parsed options and argv[0], whose
    // directory becomes the update directory.
    return UPDTFullUpdate(&opts, argv[0]);
}
