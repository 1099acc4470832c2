// Volume paths: the class and number a path's prefix names, and the root of its volume or share.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string_view>

#include "vexa.h"

namespace {

constexpr char kSource[] = "volume_path_parse";

// One recognised prefix: the volume class it names and how strictly the text after it is checked.
struct VolumePrefix {
    const char *prefix;
    int32_t type;
    bool digitsOnly;  // only digits may follow, up to the next '/' or the end
};

// "/volume" is a prefix of the others, so it is tried last.
constexpr VolumePrefix kPrefixes[] = {
    {"/volumeX", VEXA_VOLUME_TYPE_VOLUMEX, true},
    {"/volumeUSB", VEXA_VOLUME_TYPE_USB, false},
    {"/volumeSATA", VEXA_VOLUME_TYPE_SATA, false},
    {"/volumeGluster", VEXA_VOLUME_TYPE_GLUSTER, false},
    {"/volume", VEXA_VOLUME_TYPE_INTERNAL, true},
};

// Compares only strlen(prefix) bytes, so any longer text that begins with prefix matches.
bool StartsWith(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void SetRoot(VEXAVolumeRootInfo *out, int32_t type, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Writes the root into the fixed szRoot buffer, cut at its size, and records the class beside it.
void SetRoot(VEXAVolumeRootInfo *out, int32_t type, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf(out->szRoot, sizeof(out->szRoot), fmt, ap);
    va_end(ap);
    out->type = type;
}

// The component of path that begins at offset: the characters up to the next '/' or the end.
std::string_view Component(const char *path, int offset) {
    const char *begin = path + offset;
    return std::string_view(begin, strcspn(begin, "/"));
}

}  // namespace

// Returns 1 with type and number filled, 0 when no prefix fits or a digits-only prefix is followed
// by something else, and -1 on null input.
int VEXAVolumePathParse(const char *path, VEXAVolumePathInfo *out) {
    if (path == nullptr || out == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // Example of why the order matters: "/volumeUSB2" also begins with "/volume", whose
    // digits-only check would stop at 'U' and return 0.
    for (const auto &entry : kPrefixes) {
        if (!StartsWith(path, entry.prefix)) {
            continue;
        }
        const char *rest = path + strlen(entry.prefix);
        // USB, SATA and Gluster prefixes accept any text after them; atoi then gives 0 when no
        // digits follow, as for "/volumeUSBx".
        if (entry.digitsOnly) {
            for (const char *p = rest; *p != '\0' && *p != '/'; ++p) {
                if (*p < '0' || *p > '9') {
                    syslog(LOG_DEBUG, "%s:%d NOT supported volume path: %s", kSource, __LINE__,
                           path);
                    return 0;
                }
            }
        }
        // atoi stops at the first non-digit: "/volume12/share" gives 12, and a bare "/volume"
        // gives 0.
        out->number = atoi(rest);
        out->type = entry.type;
        return 1;
    }
    syslog(LOG_DEBUG, "%s:%d NOT supported volume path: %s", kSource, __LINE__, path);
    return 0;
}

// Returns 0 with the root of the volume, snapshot or share that path lies on, and -1 when no form
// fits. Forms are tried from most to least specific, because sscanf needs only the start of path
// to match.
int VEXAVolumeRootPathGet(const char *path, VEXAVolumeRootInfo *out) {
    if (path == nullptr || out == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    int n = 0;
    int a = 0;
    int b = 0;
    int offset = -1;
    // Must come before the plain form, which would also match "/volume1.snap_2" and keep only
    // "/volume1".
    if (sscanf(path, "/volume%d.snap_%d", &n, &a) == 2) {
        SetRoot(out, VEXA_VOLUME_TYPE_INTERNAL, "/volume%d.snap_%d", n, a);
        return 0;
    }
    // Anything after the number is dropped: "/volume3/share/x" gives "/volume3". "/volumeUSB1"
    // fails here because %d cannot read 'U'.
    if (sscanf(path, "/volume%d", &n) == 1) {
        SetRoot(out, VEXA_VOLUME_TYPE_INTERNAL, "/volume%d", n);
        return 0;
    }
    if (sscanf(path, "/volumeGluster%d", &n) == 1) {
        SetRoot(out, VEXA_VOLUME_TYPE_GLUSTER, "/volumeGluster%d", n);
        return 0;
    }
    if (sscanf(path, "/volumeX%d", &n) == 1) {
        SetRoot(out, VEXA_VOLUME_TYPE_VOLUMEX, "/volumeX%d", n);
        return 0;
    }
    // Example: "/volumeUSB1/usbshare2-3/dir" gives "/volumeUSB1/usbshare2-3".
    // "/volumeUSB1/usbshare2" lacks the third number and falls through to the next test.
    if (sscanf(path, "/volumeUSB%d/usbshare%d-%d", &n, &a, &b) == 3) {
        SetRoot(out, VEXA_VOLUME_TYPE_USB, "/volumeUSB%d/usbshare%d-%d", n, a, b);
        return 0;
    }
    // %n stores the offset just past the '/' and is not counted in the return value. It stays -1
    // when the text ends before the '/', so offset > 0 means a share component follows, possibly
    // an empty one.
    if (sscanf(path, "/volumeUSB%d/%n", &n, &offset) == 1 && offset > 0) {
        // A share qualifies by its first eight characters alone (usbshare1 is one too).
        const std::string_view share = Component(path, offset);
        if (share.starts_with("usbshare")) {
            SetRoot(out, VEXA_VOLUME_TYPE_USB, "/volumeUSB%d/%.*s", n,
                    static_cast<int>(share.size()), share.data());
            return 0;
        }
    }
    if (sscanf(path, "/volumeSATA%d/satashare%d-%d", &n, &a, &b) == 3) {
        SetRoot(out, VEXA_VOLUME_TYPE_SATA, "/volumeSATA%d/satashare%d-%d", n, a, b);
        return 0;
    }
    // Reset, so that an offset left from the USB test cannot count as a SATA share offset.
    offset = -1;
    if (sscanf(path, "/volumeSATA%d/%n", &n, &offset) == 1 && offset > 0 &&
        Component(path, offset) == "satashare") {
        SetRoot(out, VEXA_VOLUME_TYPE_SATA, "/volumeSATA%d/satashare", n);
        return 0;
    }
    if (sscanf(path, "/volumeSATA/satashare%d-%d", &a, &b) == 2) {
        SetRoot(out, VEXA_VOLUME_TYPE_SATA, "/volumeSATA/satashare%d-%d", a, b);
        return 0;
    }
    // Anything after the prefix is dropped: "/volumeSATA/satashare7" lacks the "-%d" above and
    // maps to the bare "/volumeSATA/satashare".
    if (StartsWith(path, "/volumeSATA/satashare")) {
        SetRoot(out, VEXA_VOLUME_TYPE_SATA, "/volumeSATA/satashare");
        return 0;
    }
    return -1;
}
