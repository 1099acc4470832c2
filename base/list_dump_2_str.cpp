// Joining the items of a string list into one text.
#include <string.h>
#include <syslog.h>

#include "list_internal.h"

namespace {
constexpr char kSource[] = "list_dump_2_str";
}

int VLIBCListDump2Str(const VLIBCStrList *list, const char *sep, char *buf, int size) {
    if (list == nullptr || sep == nullptr || buf == nullptr || size <= 0) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        syslog(LOG_ERR, "%s:%d Parameter error", kSource, __LINE__);
        return -1;
    }
    // Zeroing the whole buffer keeps it terminated after the early overflow return and for an
    // empty list, which returns 0 with buf empty.
    memset(buf, 0, static_cast<size_t>(size));
    const size_t sepLength = strlen(sep);
    char *const *items = vlibc::internal::ListItems(list);
    size_t total = 0;
    for (int i = 0; i < list->count; ++i) {
        const size_t itemLength = strlen(items[i]);
        const size_t before = total;
        // Each item after the first also adds the separator, so items "a" and "bc" with sep ","
        // give total 1, then 4.
        total += itemLength + (i > 0 ? sepLength : 0);
        // The text and its terminator must fit; what fitted so far stays, terminated.
        if (total >= static_cast<size_t>(size)) {
            VLIBCErrorSet(VLIBC_ERR_OUTPUT_TOO_LONG, kSource, __LINE__);
            return -1;
        }
        // before is the length already written, so each piece is appended right after the previous
        // one.
        char *out = buf + before;
        if (i > 0) {
            memcpy(out, sep, sepLength);
            out += sepLength;
        }
        memcpy(out, items[i], itemLength);
    }
    // The result is the text length without its terminator.
    return static_cast<int>(total);
}
