// Token splitter that passes over empty tokens.
#include <string.h>

#include "vlibc.h"

char *VLIBCStrSep(char **p, const char *delim) {
    if (p == nullptr || *p == nullptr || delim == nullptr) {
        return nullptr;
    }
    char *token;
    while ((token = strsep(p, delim)) != nullptr) {
        if (*token != '\0') {
            return token;
        }
    }
    return nullptr;
}
