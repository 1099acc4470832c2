// Tests of volume path classification, volume roots and free space.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <string>

#include "test_support.h"
#include "vexa.h"

namespace {

struct ParseCase {
    const char *path;
    int result;
    int32_t type;
    int32_t number;
};

TEST(VolumePathParse, ClassifiesByPrefix) {
    // Digits after a prefix give the number, and no digits give 0. A letter right after the number
    // rejects the path ("/volume1a", "/volumeX3b"), but "/volumeUSBx" is still USB with number 0.
    // "/volumes" is not a prefix match.
    const ParseCase cases[] = {
        {"/volume", 1, VEXA_VOLUME_TYPE_INTERNAL, 0},
        {"/volume1", 1, VEXA_VOLUME_TYPE_INTERNAL, 1},
        {"/volume1/", 1, VEXA_VOLUME_TYPE_INTERNAL, 1},
        {"/volume12/share", 1, VEXA_VOLUME_TYPE_INTERNAL, 12},
        {"/volume1a", 0, 0, 0},
        {"/volumes", 0, 0, 0},
        {"/volumeX", 1, VEXA_VOLUME_TYPE_VOLUMEX, 0},
        {"/volumeX3/a", 1, VEXA_VOLUME_TYPE_VOLUMEX, 3},
        {"/volumeX3b", 0, 0, 0},
        {"/volumeUSB", 1, VEXA_VOLUME_TYPE_USB, 0},
        {"/volumeUSBx", 1, VEXA_VOLUME_TYPE_USB, 0},
        {"/volumeUSB2/usbshare", 1, VEXA_VOLUME_TYPE_USB, 2},
        {"/volumeSATA1/satashare", 1, VEXA_VOLUME_TYPE_SATA, 1},
        {"/volumeGluster4", 1, VEXA_VOLUME_TYPE_GLUSTER, 4},
        {"/tmp", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        // The -7 preset lets the else branch show that unsupported paths leave info unwritten.
        VEXAVolumePathInfo info = {-7, -7};
        EXPECT_EQ(c.result, VEXAVolumePathParse(c.path, &info)) << c.path;
        if (c.result == 1) {
            EXPECT_EQ(c.type, info.type) << c.path;
            EXPECT_EQ(c.number, info.number) << c.path;
        } else {
            EXPECT_EQ(-7, info.type) << c.path << ": untouched when unsupported";
            EXPECT_EQ(-7, info.number) << c.path;
        }
    }
}

TEST(VolumePathParse, NullArgumentsRecordBadParameter) {
    VEXAVolumePathInfo info;
    // Clearing the error first shows the bad-parameter code comes from this call.
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(-1, VEXAVolumePathParse(nullptr, &info));
    EXPECT_EQ(VLIBC_ERR_BAD_PARAMETER, VLIBCErrorGet());
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(-1, VEXAVolumePathParse("/volume1", nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_PARAMETER, VLIBCErrorGet());
}

struct RootCase {
    const char *path;
    int result;
    const char *root;
    int32_t type;
};

TEST(VolumeRootPathGet, DerivesTheRoot) {
    // Internal roots drop leading zeros ("/volume007" gives "/volume7") and any text after the
    // number except a ".snap_N" suffix, so "/volume1abc" works here though parsing rejects it. USB
    // and SATA roots include the share entry. "/volumeUSB2/usbshare1" is accepted while
    // "/volumeSATA1/satashare2" without a dash part is not. A bare "/volume" fails here though
    // parsing accepts it.
    const RootCase cases[] = {
        {"/volume1.snap_4/dir", 0, "/volume1.snap_4", VEXA_VOLUME_TYPE_INTERNAL},
        {"/volume1abc", 0, "/volume1", VEXA_VOLUME_TYPE_INTERNAL},
        {"/volume007/x", 0, "/volume7", VEXA_VOLUME_TYPE_INTERNAL},
        {"/volume3/share/a", 0, "/volume3", VEXA_VOLUME_TYPE_INTERNAL},
        {"/volumeGluster2/x", 0, "/volumeGluster2", VEXA_VOLUME_TYPE_GLUSTER},
        {"/volumeX5/y", 0, "/volumeX5", VEXA_VOLUME_TYPE_VOLUMEX},
        {"/volumeUSB2/usbshare1-3/f", 0, "/volumeUSB2/usbshare1-3", VEXA_VOLUME_TYPE_USB},
        {"/volumeUSB2/usbsharefoo/f", 0, "/volumeUSB2/usbsharefoo", VEXA_VOLUME_TYPE_USB},
        {"/volumeUSB2/usbshare1", 0, "/volumeUSB2/usbshare1", VEXA_VOLUME_TYPE_USB},
        {"/volumeUSB2/usbshar/f", -1, nullptr, 0},
        {"/volumeUSB1/", -1, nullptr, 0},
        {"/volumeUSB1", -1, nullptr, 0},
        {"/volumeSATA1/satashare2-7/f", 0, "/volumeSATA1/satashare2-7", VEXA_VOLUME_TYPE_SATA},
        {"/volumeSATA1/satashare/f", 0, "/volumeSATA1/satashare", VEXA_VOLUME_TYPE_SATA},
        {"/volumeSATA1/satashare2/f", -1, nullptr, 0},
        {"/volumeSATA/satashare3-4/g", 0, "/volumeSATA/satashare3-4", VEXA_VOLUME_TYPE_SATA},
        {"/volumeSATA/satashare", 0, "/volumeSATA/satashare", VEXA_VOLUME_TYPE_SATA},
        {"/volume", -1, nullptr, 0},
        {"/tmp/x", -1, nullptr, 0},
    };
    for (const auto &c : cases) {
        VEXAVolumeRootInfo info;
        // Filling with 0x5A makes a missing terminator or an unset type show up in the checks.
        memset(&info, 0x5A, sizeof(info));
        ASSERT_EQ(c.result, VEXAVolumeRootPathGet(c.path, &info)) << c.path;
        if (c.result == 0) {
            EXPECT_STREQ(c.root, info.szRoot) << c.path;
            EXPECT_EQ(c.type, info.type) << c.path;
        }
    }
}

TEST(VolumeRootPathGet, LongShareIsCutTo127Characters) {
    const std::string share = "usbshare" + std::string(300, 'q');
    VEXAVolumeRootInfo info;
    ASSERT_EQ(0, VEXAVolumeRootPathGet(("/volumeUSB1/" + share + "/f").c_str(), &info));
    // The root keeps only the first 127 characters of the volume prefix plus share, and the "/f"
    // after the share is dropped.
    EXPECT_EQ(("/volumeUSB1/" + share).substr(0, 127), info.szRoot);
}

TEST(VolumeRootPathGet, NullArgumentsRecordBadParameter) {
    VEXAVolumeRootInfo info;
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(-1, VEXAVolumeRootPathGet(nullptr, &info));
    EXPECT_EQ(VLIBC_ERR_BAD_PARAMETER, VLIBCErrorGet());
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(-1, VEXAVolumeRootPathGet("/volume1", nullptr));
    EXPECT_EQ(VLIBC_ERR_BAD_PARAMETER, VLIBCErrorGet());
}

TEST(FSGetFSAvailSize, MatchesStatfsAndIsZeroOnFailure) {
    testsupport::TempDir dir;
    struct statfs st;
    ASSERT_EQ(0, statfs(dir.path().c_str(), &st));
    // f_bavail times f_bsize is the space available to unprivileged users. The check allows a 64
    // MiB difference.
    const uint64_t expected =
        static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
    // Free space may move a little between the two calls on a shared file system.
    const uint64_t got = VEXAFSGetFSAvailSize(dir.path().c_str());
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(got), 64.0 * 1024 * 1024);
    EXPECT_GT(got, 0u);
    // A missing path and a null path both give 0 instead of an error code.
    EXPECT_EQ(0u, VEXAFSGetFSAvailSize(dir.file("missing/deeper").c_str()));
    EXPECT_EQ(0u, VEXAFSGetFSAvailSize(nullptr));
}

}  // namespace
