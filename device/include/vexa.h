// Public interface of the device support library: flash, disks, volumes, checksums and patch files.
#ifndef VEXA_H
#define VEXA_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "vlibc.h"

// ===========================================================================
// MTD flash access and the FIS directory
// ===========================================================================

// ===========================================================================
// Device kernel services
// ===========================================================================

// ===========================================================================
// Disks and partition tables
// ===========================================================================

// ===========================================================================
// Volume paths and mounted file systems
// ===========================================================================

// ===========================================================================
// Directory path creation
// ===========================================================================

// Creates every missing directory of szPath (like mkdir -p); 0 when all exist afterwards, else -1
// with the code in the error state and errno set. Created directories get mode (-1: 0777 under the
// umask) and the owner uid/gid (-1 each: no chown; one -1: the effective id). replaceNonDir
// unlinks a non-directory in the way. failPos, when given, points into szPath where the walk
// stopped: the character ending the failing prefix, or the end of the path on success.
int VEXAFSMkdirP(const char *szPath, const char **failPos, int replaceNonDir, int uid, int gid,
                 int mode);

// ===========================================================================
// Checksum list
// ===========================================================================

// These functions return 0 or a VLIBC_ERR_* code and leave the error state alone.

// Samples a file for its checksum list entry: *offset on entry is negative (pick a random
// offset) or an entry's offset field (size plus offset). On success writes the size, the offset
// used and the sum of the up to four bytes there.
uint32_t VEXAChecksumSampleGet(const char *path, int *offset, int *sample, int *size);
// Verifies dir against its "checksum.vexa"; VLIBC_ERR_NO_DIRECTORY for a null or empty dir.
uint32_t VEXAChecksumListVerify(const char *dir);
// Verifies dir against its "checksum.vexa"; with requireTrailer the list must end with a valid
// closing "#" line of totals.
uint32_t VEXAChecksumListVerifyEx(const char *dir, int requireTrailer);
// Compares the first two words of the checksum tool's output saved in "/tmp/cksum.tmp" with an
// entry's crc and size words.
uint32_t VEXAChecksumToolOutputCompare(const char *crc, const char *size);

// ===========================================================================
// Extra patch files of an update directory
// ===========================================================================

// Lists the regular files of dir, except the update files handled by name, into 64-byte slots
// (bytes is the array's size). 0 with *count names stored; -1 bad arguments; -5 the directory
// cannot be opened; -7 a further name does not fit (*count names stay valid). Only logs.
int VEXASystemPatchFileGet(const char *dir, char rgszPathInfo[][64], int bytes, int *count);

#endif  // VEXA_H
