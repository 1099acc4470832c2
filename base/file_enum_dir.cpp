// Listing the entries of a directory, filtered by kind and by name.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "vlibc.h"

namespace {
constexpr char kSource[] = "file_enum_dir";
}

int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBCStrList **plist, int flags) {
    if (dir == nullptr || plist == nullptr || *plist == nullptr || flags < 0) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    vlibc::Dir stream(opendir(dir));
    if (!stream) {
        VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kSource, __LINE__);
        return -1;
    }
    if ((flags & (VLIBC_FILE_ENUM_DIR | VLIBC_FILE_ENUM_REG)) == 0) {
        flags |= VLIBC_FILE_ENUM_DIR | VLIBC_FILE_ENUM_REG;
    }
    while (const dirent *entry = readdir(stream.get())) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        struct stat st;
        // Looked up in the open directory itself, so that no joined path can be cut to name
        // another entry. Links are followed; an entry whose status cannot be read (a dangling
        // link) is left out.
        if (fstatat(dirfd(stream.get()), entry->d_name, &st, 0) != 0) {
            continue;
        }
        const bool wanted = (S_ISDIR(st.st_mode) && (flags & VLIBC_FILE_ENUM_DIR) != 0) ||
                            (S_ISREG(st.st_mode) && (flags & VLIBC_FILE_ENUM_REG) != 0);
        if (!wanted) {
            continue;
        }
        if (pattern != nullptr && VLIBCFileLineMatch(entry->d_name, pattern, flags) == 0) {
            continue;
        }
        (void)VLIBCListInsert(plist, entry->d_name);  // a name that cannot be added is left out
    }
    return (*plist)->count;
}
