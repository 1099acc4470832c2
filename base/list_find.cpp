// Finding an item of a string list.
#include <string.h>

#include "list_internal.h"

namespace {
constexpr char kSource[] = "list_find";
}

int VLIBCListFind(const VLIBCStrList *list, const char *str) {
    using namespace vlibc::internal;
    if (list == nullptr || str == nullptr || list->mode == kListModeSortedNoCase) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    if (list->mode == kListModeSorted) {
        const int found = VLIBCListBinarySearch(list, list->count - 1, 0, str, 0);
        return found >= 0 ? found : -1;
    }
    char *const *items = ListItems(list);
    for (int i = 0; i < list->count; ++i) {
        // Gap entries are skipped, so the empty string is never found among them.
        if (items[i] != list->empty && strcmp(items[i], str) == 0) {
            return i;
        }
    }
    return -1;
}
