// Shallow merge of one layer's object into another.
#include "servicecfg_internal.h"

void VEXAServiceCfgObjectMerge(json_object *src, json_object *dst) {
    // Merging an object into itself would meet every moved member again.
    if (src == nullptr || dst == nullptr || src == dst ||
        !json_object_is_type(src, json_type_object) ||
        !json_object_is_type(dst, json_type_object)) {
        return;
    }
    json_object_object_foreach(src, key, value) {
        // Deleting first puts the replaced member after every untouched one.
        json_object_object_del(dst, key);
        (void)vexa::servicecfg::AddMember(dst, key, json_object_get(value));
    }
}
