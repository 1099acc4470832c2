// Private helpers of the service configuration sources: owners for JSON objects and string lists.
#ifndef VEXA_SERVICECFG_INTERNAL_H
#define VEXA_SERVICECFG_INTERNAL_H

#include <json-c/json.h>

#include <memory>

#include "vexa.h"

namespace vexa::servicecfg {

// Directory of the base files and the one that takes the invalid ones.
inline constexpr char kBaseDir[] = "/usr/vexa/etc/vexaservice.d";
inline constexpr char kErrorDir[] = "/usr/vexa/etc/vexaservice.d/error";
// Size of the buffers that hold a layer's path.
inline constexpr int kPathBuffer = 4095;

struct JsonReleaser {
    void operator()(json_object *obj) const { (void)json_object_put(obj); }
};
// Owns one reference to a JSON object.
using Json = std::unique_ptr<json_object, JsonReleaser>;

// The member of key when it is present and not null, else null.
inline json_object *Member(json_object *obj, const char *key) {
    json_object *value = nullptr;
    return json_object_object_get_ex(obj, key, &value) ? value : nullptr;
}

// Adds value (one reference, handed over) to obj under key; the reference is dropped when the add
// fails. 0 or -1.
inline int AddMember(json_object *obj, const char *key, json_object *value) {
    if (json_object_object_add(obj, key, value) != 0) {
        (void)json_object_put(value);
        return -1;
    }
    return 0;
}

// Forms the path of a layer's file like VEXAServiceCfgConfigPathGet, but a path that does not fit
// whole is refused (-1, VLIBC_ERR_BAD_PARAMETER) instead of cut: a cut path names another file.
// 0, or -1 with the error recorded.
int LayerPathGet(int layer, const char *szServ, char *szPath, int cbPath);

// The row of the item table that carries id, or null.
const ServiceCfgConfigInfo *ConfigInfoRow(int id);

}  // namespace vexa::servicecfg

#endif  // VEXA_SERVICECFG_INTERNAL_H
