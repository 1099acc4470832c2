// MTD patch table and partition resizing (not built yet: placeholders).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

const char *SzUPDTGetDeviceByName(const char *) {
    return nullptr;
}
int GetIdxByName(const char *, const fis_image_desc *, int) {
    return -1;
}
int UPDTIsFixedPartition(const char *) {
    return 0;
}
int UPDTGetCksum(const char *, char *, char *) {
    return -1;
}
int UPDTInitPatchInfo(const fis_image_desc *, int) {
    syslog(LOG_ERR, "%s:%d MTD patch table is not built yet", kSource, __LINE__);
    return 0;
}
int ErrUPDTAdjustPartitionSize(PatchPartInfo *, int) {
    return -1;
}
