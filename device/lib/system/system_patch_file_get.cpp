// Listing of the extra patch files of an update directory into fixed-size name slots.
#include <dirent.h>
#include <string.h>
#include <syslog.h>

#include <string_view>

#include "vexa.h"

namespace {

constexpr char kSource[] = "system_patch_file_get";
constexpr size_t kSlotSize = 64;

// Update files that the updater handles by name, so the migration backup must not copy them.
bool IsExcluded(std::string_view name) {
    static constexpr std::string_view kExcluded[] = {
        "hda1.tgz", "indexdb.txz", "vexahdpack_img.txz", "checksum.vexa", "RedBoot.msys"};
    for (std::string_view excluded : kExcluded) {
        if (name == excluded) {
            return true;
        }
    }
    return false;
}

}  // namespace

int VEXASystemPatchFileGet(const char *dir, char rgszPathInfo[][64], int bytes, int *count) {
    if (dir == nullptr || rgszPathInfo == nullptr || count == nullptr || bytes == 0) {
        syslog(LOG_ERR, "%s:%d parameter cannot be NULL", kSource, __LINE__);
        return -1;
    }
    vlibc::Dir d(opendir(dir));
    if (!d) {
        syslog(LOG_ERR, "%s:%d failed to open %s directory", kSource, __LINE__, dir);
        return -5;
    }
    *count = 0;
    while (const struct dirent *entry = readdir(d.get())) {
        if (entry->d_type != DT_REG || IsExcluded(entry->d_name)) {
            continue;
        }
        const size_t len = strlen(entry->d_name);
        // A name that needs more than one slot cannot be passed on whole; failing the listing
        // keeps the migration backup from silently missing or misnaming a file.
        if (static_cast<long>(*count) * static_cast<long>(kSlotSize) >= bytes || len >= kSlotSize) {
            syslog(LOG_ERR, "%s:%d not enough space for rgszPathInfo[][]", kSource, __LINE__);
            return -7;
        }
        memcpy(rgszPathInfo[*count], entry->d_name, len + 1);
        ++*count;
    }
    return 0;
}
