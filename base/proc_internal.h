// Helpers shared by the process sources of the base library.
#ifndef VLIBC_PROC_INTERNAL_H
#define VLIBC_PROC_INTERNAL_H

#include <sys/types.h>

namespace vlibc_internal {

// Puts "/dev/null" on descriptors 0, 1 and 2; nothing changes when it cannot be opened.
void StdioToDevNull();

// Waits for the child pid, retrying when a signal interrupts the wait; waitpid's result.
pid_t WaitChild(pid_t pid, int *status);

}  // namespace vlibc_internal

#endif  // VLIBC_PROC_INTERNAL_H
