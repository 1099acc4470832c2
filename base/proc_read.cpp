// read(2) tried again when a signal interrupts it, leaving errno as the caller had it.
#include <errno.h>
#include <unistd.h>

#include "proc_internal.h"
#include "vlibc.h"

namespace {
constexpr char kSource[] = "proc_read";
}  // namespace

ssize_t VLIBCProcRead(int fd, void *buf, size_t count) {
    return vlibc_internal::RetryInterrupted(kSource, fd >= 0 && buf != nullptr && count != 0,
                                            [&] { return read(fd, buf, count); });
}
