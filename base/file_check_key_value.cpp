// Comparing the value of one key of a key=value file with an expected word.
#include <strings.h>
#include <syslog.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "file_check_key_value";
}

int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int dflt) {
    if (path == nullptr || key == nullptr || expected == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return 0;
    }
    char value[512] = {};
    const int result = VLIBCFileGetKeyValue(path, key, value, sizeof(value), 0);
    if (result < 0) {
        // A missing file or a value too long for the buffer is a mismatch, not the default.
        syslog(LOG_DEBUG, "%s:%d VLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", kSource, __LINE__,
               key, VLIBCErrorGet(), VLIBCErrorFileGet(), VLIBCErrorLineGet());
        return 0;
    }
    if (result == 0) {
        return dflt;
    }
    // Letters compare without case as in the POSIX locale.
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}
