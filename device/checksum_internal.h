// Private helpers of the checksum list sources: the list's token rules and fixed names.
#ifndef VEXA_CHECKSUM_INTERNAL_H
#define VEXA_CHECKSUM_INTERNAL_H

#include <stddef.h>

namespace vexa::checksum {

// Where the verification keeps the checksum tool's output for the entry in hand.
inline constexpr char kToolOutputPath[] = "/tmp/cksum.tmp";
inline constexpr char kToolPath[] = "/usr/bin/cksum";
inline constexpr char kListName[] = "checksum.vexa";

// Longest number token and longest path token, in characters.
inline constexpr size_t kNumberToken = 15;
inline constexpr size_t kPathToken = 255;
// Lines are read at most this many characters at a time (the buffer holds one more).
inline constexpr size_t kLineBuffer = 512;

// Cuts the next token out of the text at *cursor: skips blanks (space, tab), then copies at most
// maxLen word characters (anything but NUL, space, tab, newline) into out (maxLen + 1 bytes) and
// moves *cursor past them. A longer run of word characters goes on as the next token. False when
// no word character follows the blanks.
bool NextToken(const char **cursor, char *out, size_t maxLen);

}  // namespace vexa::checksum

#endif  // VEXA_CHECKSUM_INTERNAL_H
