// The table of configuration items: where each item's list lives and which layer it is written to.
#include "servicecfg_internal.h"

namespace {

constexpr ServiceCfgConfigInfo ServiceCfgConfigInfoTable[] = {
    {VEXA_SERVICECFG_INFO_VOLUME, "volume", "required_resource", VEXA_SERVICECFG_OVERRIDE},
    {VEXA_SERVICECFG_INFO_SHARE, "share", "required_resource", VEXA_SERVICECFG_OVERRIDE},
    {VEXA_SERVICECFG_INFO_CUSTOM, "custom", nullptr, VEXA_SERVICECFG_RUNTIME},
    {VEXA_SERVICECFG_INFO_UPSTART, "upstart", "init_job_map", VEXA_SERVICECFG_OVERRIDE},
    {VEXA_SERVICECFG_INFO_SYSV, "sysv", "init_job_map", VEXA_SERVICECFG_OVERRIDE},
    {VEXA_SERVICECFG_INFO_REQUIRED_SERVICE, "required_vexaservice", nullptr,
     VEXA_SERVICECFG_OVERRIDE},
    {VEXA_SERVICECFG_INFO_CONFLICT_SERVICE, "conflict_vexaservice", nullptr,
     VEXA_SERVICECFG_OVERRIDE},
    {VEXA_SERVICECFG_INFO_FIREWALL_SECTION, "firewall_section_map", nullptr,
     VEXA_SERVICECFG_OVERRIDE},
    {VEXA_SERVICECFG_INFO_REQUEST_SERVICE, "request_service", nullptr, VEXA_SERVICECFG_OVERRIDE},
    {0, nullptr, nullptr, 0},
};

}  // namespace

const ServiceCfgConfigInfo *VEXAServiceCfgConfigInfoTable(void) {
    return ServiceCfgConfigInfoTable;
}

namespace vexa::servicecfg {

const ServiceCfgConfigInfo *ConfigInfoRow(int id) {
    // Ids are compared whole: a combination of bits names no item.
    for (const ServiceCfgConfigInfo *row = ServiceCfgConfigInfoTable; row->key != nullptr; ++row) {
        if (row->id == id) {
            return row;
        }
    }
    return nullptr;
}

}  // namespace vexa::servicecfg
