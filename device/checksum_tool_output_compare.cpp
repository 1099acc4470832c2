// Token rules of the checksum list and the comparison of the checksum tool's saved output.
#include <stdio.h>
#include <string.h>

#include "checksum_internal.h"
#include "vexa.h"

namespace vexa::checksum {

bool NextToken(const char **cursor, char *out, size_t maxLen) {
    const char *p = *cursor;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    size_t n = 0;
    while (n < maxLen && *p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') {
        out[n++] = *p++;
    }
    // Terminated even when nothing is copied: on false, out is an empty string and *cursor rests
    // on the NUL or newline that stopped it.
    out[n] = '\0';
    *cursor = p;
    return n > 0;
}

}  // namespace vexa::checksum

// Compares text, not numbers: the first two words of the saved tool output must equal crc and size
// exactly, so "07" against "7" is a mismatch; later words are ignored.
uint32_t VEXAChecksumToolOutputCompare(const char *crc, const char *size) {
    using namespace vexa::checksum;
    vlibc::File fp(fopen(kToolOutputPath, "r"));
    if (!fp) {
        return VLIBC_ERR_OPEN_FAILED;
    }
    char line[kLineBuffer];
    // An empty scratch file reads as a mismatch, not an open failure.
    if (fgets(line, sizeof line, fp.get()) == nullptr || line[0] == '\n') {
        return VLIBC_ERR_CHECKSUM_MISMATCH;
    }
    const char *cursor = line;
    char word[kNumberToken + 1];
    if (!NextToken(&cursor, word, kNumberToken) || strcmp(word, crc) != 0) {
        return VLIBC_ERR_CHECKSUM_MISMATCH;
    }
    if (!NextToken(&cursor, word, kNumberToken) || strcmp(word, size) != 0) {
        return VLIBC_ERR_CHECKSUM_MISMATCH;
    }
    return 0;
}
