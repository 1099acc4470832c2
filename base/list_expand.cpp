// Growing a string list into a block of twice the size.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "list_internal.h"

namespace {
constexpr char kSource[] = "list_expand";
}

VLIBCStrList *VLIBCListExpand(VLIBCStrList *list) {
    using namespace vlibc::internal;
    if (list == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    // The block size is an int; a block that cannot double counts as memory that is not there.
    if (list->size > INT_MAX / 2) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return nullptr;
    }
    const int size = list->size * 2;
    auto *bigger = static_cast<VLIBCStrList *>(malloc(static_cast<size_t>(size)));
    if (bigger == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return nullptr;
    }
    ListSetUpEmpty(bigger, size);
    bigger->count = list->count;
    bigger->mode = list->mode;
    // Repack the strings from the end downward in item order; bytes of removed strings drop out.
    char *const *from = ListItems(list);
    char **to = ListItems(bigger);
    for (int i = 0; i < list->count; ++i) {
        if (from[i] == list->empty) {
            to[i] = bigger->empty;
            bigger->free_bytes -= kListPointerBytes;
            continue;
        }
        const size_t bytes = strlen(from[i]) + 1;
        bigger->top -= bytes;
        memcpy(bigger->top, from[i], bytes);
        to[i] = bigger->top;
        bigger->free_bytes -= static_cast<int>(bytes) + kListPointerBytes;
    }
    free(list);
    return bigger;
}
