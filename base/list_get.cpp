// Reading one item of a string list.
#include "list_internal.h"

namespace {
constexpr char kSource[] = "list_get";
}

const char *VLIBCListGet(const VLIBCStrList *list, int index) {
    if (list == nullptr || index < 0 || index >= list->count) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return nullptr;
    }
    // Returns a pointer into the list block, which an expanding insert frees; gap slots give the
    // shared empty string.
    return vlibc::internal::ListItems(list)[index];
}
