// Reading a process id from a pid file.
#include "vlibc.h"

int VLIBCProcPidFileRead(const char *path) {
    if (path == nullptr) {
        return -1;
    }
    vlibc::File fp(fopen(path, "r"));
    if (!fp) {
        return -1;
    }
    unsigned int pid = 0;
    if (fscanf(fp.get(), "%u\n", &pid) != 1) {
        return 0;
    }
    return static_cast<int>(pid);
}
