// Test whether a key=value line defines a given key.
#include <stdlib.h>
#include <string.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "file_line_key_match";
}

int VLIBCFileLineKeyMatch(char *line, const char *key) {
    if (line == nullptr || key == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return 0;
    }
    vlibc::MallocPtr<char> work(static_cast<char *>(malloc(strlen(line) + 1)));
    if (!work) {
        return 0;
    }
    if (line[0] == '#' || line[0] == ';') {
        return 0;
    }
    // Cuts the line itself: afterwards it reads as its text before its first '='.
    char *rest = line;
    char *piece = VLIBCStrSep(&rest, "=");
    if (piece == nullptr) {
        return 0;
    }
    if (VLIBCStringTrimSpace(piece, work.get()) < 0) {
        return 0;
    }
    return strcmp(work.get(), key) == 0 ? 1 : 0;
}
