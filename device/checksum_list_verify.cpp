// Verification of a directory against its checksum list "checksum.vexa".
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "checksum_internal.h"
#include "vexa.h"

namespace {

using namespace vexa::checksum;

constexpr uint32_t kMismatch = VLIBC_ERR_CHECKSUM_MISMATCH;

// Joins a directory and a name with a '/' between them. The join is never cut: a cut path would
// name another file, whose content would then be taken for the listed one.
std::string JoinPath(const char *dir, const char *name) {
    return std::string(dir) + "/" + name;
}

// A number word as a signed 32-bit value: strtol's reading, held to the 32-bit range as the
// list's numbers are.
long Number(const char *word) {
    return std::clamp<long>(strtol(word, nullptr, 10), INT32_MIN, INT32_MAX);
}

// Closes a child stream of the checksum tool, unless the caller took it over.
struct ToolStream {
    FILE *fp = nullptr;
    ~ToolStream() {
        if (fp != nullptr) {
            (void)VLIBCProcPclose(fp);
        }
    }
};

// The buffer that getline grows for the tool's output lines.
struct ToolLine {
    char *text = nullptr;
    size_t capacity = 0;
    ~ToolLine() { free(text); }
};

// Fills the scratch file with what the checksum tool says about the file at path (or, for
// files the tool is not run on, a fixed "0 size" line); 0 or an error code.
uint32_t SaveToolOutput(const char *path, const struct stat &st) {
    // Close-on-exec: the checksum tool started below must not hold the scratch file.
    vlibc::File out(fopen(kToolOutputPath, "we"));
    if (!out) {
        return VLIBC_ERR_SYSTEM;
    }
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISLNK(st.st_mode)) {
        char text[32];
        const int len = S_ISLNK(st.st_mode)
                            ? snprintf(text, sizeof text, "0 %ld\n", static_cast<long>(st.st_size))
                            : snprintf(text, sizeof text, "0 0\n");
        if (fwrite(text, 1, static_cast<size_t>(len), out.get()) != static_cast<size_t>(len) ||
            fflush(out.get()) != 0) {
            return VLIBC_ERR_SYSTEM;
        }
        return 0;
    }

    ToolStream tool;
    // The directory comes from the caller and may be relative: "--" keeps a path that begins
    // with "-" an operand of the tool.
    tool.fp = VLIBCProcPopen(kToolPath, "r", "-o", "3", "--", path, static_cast<char *>(nullptr));
    if (tool.fp == nullptr) {
        return VLIBC_ERR_SYSTEM;
    }
    ToolLine line;
    ssize_t len;
    while ((len = getline(&line.text, &line.capacity, tool.fp)) > 0) {
        if (fwrite(line.text, 1, static_cast<size_t>(len), out.get()) != static_cast<size_t>(len)) {
            return VLIBC_ERR_WRITE_FAILED;
        }
    }
    if (fflush(out.get()) != 0) {
        return VLIBC_ERR_WRITE_FAILED;
    }
    FILE *fp = tool.fp;
    tool.fp = nullptr;
    if (VLIBCProcPclose(fp) != 0) {
        return VLIBC_ERR_SYSTEM;
    }
    return 0;
}

// Checks the closing "#" line (the text after the "#") against the column totals.
bool TrailerMatches(const char *text, int64_t sizes, int64_t offsets, int64_t sums) {
    const char *cursor = text;
    char word[kNumberToken + 1];
    if (!NextToken(&cursor, word, kNumberToken) || strcmp(word, "Vexacksum") != 0) {
        return false;
    }
    for (int64_t total : {sizes, offsets, sums}) {
        if (!NextToken(&cursor, word, kNumberToken) || Number(word) != total) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t VEXAChecksumListVerifyEx(const char *dir, int requireTrailer) {
    const std::string listPath = JoinPath(dir, kListName);
    // Close-on-exec: the checksum tool started for each entry must not hold the list.
    vlibc::File list(fopen(listPath.c_str(), "re"));
    if (!list) {
        return VLIBC_ERR_OPEN_FAILED;
    }
    // Totals are kept wider than the list's 32-bit numbers, so a sum past that range never
    // wraps into a match.
    int64_t sizes = 0;
    int64_t offsets = 0;
    int64_t sums = 0;
    bool entryPassed = false;
    char line[kLineBuffer];
    while (fgets(line, sizeof line, list.get()) != nullptr) {
        if (line[0] == '\n') {
            return VLIBC_ERR_CHECKSUM_MISMATCH;
        }
        if (line[0] == '#') {
            return TrailerMatches(line + 1, sizes, offsets, sums) && entryPassed ? 0 : kMismatch;
        }

        char crc[kNumberToken + 1];
        char size[kNumberToken + 1];
        char name[kPathToken + 1];
        char offsetField[kNumberToken + 1];
        char sum[kNumberToken + 1];
        const char *cursor = line;
        if (!NextToken(&cursor, crc, kNumberToken) || !NextToken(&cursor, size, kNumberToken) ||
            !NextToken(&cursor, name, kPathToken) ||
            !NextToken(&cursor, offsetField, kNumberToken) ||
            !NextToken(&cursor, sum, kNumberToken)) {
            return VLIBC_ERR_CHECKSUM_MISMATCH;
        }

        const std::string joined = JoinPath(dir, name);
        const char *path = joined.c_str();
        struct stat st;
        if (lstat(path, &st) != 0) {
            return VLIBC_ERR_STAT_FAILED;
        }
        uint32_t rc = SaveToolOutput(path, st);
        if (rc != 0) {
            return rc;
        }

        const long field = Number(offsetField);
        offsets += field;
        int offset = static_cast<int>(field);
        if (field < 0) {
            // A negative field would ask the sampler for a random offset, which a file of equal
            // bytes could pass by chance, so a file whose content is sampled refuses it. Devices,
            // FIFOs and empty files have fixed samples whatever the field says; asking with 0
            // keeps the sampler off its random pick even if the file changed since the lstat.
            const bool fixedSample = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) ||
                                     S_ISFIFO(st.st_mode) || st.st_size == 0;
            if (!fixedSample) {
                return VLIBC_ERR_BAD_OFFSET;
            }
            offset = 0;
        }
        int sample = 0;
        int fileSize = 0;
        rc = VEXAChecksumSampleGet(path, &offset, &sample, &fileSize);
        if (rc != 0) {
            return rc;
        }
        if (Number(sum) != sample || Number(size) != fileSize) {
            return VLIBC_ERR_CHECKSUM_MISMATCH;
        }
        sums += sample;
        rc = VEXAChecksumToolOutputCompare(crc, size);
        if (rc != 0) {
            return rc;
        }
        sizes += fileSize;

        if (feof(list.get()) || ferror(list.get())) {
            return requireTrailer != 0 ? kMismatch : 0;
        }
        entryPassed = true;
    }
    return requireTrailer != 0 || !entryPassed ? kMismatch : 0;
}

uint32_t VEXAChecksumListVerify(const char *dir) {
    if (dir == nullptr || *dir == '\0') {
        return VLIBC_ERR_NO_DIRECTORY;
    }
    return VEXAChecksumListVerifyEx(dir, 0);
}
