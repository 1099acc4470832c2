// Layout helpers shared by the string list functions of the base library.
#ifndef VLIBC_LIST_INTERNAL_H
#define VLIBC_LIST_INTERNAL_H

#include <stddef.h>

#include "vlibc.h"

namespace vlibc::internal {

constexpr int kListMinBytes = 512;
constexpr int kListHeaderBytes = static_cast<int>(sizeof(VLIBCStrList));
constexpr int kListPointerBytes = static_cast<int>(sizeof(char *));
constexpr int kListModeSorted = 1;         // byte order
constexpr int kListModeSortedNoCase = 16;  // case-insensitive collation order

// Four ints, then two pointers, with no padding between them; pointer size follows the target.
static_assert(offsetof(VLIBCStrList, size) == 0 && offsetof(VLIBCStrList, count) == sizeof(int) &&
                  offsetof(VLIBCStrList, free_bytes) == 2 * sizeof(int) &&
                  offsetof(VLIBCStrList, mode) == 3 * sizeof(int) &&
                  offsetof(VLIBCStrList, top) == 4 * sizeof(int) &&
                  offsetof(VLIBCStrList, empty) == offsetof(VLIBCStrList, top) + sizeof(char *),
              "the list header is six words: size, count, free_bytes, mode, top, empty");
static_assert(kListHeaderBytes % alignof(char *) == 0, "item pointers follow the header");

// The item pointers start right after the header.
inline char **ListItems(VLIBCStrList *list) {
    return reinterpret_cast<char **>(list + 1);
}
inline char *const *ListItems(const VLIBCStrList *list) {
    return reinterpret_cast<char *const *>(list + 1);
}

// Makes a block of size bytes an empty list; count and mode are set by the caller.
inline void ListSetUpEmpty(VLIBCStrList *list, int size) {
    char *end = reinterpret_cast<char *>(list) + size;
    list->size = size;
    list->free_bytes = size - kListHeaderBytes;
    list->top = end;
    list->empty = end - 1;
    *list->empty = '\0';
}

}  // namespace vlibc::internal

#endif  // VLIBC_LIST_INTERNAL_H
