// Reading one configuration item of a service from its merged view.
#include "servicecfg_internal.h"

namespace {
constexpr char kSource[] = "servicecfg_config_info_get";
}  // namespace

// Adds the strings of one item, found by id in the item table, to the caller's existing list,
// reading from the merged view of all layers. Returns 0 when done or when the item's container is
// absent, and -1 on bad arguments, an unknown id or a container that is not an object.
int VEXAServiceCfgConfigInfoGet(const char *szServ, int id, VLIBCStrList **plist) {
    if (szServ == nullptr || plist == nullptr || *plist == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    const ServiceCfgConfigInfo *row = vexa::servicecfg::ConfigInfoRow(id);
    if (row == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // The merged view is owned here and released on every return.
    const vexa::servicecfg::Json merged(VEXAServiceCfgRootObjectGet(szServ));
    if (!merged) {
        return -1;
    }
    json_object *container = row->container == nullptr
                                 ? merged.get()
                                 : vexa::servicecfg::Member(merged.get(), row->container);
    // An absent container adds nothing and is not an error.
    if (container == nullptr) {
        return 0;
    }
    if (!json_object_is_type(container, json_type_object)) {
        VLIBCErrorSet(VLIBC_ERR_BAD_JSON, kSource, __LINE__);
        return -1;
    }
    // The count returned by the array reader is dropped; only its failure matters.
    return VEXAServiceCfgListGetFromArray(container, row->key, plist) < 0 ? -1 : 0;
}
