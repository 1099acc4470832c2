// Case-insensitive comparison of UTF-8 texts in root collation order.
#include <unicode/ucol.h>

#include "unicode_internal.h"

namespace {
constexpr char kSource[] = "unicode_utf8str_case_cmp";
}

// Returns -1, 0 or 1 by root collation order; -2, which is never an order, means a null argument,
// no collator or a failed conversion.
int VLIBCUnicodeUtf8strCaseCmp(const char *s1, const char *s2) {
    if (s1 == nullptr || s2 == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -2;
    }
    UCollator *collator = VLIBCUnicodeOpenCollator();
    if (collator == nullptr) {
        return -2;
    }
    vlibc::MallocPtr<UChar> upper1;
    vlibc::MallocPtr<UChar> upper2;
    if (vlibc::internal::Utf8ToUpperUtf16(s1, upper1, kSource) < 0 ||
        vlibc::internal::Utf8ToUpperUtf16(s2, upper2, kSource) < 0) {
        return -2;
    }
    // Both texts are upper-cased first, so texts that differ only in case compare equal;
    // UCOL_GREATER takes the default branch.
    switch (ucol_strcoll(collator, upper1.get(), -1, upper2.get(), -1)) {
        case UCOL_LESS:
            return -1;
        case UCOL_EQUAL:
            return 0;
        default:
            return 1;
    }
}
