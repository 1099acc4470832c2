// Helpers shared by the key=value file functions of the base library.
#ifndef VLIBC_FILE_INTERNAL_H
#define VLIBC_FILE_INTERNAL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

namespace vlibc::internal {

// Reads a stream line by line, each line whole with its line feed; owns the line buffer.
class LineReader {
  public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    ~LineReader() { free(line_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Length of the next line, or -1 at the end of the stream or on a read error.
    ssize_t Next() { return length_ = getline(&line_, &capacity_, fp_); }
    char *line() const { return line_; }
    size_t length() const { return length_ < 0 ? 0 : static_cast<size_t>(length_); }

  private:
    FILE *fp_;
    char *line_ = nullptr;
    size_t capacity_ = 0;
    ssize_t length_ = -1;
};

// The text after the '=' that ends a line's key (its first non-empty '='-separated piece), or
// null when the line has no value: no such '=', or nothing but the line end after it.
inline char *KeyValueText(char *line) {
    char *piece = line + strspn(line, "=");
    char *equals = strchr(piece, '=');
    if (equals == nullptr || equals[1] == '\n' || equals[1] == '\0') {
        return nullptr;
    }
    return equals + 1;
}

}  // namespace vlibc::internal

#endif  // VLIBC_FILE_INTERNAL_H
