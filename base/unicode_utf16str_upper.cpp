// Upper-casing of UTF-16 text into a buffer that grows when needed.
#include <stdlib.h>
#include <unicode/ustring.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "unicode_utf16str_upper";
constexpr char kRootLocale[] = "";
}  // namespace

int VLIBCUnicodeUtf16strUpper(const UChar *src, UChar **buf, int capacity) {
    if (src == nullptr || buf == nullptr || capacity <= 0) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(*buf, capacity, src, -1, kRootLocale, &status);
    if (U_SUCCESS(status) && length < capacity) {
        return length;
    }
    if (U_FAILURE(status) && length < capacity) {
        VLIBCErrorSet(VLIBC_ERR_UNICODE, kSource, __LINE__);
        return -1;
    }
    // Too long, or it filled the buffer so that no terminator was written: make room for both.
    auto *bigger = static_cast<UChar *>(realloc(*buf, sizeof(UChar) * (length + 1)));
    if (bigger == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return -1;
    }
    *buf = bigger;
    status = U_ZERO_ERROR;
    length = u_strToUpper(*buf, length + 1, src, -1, kRootLocale, &status);
    if (U_FAILURE(status)) {
        VLIBCErrorSet(VLIBC_ERR_UNICODE, kSource, __LINE__);
        return -1;
    }
    return length;
}
