// Runs the version-record readers and the version rules inside the simulated appliance.
//
//   version-driver sysinfo ROOT      reads the installed system's record below ROOT
//   version-driver patchinfo DIR     reads the update's record from DIR/VERSION
//   version-driver check NAME=VALUE...
//       checks a pair of records built from the arguments: sys.major, sys.minor, sys.phase,
//       sys.build, sys.product, patch.major, patch.minor, patch.build, patch.product, net, same
//       (missing numbers are 0, missing texts empty; vxmVersion is derived as the readers do)
//
// Prints the result and the error number ("ret=%d err=%d"); the readers add the record's fields.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "updater.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: version-driver sysinfo ROOT | patchinfo DIR | check NAME=VALUE...\n");
    return 2;
}

int SysInfo(const char *szRoot) {
    SysVersionInfo info;
    memset(&info, 0, sizeof(info));
    int err = 0;
    const int ret = UPDTGetSysInfo(szRoot, &info, &err);
    printf("ret=%d err=%d\n", ret, err);
    printf("major=%d minor=%d vxm=%d build=%d phase=%d product=[%s] unique=[%s] os=[%s]\n",
           info.majorVersion, info.minorVersion, info.vxmVersion, info.buildNumber, info.buildPhase,
           info.productVersion, info.unique, info.osName);
    return 0;
}

int PatchInfo(const char *szDir) {
    PatchVersionInfo info;
    memset(&info, 0, sizeof(info));
    int err = 0;
    const int ret = UPDTGetPatchInfo(szDir, &info, &err);
    printf("ret=%d err=%d\n", ret, err);
    printf(
        "major=%d minor=%d vxm=%d build=%d phase=%d product=[%s] unique=[%s] "
        "sizes=%lld/%lld/%lld/%lld\n",
        info.majorVersion, info.minorVersion, info.vxmVersion, info.buildNumber, info.buildPhase,
        info.productVersion, info.unique, static_cast<long long>(info.extractSize),
        static_cast<long long>(info.packageExtractSize),
        static_cast<long long>(info.indexdbExtractSize),
        static_cast<long long>(info.vexahdpackImgExtractSize));
    return 0;
}

int Check(int argc, char *argv[]) {
    std::map<std::string, std::string> args;
    for (int i = 0; i < argc; ++i) {
        const char *eq = strchr(argv[i], '=');
        if (eq == nullptr) {
            return Usage();
        }
        args[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
    }
    auto number = [&args](const char *name) {
        const auto it = args.find(name);
        return it == args.end() ? 0 : atoi(it->second.c_str());
    };
    auto text = [&args](const char *name) {
        const auto it = args.find(name);
        return it == args.end() ? std::string() : it->second;
    };
    SysVersionInfo sys;
    memset(&sys, 0, sizeof(sys));
    sys.majorVersion = number("sys.major");
    sys.minorVersion = number("sys.minor");
    sys.vxmVersion = sys.majorVersion * 100 + sys.minorVersion % 100;
    sys.buildPhase = number("sys.phase");
    sys.buildNumber = number("sys.build");
    snprintf(sys.productVersion, sizeof(sys.productVersion), "%s", text("sys.product").c_str());

    PatchVersionInfo patch;
    memset(&patch, 0, sizeof(patch));
    patch.majorVersion = number("patch.major");
    patch.minorVersion = number("patch.minor");
    patch.vxmVersion = patch.majorVersion * 100 + patch.minorVersion % 100;
    patch.buildNumber = number("patch.build");
    snprintf(patch.productVersion, sizeof(patch.productVersion), "%s",
             text("patch.product").c_str());

    int err = 0;
    const int ret = UPDTCheckVersion(&sys, &patch, number("net"), number("same"), &err);
    printf("ret=%d err=%d\n", ret, err);
    return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc < 2) {
        return Usage();
    }
    if (strcmp(argv[1], "sysinfo") == 0 && argc == 3) {
        return SysInfo(argv[2]);
    }
    if (strcmp(argv[1], "patchinfo") == 0 && argc == 3) {
        return PatchInfo(argv[2]);
    }
    if (strcmp(argv[1], "check") == 0) {
        return Check(argc - 2, argv + 2);
    }
    return Usage();
}
