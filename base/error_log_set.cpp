// Appends one line to a log file, syncing it to the device.
#include <unistd.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "error_log_set";
}

int VLIBCErrorLogSet(const char *path, const char *text) {
    if (path == nullptr || text == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    vlibc::File fp(fopen(path, "a+"));
    if (!fp) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }
    if (fprintf(fp.get(), "%s", text) < 0 || fputs("\n", fp.get()) == EOF) {
        VLIBCErrorSet(VLIBC_ERR_WRITE_FAILED, kSource, __LINE__);
        return -1;
    }
    // The line is written; flushing and syncing are best effort.
    (void)fflush(fp.get());
    (void)fsync(fileno(fp.get()));
    return 0;
}
