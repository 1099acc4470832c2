// Helpers shared by the process sources of the base library.
#ifndef VLIBC_PROC_INTERNAL_H
#define VLIBC_PROC_INTERNAL_H

namespace vlibc_internal {

// Puts "/dev/null" on descriptors 0, 1 and 2; nothing changes when it cannot be opened.
void StdioToDevNull();

}  // namespace vlibc_internal

#endif  // VLIBC_PROC_INTERNAL_H
