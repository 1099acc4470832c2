// Opening the hardware-control device.
#include <fcntl.h>

#include "vexa.h"

int VEXABiosOpen(void) {
    return open(VEXA_BIOS_DEVICE, O_RDWR);
}
