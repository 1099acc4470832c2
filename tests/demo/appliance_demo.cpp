// Demo: builds a simulated appliance, runs the updater in it and shows what the device would show.
#include <stdio.h>

#include <string>
#include <vector>

#include "appliance.h"

int main(int argc, char *argv[]) {
    if (!testsupport::HaveRoot()) {
        fprintf(stderr, "appliance-demo: needs root (mount namespace, chroot)\n");
        return 1;
    }
    testsupport::Appliance appliance;
    const std::string updater = "/volume1/upd@te/updater";
    appliance.installBinary("updater", updater);
    std::vector<std::string> args = {updater};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    if (argc == 1) {
        args.push_back("-h");
    }
    std::string command;
    for (const auto &arg : args) {
        command += arg + " ";
    }
    printf("$ %s\n", command.c_str());
    const auto result = appliance.run(args, "/volume1/upd@te");
    printf("%s%s", result.out.c_str(), result.err.c_str());
    printf("exit status: %d\n", result.exitCode);
    printf("--- syslog\n");
    for (const auto &line : appliance.syslogMessages()) {
        printf("%s\n", line.c_str());
    }
    printf("--- /tmp/update.progress\n%s\n", appliance.readFile("/tmp/update.progress").c_str());
    printf("--- /tmp/update.message\n%s", appliance.readFile("/tmp/update.message").c_str());
    printf("--- /var/log/vexaupdate.log\n%s",
           appliance.readFile("/var/log/vexaupdate.log").c_str());
    return 0;
}
