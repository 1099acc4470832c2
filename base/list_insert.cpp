// Inserting strings into a string list, growing its block when they do not fit.
#include <limits.h>
#include <string.h>

#include "list_internal.h"

namespace {
constexpr char kSource[] = "list_insert";

// Inserts after the arguments were checked; *plist follows every expansion.
int InsertChecked(VLIBCStrList **plist, int index, const char *str) {
    using namespace vlibc::internal;
    VLIBCStrList *list = *plist;
    int position = index;
    // Sorted lists ignore index: a match gives its own position and a miss gives the complement of
    // the insertion point, so a duplicate goes before the equal item.
    if (list->mode == kListModeSorted || list->mode == kListModeSortedNoCase) {
        const int found = VLIBCListBinarySearch(list, list->count - 1, 0, str,
                                                list->mode == kListModeSortedNoCase);
        position = found >= 0 ? found : ~found;
    }
    const size_t length = strlen(str);
    // An index past the end also needs pointer slots for the gap, so with count 2 and index 5,
    // slots is 4.
    const long long slots = position < list->count ? 1 : 1LL + position - list->count;
    const long long need = static_cast<long long>(length) + 1 + slots * kListPointerBytes;
    // No block of int size could hold it.
    if (need > INT_MAX - kListHeaderBytes) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return -1;
    }
    // Each expansion doubles the block and repacks it, and *plist is updated at once because
    // VLIBCListExpand freed the old block.
    while (list->free_bytes < need) {
        VLIBCStrList *bigger = VLIBCListExpand(list);
        if (bigger == nullptr) {
            VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
            return -1;
        }
        list = bigger;
        *plist = list;
    }
    // Strings are packed downward from top, below the earlier ones.
    list->top -= length + 1;
    memcpy(list->top, str, length + 1);
    char **items = ListItems(list);
    if (position < list->count) {
        // Shifting the tail up one slot keeps item order, and with it the order of a sorted list.
        memmove(items + position + 1, items + position,
                static_cast<size_t>(list->count - position) * sizeof(char *));
        ++list->count;
    } else {
        // Slots up to the new one read as the shared empty string.
        for (int i = list->count; i < position; ++i) {
            items[i] = list->empty;
        }
        list->count = position + 1;
    }
    items[position] = list->top;
    list->free_bytes -= static_cast<int>(need);
    // Returns the position actually used, which differs from index in sorted modes.
    return position;
}

}  // namespace

// In sorted modes index is only checked for sign and then replaced by the sorted position.
int VLIBCListInsertAt(VLIBCStrList **plist, int index, const char *str) {
    if (plist == nullptr || *plist == nullptr || str == nullptr || index < 0) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    return InsertChecked(plist, index, str);
}

int VLIBCListInsert(VLIBCStrList **plist, const char *str) {
    if (plist == nullptr || *plist == nullptr || str == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // Appends at count, or at the sorted position in sorted modes.
    return InsertChecked(plist, (*plist)->count, str);
}

int VLIBCListInsertHead(VLIBCStrList **plist, const char *str) {
    if (plist == nullptr || *plist == nullptr || str == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    return InsertChecked(plist, 0, str);
}
