// Quoting of outside values for shell command lines.
#include "vlibc.h"

namespace vlibc {

std::string ShellQuote(std::string_view value) {
    // Inside single quotes the shell takes every character literally except the single quote
    // itself, which is closed, escaped and reopened.
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace vlibc
