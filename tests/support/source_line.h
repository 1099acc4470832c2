// Matching log messages that begin with "<source>:<line> ", whatever the line number.
#ifndef SOURCE_LINE_H
#define SOURCE_LINE_H

#include <ctype.h>

#include <string>

namespace testsupport {

// Whether text is "<source>:<digits> <message>".
inline bool IsSourceLineMessage(const std::string &text, const std::string &source,
                                const std::string &message) {
    const std::string head = source + ":";
    if (text.compare(0, head.size(), head) != 0) {
        return false;
    }
    size_t pos = head.size();
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    return pos > head.size() && text.compare(pos, std::string::npos, " " + message) == 0;
}

}  // namespace testsupport

#endif  // SOURCE_LINE_H
