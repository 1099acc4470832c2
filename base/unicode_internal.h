// Conversion of UTF-8 text to its upper-case UTF-16 form, shared by the Unicode functions.
#ifndef VLIBC_UNICODE_INTERNAL_H
#define VLIBC_UNICODE_INTERNAL_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include "vlibc.h"

namespace vlibc::internal {

// Upper-cases UTF-8 text into a new UTF-16 buffer held by upper. Its length in code units, or -1
// with a failure recorded under source (ill-formed UTF-8 included).
inline int Utf8ToUpperUtf16(const char *src, MallocPtr<UChar> &upper, const char *source) {
    const size_t srcLength = strlen(src);
    // 2 x length + 1 units always hold the UTF-16 form; beyond int32_t no buffer can be asked.
    if (srcLength > (INT32_MAX - 1) / 2) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, source, __LINE__);
        return -1;
    }
    const int32_t wideCapacity = static_cast<int32_t>(2 * srcLength + 1);
    MallocPtr<UChar> wide(static_cast<UChar *>(malloc(sizeof(UChar) * wideCapacity)));
    if (!wide) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, source, __LINE__);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t wideLength = 0;
    // No substitution character: ill-formed input fails instead of being repaired.
    u_strFromUTF8(wide.get(), wideCapacity, &wideLength, src, -1, &status);
    if (U_FAILURE(status)) {
        VLIBCErrorSet(VLIBC_ERR_UNICODE, source, __LINE__);
        return -1;
    }
    const int32_t upperCapacity = 2 * wideLength + 1;
    UChar *buffer = static_cast<UChar *>(malloc(sizeof(UChar) * upperCapacity));
    if (buffer == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, source, __LINE__);
        return -1;
    }
    // The upper-casing may replace the buffer; the owner takes whatever it ends up as.
    const int upperLength = VLIBCUnicodeUtf16strUpper(wide.get(), &buffer, upperCapacity);
    upper.reset(buffer);
    return upperLength;
}

}  // namespace vlibc::internal

#endif  // VLIBC_UNICODE_INTERNAL_H
