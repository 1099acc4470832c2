// Taking items out of a string list; their bytes stay in the block until it is repacked.
#include <string.h>

#include "list_internal.h"

namespace {
constexpr char kSource[] = "list_remove";
}

const char *VLIBCListRemove(VLIBCStrList *list, int index) {
    // count <= 0 catches the head and tail callers on an empty list, where tail passes -1.
    if (list == nullptr || list->count <= 0 || index < 0 || index >= list->count) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    char **items = vlibc::internal::ListItems(list);
    // The string bytes stay in the block, so the returned pointer stays readable until an
    // expansion frees that block.
    char *taken = items[index];
    memmove(items + index, items + index + 1,
            static_cast<size_t>(list->count - index - 1) * sizeof(char *));
    --list->count;
    // Only the pointer slot goes back to free_bytes, and the string's bytes are reclaimed when
    // VLIBCListExpand repacks.
    list->free_bytes += vlibc::internal::kListPointerBytes;
    return taken;
}

const char *VLIBCListRemoveHead(VLIBCStrList *list) {
    if (list == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    return VLIBCListRemove(list, 0);
}

const char *VLIBCListRemoveTail(VLIBCStrList *list) {
    if (list == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    return VLIBCListRemove(list, list->count - 1);
}
