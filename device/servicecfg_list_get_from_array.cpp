// Adding the distinct strings of a JSON array member to a string list.
#include "servicecfg_internal.h"

namespace {
constexpr char kSource[] = "servicecfg_list_get_from_array";
}  // namespace

int VEXAServiceCfgListGetFromArray(json_object *obj, const char *key, VLIBCStrList **plist) {
    if (obj == nullptr || key == nullptr || plist == nullptr || *plist == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    json_object *array = vexa::servicecfg::Member(obj, key);
    if (array == nullptr || !json_object_is_type(array, json_type_array)) {
        return 0;
    }
    const size_t length = json_object_array_length(array);
    for (size_t i = 0; i < length; ++i) {
        json_object *element = json_object_array_get_idx(array, i);
        if (!json_object_is_type(element, json_type_string)) {
            continue;
        }
        const char *text = json_object_get_string(element);
        if (VLIBCListFind(*plist, text) >= 0) {
            continue;
        }
        // A list that silently misses an entry would be written back short by a caller.
        if (VLIBCListInsert(plist, text) < 0) {
            return -1;
        }
    }
    return (*plist)->count;
}
