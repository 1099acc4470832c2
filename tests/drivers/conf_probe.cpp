// Test driver: asks the model capability questions named on its command line, in order, and
// prints one "<question> <answer>" line each; "unlink=<path>" removes a file between questions.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vlibc.h"

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "usbcradle") == 0) {
            printf("%s %d\n", arg, VLIBCConfIsUsbcradle());
        } else if (strcmp(arg, "raid") == 0) {
            printf("%s %d\n", arg, VLIBCConfSupportRaid());
        } else if (strcmp(arg, "uart2") == 0) {
            printf("%s %d\n", arg, VLIBCConfSupportUart2());
        } else if (strcmp(arg, "dualhead") == 0) {
            printf("%s %d\n", arg, VLIBCConfSupportDualHead());
        } else if (strncmp(arg, "yes=", 4) == 0) {
            printf("%s %d\n", arg, VLIBCConfKeyIsYes(arg + 4));
        } else if (strncmp(arg, "unlink=", 7) == 0) {
            printf("%s %d\n", arg, unlink(arg + 7));
        } else {
            fprintf(stderr, "conf_probe: unknown question '%s'\n", arg);
            return 2;
        }
    }
    return 0;
}
