// Add-on packages the pre-check tells the user about before an update.
#ifndef PRECHECK_INTERNAL_H
#define PRECHECK_INTERNAL_H

#include "version_rules_internal.h"

// Packages that are incompatible with the new release, in the order they are listed.
inline constexpr int kIncompatiblePackageCount = 10;
extern const UPDTBlockedPackage incompatiblePackageTable[kIncompatiblePackageCount];
// Packages the new release will never support, in the order they are listed.
inline constexpr int kNeverSupportedPackageCount = 2;
extern const UPDTBlockedPackage neverSupportedPackageTable[kNeverSupportedPackageCount];

#endif  // PRECHECK_INTERNAL_H
