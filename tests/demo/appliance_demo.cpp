// Demo: builds a simulated appliance, runs the updater in it and shows what the device would show.
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"
#include "test_support.h"

namespace {

constexpr char kUpdater[] = "/volume1/upd@te/updater";

void Show(testsupport::Appliance &appliance, const std::vector<std::string> &args) {
    std::string command;
    for (const auto &arg : args) {
        command += arg + " ";
    }
    printf("\n$ %s\n", command.c_str());
    const size_t seen = appliance.syslogMessages().size();
    const auto result = appliance.run(args, "/volume1/upd@te");
    printf("%s%s", result.out.c_str(), result.err.c_str());
    printf("exit status: %d\n", result.exitCode);
    printf("--- syslog\n");
    const auto messages = appliance.syslogMessages();
    for (size_t i = seen; i < messages.size(); ++i) {
        printf("%s\n", messages[i].c_str());
    }
    printf("--- /tmp/update.progress\n%s\n", appliance.readFile("/tmp/update.progress").c_str());
    printf("--- /tmp/update.message\n%s", appliance.readFile("/tmp/update.message").c_str());
    printf("--- /var/log/vexaupdate.log\n%s",
           appliance.readFile("/var/log/vexaupdate.log").c_str());
}

// The network-install environment with a disk whose system is older than the update: the disk
// check mounts it at "/tmpRoot", applies the version rules and unmounts it again.
void DiskCheckDemo() {
    testsupport::Appliance appliance(testsupport::Appliance::Options{.initrd = false});
    testsupport::ApplianceDisks disks(appliance);
    appliance.installBinary("updater", kUpdater);
    appliance.writeFile("/volume1/upd@te/VERSION",
                        testsupport::KeyValueText({{"unique", "vexa_arm_ds"},
                                                   {"majorversion", "6"},
                                                   {"minorversion", "0"},
                                                   {"buildphase", "2"},
                                                   {"buildnumber", "7400"},
                                                   {"productversion", "6.0"},
                                                   {"extractsize", "1000"},
                                                   {"packageextractsize", "1000"},
                                                   {"indexdbextractsize", "10"},
                                                   {"vexahdpackimgextractsize", "20"}}));
    disks.addDisk("/dev/sda", 120000, {{1, 2048, 100000, "83"}});
    disks.makeExt4("/dev/sda1", {{"/etc.defaults/VERSION",
                                  testsupport::KeyValueText({{"majorversion", "6"},
                                                             {"minorversion", "0"},
                                                             {"buildphase", "1"},
                                                             {"buildnumber", "7300"},
                                                             {"productversion", "6.0"}})},
                                 {"/etc.defaults/vexainfo.conf", "unique=\"vexa_arm_ds\"\n"}});
    printf("\n=== network-install environment, disk with build 7300, update with build 7400\n");
    Show(appliance, {kUpdater, "-d", "/volume1/upd@te"});
    printf("/tmpRoot mounted afterwards: %s\n", disks.isMounted("/tmpRoot") ? "yes" : "no");
}

}  // namespace

int main(int argc, char *argv[]) {
    if (!testsupport::HaveRoot()) {
        fprintf(stderr, "appliance-demo: needs root (mount namespace, chroot, loop devices)\n");
        return 1;
    }
    try {
        testsupport::Appliance appliance;
        appliance.installBinary("updater", kUpdater);
        std::vector<std::string> args = {kUpdater};
        for (int i = 1; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        if (argc == 1) {
            printf("=== running system\n");
            Show(appliance, {kUpdater, "-h"});
            Show(appliance, {kUpdater, "-k", "sideways"});
            DiskCheckDemo();
        } else {
            Show(appliance, args);
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "appliance-demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
