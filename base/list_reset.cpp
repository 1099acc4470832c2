// Emptying a string list in place.
#include "list_internal.h"

void VLIBCListReset(VLIBCStrList *list) {
    if (list == nullptr) {
        return;
    }
    // Size, mode and the shared empty string stay; the block is not shrunk.
    list->count = 0;
    list->free_bytes = list->size - vlibc::internal::kListHeaderBytes;
    list->top = reinterpret_cast<char *>(list) + list->size;
}
