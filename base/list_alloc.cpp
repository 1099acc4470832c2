// Allocation of an empty string list.
#include <stdlib.h>

#include "list_internal.h"

namespace {
constexpr char kSource[] = "list_alloc";
}

VLIBCStrList *VLIBCListAlloc(int bytes) {
    using namespace vlibc::internal;
    // Requests under kListMinBytes, zero or negative ones included, are raised to it, so
    // VLIBCListAlloc(100) returns a 512-byte block.
    const int size = bytes < kListMinBytes ? kListMinBytes : bytes;
    auto *list = static_cast<VLIBCStrList *>(malloc(static_cast<size_t>(size)));
    if (list == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return nullptr;
    }
    ListSetUpEmpty(list, size);
    // ListSetUpEmpty leaves count and mode to the caller, and mode 0 matches neither sorted mode.
    list->count = 0;
    list->mode = 0;
    return list;
}
