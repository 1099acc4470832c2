// fgets(3) tried again when a signal interrupts it, leaving errno as the caller had it.
#include <errno.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "proc_fgets";
constexpr int kAttempts = 3;
}  // namespace

char *VLIBCProcFgets(char *buf, int size, FILE *stream) {
    const int savedErrno = errno;
    if (buf == nullptr || size <= 0 || stream == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        errno = savedErrno;
        return nullptr;
    }
    char *result = nullptr;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        errno = 0;
        result = fgets(buf, size, stream);
        if (result != nullptr || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}
