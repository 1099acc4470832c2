// MTD backup, write, verify and rollback (not built yet: placeholders).
#include <syslog.h>

#include "updater.h"

namespace {
constexpr char kSource[] = "updater";
}  // namespace

int UPDTBackupOldPartition(const fis_image_desc *, int) {
    syslog(LOG_ERR, "%s:%d MTD backup is not built yet", kSource, __LINE__);
    return 0;
}
int UPDTDoPatch(const fis_image_desc *, int) {
    syslog(LOG_ERR, "%s:%d MTD write is not built yet", kSource, __LINE__);
    return 0;
}
int UPDTRollBack(const fis_image_desc *, int) {
    syslog(LOG_ERR, "%s:%d MTD rollback is not built yet", kSource, __LINE__);
    return 0;
}
int UPDTCopyFile(const char *, const char *, int64_t, int) {
    return -1;
}
int UPDTVerifyFile(const char *, const char *, int64_t, int) {
    return -1;
}
