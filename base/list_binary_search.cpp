// Binary search over the items of a sorted string list.
#include <string.h>

#include "list_internal.h"

int VLIBCListBinarySearch(const VLIBCStrList *list, int highest, int lowest, const char *str,
                          int nocase) {
    if (highest == -1 || list == nullptr || str == nullptr) {
        return -1;  // the complement of insertion point 0
    }
    char *const *items = vlibc::internal::ListItems(list);
    while (lowest <= highest) {
        const int middle = (lowest + highest) / 2;
        const int cmp =
            nocase ? VLIBCUnicodeUtf8strCaseCmp(str, items[middle]) : strcmp(str, items[middle]);
        if (nocase && cmp == -2) {
            break;  // the comparison failed
        }
        if (cmp < 0) {
            highest = middle - 1;
        } else if (cmp > 0) {
            lowest = middle + 1;
        } else {
            return middle;
        }
    }
    return ~lowest;
}
