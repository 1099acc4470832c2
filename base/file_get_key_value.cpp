// Reading the value of one key from a key=value file.
#include <string.h>

#include "file_internal.h"
#include "vlibc.h"

namespace {
constexpr char kSource[] = "file_get_key_value";
}

int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int len, int flags) {
    if (path == nullptr || key == nullptr || flags < 0 || (buf == nullptr && len != 0)) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    vlibc::File fp(fopen(path, "r"));
    if (!fp) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }
    const bool lastMatch = (flags & VLIBC_FILE_LAST_MATCH) != 0;
    long result = 0;  // value length plus one; 0 while no value was found
    vlibc::internal::LineReader reader(fp.get());
    // A read error ends the scan like the end of the file.
    while (reader.Next() >= 0) {
        vlibc::MallocPtr<char> copy(strdup(reader.line()));
        if (!copy || VLIBCFileLineKeyMatch(copy.get(), key) == 0) {
            continue;
        }
        char *value = vlibc::internal::KeyValueText(reader.line());
        if (value != nullptr) {
            result = static_cast<long>(VLIBCStringTrimSpace(value, nullptr)) + 1;
            if (buf != nullptr && result <= len) {
                memcpy(buf, value, static_cast<size_t>(result));
            }
        }
        // Without the flag the first line of the key decides, even one without a value.
        if (!lastMatch) {
            break;
        }
    }
    fp.reset();
    if (buf != nullptr && result > len) {
        VLIBCErrorSet(VLIBC_ERR_VALUE_TOO_LONG, kSource, __LINE__);
        return -1;
    }
    if (result == 0) {
        VLIBCErrorSet(VLIBC_ERR_KEY_NOT_FOUND, kSource, __LINE__);
        return 0;
    }
    return static_cast<int>(result);
}
