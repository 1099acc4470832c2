// Matching a text against a pattern: prefix, suffix or anywhere, optionally without case.
#include <stdlib.h>
#include <string.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "file_line_match";

// Upper-case form of text in a buffer of its length plus one, or of the length the upper-case
// form needs when that is more (some letters grow, such as a sharp s into two). False on failure
// (recorded).
bool UpperCopy(const char *text, vlibc::MallocPtr<char> &copy) {
    size_t size = strlen(text) + 1;
    copy.reset(static_cast<char *>(malloc(size)));
    if (!copy) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return false;
    }
    const int length = VLIBCUnicodeUtf8strUpper(text, copy.get(), static_cast<int>(size));
    if (length < 0) {
        return false;
    }
    if (static_cast<size_t>(length) < size) {
        return true;
    }
    size = static_cast<size_t>(length) + 1;
    copy.reset(static_cast<char *>(malloc(size)));
    if (!copy) {
        VLIBCErrorSet(VLIBC_ERR_OUT_OF_MEMORY, kSource, __LINE__);
        return false;
    }
    return VLIBCUnicodeUtf8strUpper(text, copy.get(), static_cast<int>(size)) == length;
}

}  // namespace

int VLIBCFileLineMatch(const char *text, const char *pattern, int flags) {
    if (text == nullptr || pattern == nullptr || flags < 0) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return 0;
    }
    if (text[0] == '#' || text[0] == ';') {
        return 0;
    }
    vlibc::MallocPtr<char> upperText;
    vlibc::MallocPtr<char> upperPattern;
    if ((flags & VLIBC_FILE_MATCH_NOCASE) != 0) {
        if (!UpperCopy(text, upperText) || !UpperCopy(pattern, upperPattern)) {
            return 0;
        }
        text = upperText.get();
        pattern = upperPattern.get();
    }
    const size_t patternLength = strlen(pattern);
    if ((flags & VLIBC_FILE_MATCH_PREFIX) != 0) {
        return strncmp(text, pattern, patternLength) == 0 ? 1 : 0;
    }
    if ((flags & VLIBC_FILE_MATCH_SUFFIX) != 0) {
        // The text ends at its last line feed, so that a line read with it still matches.
        const char *lineFeed = strrchr(text, '\n');
        const size_t textLength =
            lineFeed != nullptr ? static_cast<size_t>(lineFeed - text) : strlen(text);
        return textLength >= patternLength &&
                       memcmp(text + textLength - patternLength, pattern, patternLength) == 0
                   ? 1
                   : 0;
    }
    return strstr(text, pattern) != nullptr ? 1 : 0;
}
