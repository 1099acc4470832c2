// Trimming of blanks and of one pair of enclosing double quotes.
#include <stdint.h>
#include <string.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "string_trim_space";

// Vertical tab and form feed are not blanks in key=value files.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace

int VLIBCStringTrimSpace(char *src, char *dst) {
    if (src == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    const size_t srcLen = strlen(src);
    const auto srcAddr = reinterpret_cast<uintptr_t>(src);
    const auto dstAddr = reinterpret_cast<uintptr_t>(dst);
    // A destination inside the source after its start would be overwritten while being read.
    if (dst != nullptr && dstAddr > srcAddr && dstAddr <= srcAddr + srcLen) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    char *out = (dst == nullptr) ? src : dst;

    const char *begin = src;
    while (IsBlank(*begin)) {
        ++begin;
    }
    if (*begin == '\0') {
        *out = '\0';
        return 0;
    }
    const char *end = src + srcLen;  // one past the last character kept
    while (IsBlank(end[-1])) {
        --end;
    }
    if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    const size_t len = static_cast<size_t>(end - begin);
    memmove(out, begin, len);
    out[len] = '\0';
    return static_cast<int>(len);
}
