// Upper-casing of UTF-8 text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include "unicode_internal.h"

namespace {
constexpr char kSource[] = "unicode_utf8str_upper";
}

// Returns the result's byte length even when it does not fit, like snprintf, or -1 on failure;
// dstSize 0 with a null dst only measures.
int VLIBCUnicodeUtf8strUpper(const char *src, char *dst, int dstSize) {
    if (src == nullptr || dstSize < 0 || (dstSize > 0 && dst == nullptr)) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // Empty input skips all conversion and allocation.
    if (*src == '\0') {
        if (dstSize > 0) {
            *dst = '\0';
        }
        return 0;
    }
    vlibc::MallocPtr<UChar> upper;
    const int upperLength = vlibc::internal::Utf8ToUpperUtf16(src, upper, kSource);
    if (upperLength < 0) {
        return -1;
    }
    // Every UTF-16 unit takes at most three bytes in UTF-8.
    if (upperLength > (INT32_MAX - 1) / 6) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return -1;
    }
    // The buffer takes six bytes per unit plus one for the terminator; the guard above keeps this
    // product within int32_t.
    const int32_t utf8Capacity = 6 * upperLength + 1;
    vlibc::MallocPtr<char> utf8(static_cast<char *>(malloc(static_cast<size_t>(utf8Capacity))));
    if (!utf8) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf8Length = 0;
    u_strToUTF8(utf8.get(), utf8Capacity, &utf8Length, upper.get(), upperLength, &status);
    if (U_FAILURE(status)) {
        VLIBCErrorSet(VLIBC_ERR_UNICODE, kSource, __LINE__);
        return -1;
    }
    // Example: a 5-byte result copies 6 bytes, terminator included, when dstSize is 6; with
    // dstSize 5 only an empty string is written, and 5 is still returned.
    if (utf8Length < dstSize) {
        memcpy(dst, utf8.get(), static_cast<size_t>(utf8Length) + 1);
    } else if (dstSize > 0) {
        *dst = '\0';  // a result of dstSize or more tells the caller it did not fit
    }
    return utf8Length;
}
