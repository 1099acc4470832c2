// Whether the model supports RAID, read once per process.
#include "vlibc.h"

namespace {
int gLoaded = 0;
int gValue = 0;
}  // namespace

int VLIBCConfSupportRaid(void) {
    if (gLoaded == 0) {
        gLoaded = 1;
        gValue = VLIBCConfKeyIsYes("supportraid");
    }
    return gValue;
}
