// Test driver: the updater's entry with the kernel's MTD driver-buffer call answered by the test.
// MTD_BUFFER_ALLOC and MTD_BUFFER_RELEASE give the errno of the allocation (argument 1) and of
// the release (argument 0): 0 succeeds, unset answers ENOSYS as a kernel without the call does.
// Every call is appended to "/tmp/mtd_buffer.calls" as its argument on a line of its own.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "updater.h"

namespace {

int Answer(int arg) {
    if (FILE *calls = fopen("/tmp/mtd_buffer.calls", "a")) {
        fprintf(calls, "%d\n", arg);
        fclose(calls);
    }
    const char *value = getenv(arg != 0 ? "MTD_BUFFER_ALLOC" : "MTD_BUFFER_RELEASE");
    const int err = value != nullptr ? atoi(value) : ENOSYS;
    if (err == 0) {
        return 0;
    }
    errno = err;
    return -1;
}

}  // namespace

int main(int argc, char *argv[]) {
    VEXAKernelMTDBufferSetHook(Answer);
    return UPDTMain(argc, argv);
}
