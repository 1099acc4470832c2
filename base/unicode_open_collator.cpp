// The process-wide root collator, opened on first use.
#include <unicode/ucol.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "unicode_open_collator";
// Kept for the life of the process; opening loads collation data. Set without a lock: the
// program has one thread.
UCollator *gCollator = nullptr;
}  // namespace

UCollator *VLIBCUnicodeOpenCollator(void) {
    if (gCollator != nullptr) {
        return gCollator;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator *collator = ucol_open("", &status);
    if (U_FAILURE(status) && collator != nullptr) {
        ucol_close(collator);
        collator = nullptr;
    }
    gCollator = collator;  // null again when it failed, so that the next call retries
    if (collator == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
    }
    return collator;
}
