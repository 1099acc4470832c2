// Replacing one configuration item of a service in the layer file that the item belongs to.
#include <syslog.h>

#include "servicecfg_internal.h"

namespace {
constexpr char kSource[] = "servicecfg_config_info_set";
}  // namespace

using vexa::servicecfg::AddMember;
using vexa::servicecfg::Json;

// Replaces one item's array in the single layer its table row names, not in the merged view, then
// writes that layer back whole. A null or empty list removes the item's key and leaves no array.
// Items without a container sit at the layer's top level.
int VEXAServiceCfgConfigInfoSet(const char *szServ, int id, const VLIBCStrList *list) {
    const ServiceCfgConfigInfo *row = vexa::servicecfg::ConfigInfoRow(id);
    if (szServ == nullptr || row == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // Loading this layer alone keeps the members of the other layers out of the file that is
    // written.
    const Json layer(VEXAServiceCfgRootObjectGetByType(szServ, row->layer));
    if (!layer) {
        syslog(LOG_ERR, "%s:%d Failed to get json object for set service config info", kSource,
               __LINE__);
        return -1;
    }
    json_object *container = layer.get();
    if (row->container != nullptr) {
        container = vexa::servicecfg::Member(layer.get(), row->container);
        if (container == nullptr || !json_object_is_type(container, json_type_object)) {
            // Whatever stood under the container's key gives way to an empty object.
            json_object_object_del(layer.get(), row->container);
            container = json_object_new_object();
            if (container == nullptr || AddMember(layer.get(), row->container, container) != 0) {
                VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
                return -1;
            }
        }
    }
    // Removing the old key first means the new array replaces the old entries instead of joining
    // them.
    json_object_object_del(container, row->key);
    if (list != nullptr && list->count > 0) {
        json_object *array = json_object_new_array();
        if (array == nullptr) {
            VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
            return -1;
        }
        // The layer object is released on every early return and nothing is written before the
        // final step, so a failure while filling the array leaves the file as it was.
        if (AddMember(container, row->key, array) != 0) {
            VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
            return -1;
        }
        for (int i = 0; i < list->count; ++i) {
            const char *item = VLIBCListGet(list, i);
            // A null list entry is stored as an empty string, so the array keeps the list's
            // length.
            json_object *text = json_object_new_string(item != nullptr ? item : "");
            if (text == nullptr || json_object_array_add(array, text) != 0) {
                (void)json_object_put(text);
                VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
                return -1;
            }
        }
    }
    // The whole layer object, including members this call did not touch, replaces the layer's
    // file.
    return VEXAServiceCfgRootObjectSet(szServ, layer.get(), row->layer) == 0 ? 0 : -1;
}
