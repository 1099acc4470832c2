// Add-on packages that block an update from the middle range of installed releases.
#ifndef VERSION_RULES_INTERNAL_H
#define VERSION_RULES_INTERNAL_H

// One add-on package: its directory under "/var/packages" and the name the user knows it by.
struct UPDTBlockedPackage {
    const char *szDir;
    const char *szDisplayName;
};

// Packages the new release does not support, in the order their names are shown.
inline constexpr int kBlockedPackageCount = 12;
extern const UPDTBlockedPackage blockedPackageTable[kBlockedPackageCount];

#endif  // VERSION_RULES_INTERNAL_H
