// Whether the model has the second serial port for hardware control, read once per process.
#include <string.h>

#include "conf_internal.h"
#include "vlibc.h"

namespace {
int gLoaded = 0;
int gValue = 0;
}  // namespace

int VLIBCConfSupportUart2(void) {
    if (gLoaded == 0) {
        gLoaded = 1;
        char value[512] = {};
        // Only "yes" exactly, in small letters, counts here.
        gValue = VLIBCFileGetKeyValue(vlibc::internal::kModelConfPath, "supportuart2", value,
                                      sizeof(value), 0) > 0 &&
                         strcmp(value, "yes") == 0
                     ? 1
                     : 0;
    }
    return gValue;
}
