// System call 405: what this kernel answers, and the seam that stands in for the device kernel.
#include <errno.h>
#include <gtest/gtest.h>

#include "vexa.h"

namespace {

// Keeps the argument the hook last received, so a test can see that the call forwarded its
// argument; it starts at -1.
int gLastArg = -1;

int Succeeds(int arg) {
    gLastArg = arg;
    return 0;
}

// Fails as a system call does, returning -1 with errno set; the test expects this EBUSY to reach
// the caller unchanged.
int FailsBusy(int arg) {
    gLastArg = arg;
    errno = EBUSY;
    return -1;
}

TEST(KernelMTDBuffer, ThisKernelHasNoSuchCall) {
    for (int arg : {1, 0}) {
        // errno is cleared first, so an ENOSYS seen afterwards can only come from the call.
        errno = 0;
        EXPECT_EQ(VEXAKernelMTDBuffer(arg), -1);
        EXPECT_EQ(errno, ENOSYS);
    }
}

TEST(KernelMTDBuffer, SeamAnswersInsteadOfTheKernel) {
    VEXAKernelMTDBufferSetHook(Succeeds);
    EXPECT_EQ(VEXAKernelMTDBuffer(1), 0);
    EXPECT_EQ(gLastArg, 1);
    VEXAKernelMTDBufferSetHook(FailsBusy);
    errno = 0;
    EXPECT_EQ(VEXAKernelMTDBuffer(0), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(gLastArg, 0);
    // nullptr removes the hook, which brings ENOSYS back and keeps this hook out of later tests.
    VEXAKernelMTDBufferSetHook(nullptr);
    errno = 0;
    EXPECT_EQ(VEXAKernelMTDBuffer(1), -1);
    EXPECT_EQ(errno, ENOSYS);
}

}  // namespace
