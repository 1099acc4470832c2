// The appliance kernel's system call 405: the MTD driver's buffer, with a seam for tests.
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vexa.h"

namespace {

constexpr long kMTDBufferCall = 405;

int (*gHook)(int arg) = nullptr;

}  // namespace

int VEXAKernelMTDBuffer(int arg) {
    if (gHook != nullptr) {
        return gHook(arg);
    }
    return syscall(kMTDBufferCall, long(arg)) == 0 ? 0 : -1;
}

void VEXAKernelMTDBufferSetHook(int (*hook)(int arg)) {
    gHook = hook;
}
