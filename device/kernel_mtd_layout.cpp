// The device kernel's single-device layout requests on "/dev/mtd0", with a seam for tests.
#include <sys/ioctl.h>

#include "vexa.h"

namespace {

int (*gHook)(int fd, unsigned long request, unsigned long arg) = nullptr;

}  // namespace

int VEXAKernelMTDLayoutRequest(int fd, unsigned long request, unsigned long arg) {
    if (gHook != nullptr) {
        return gHook(fd, request, arg);
    }
    // The format request takes its value in place of a pointer, so the argument is passed as it
    // came.
    return ioctl(fd, request, arg) == 0 ? 0 : -1;
}

void VEXAKernelMTDLayoutSetHook(int (*hook)(int fd, unsigned long request, unsigned long arg)) {
    gHook = hook;
}
