// Whether the model belongs to the usbcradle family, read once per process.
#include "vlibc.h"

namespace {
int gLoaded = 0;
int gValue = 0;
}  // namespace

int VLIBCConfIsUsbcradle(void) {
    if (gLoaded == 0) {
        gLoaded = 1;
        gValue = VLIBCConfKeyIsYes("usbcradle");
    }
    return gValue;
}
