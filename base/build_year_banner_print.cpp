// The one-line banner printed before the usage text.
#include <stdio.h>

#include "vlibc.h"

void VLIBCBuildYearBannerPrint(void) {
    printf("VXM firmware updater, built %s\n", __DATE__);
}
