// The tests' update directory builder: what its archives unpack to and how it writes VERSION.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "update_dir.h"
#include "vlibc.h"

namespace {

using testsupport::TempDir;
using testsupport::UpdateDir;

TEST(UpdateDirBuilder, ArchivesUnpackToWhatWasAskedFor) {
    TempDir tmp;
    UpdateDir dir(tmp.file("upd"));
    const std::string payload = testsupport::ImageBytes(100000, 5);
    // hda1.tgz is an xz-compressed tar despite its name, so it is unpacked below with xz -dc piped
    // into tar. The returned size exceeds the payload by the tar framing.
    const size_t tarSize = dir.SystemArchive({{"etc/rootfs.bin", payload}});
    dir.Bundles({{"A.spk", "package A\n"}});
    dir.Version({{"majorversion", "7"}, {"buildnumber", "7300"}});

    const std::string unpacked = tmp.file("unpacked");
    ASSERT_EQ(testsupport::Shell("mkdir " + vlibc::ShellQuote(unpacked) + " && xz -dc " +
                                 vlibc::ShellQuote(dir.file("hda1.tgz")) + " | tar -C " +
                                 vlibc::ShellQuote(unpacked) + " -xf -"),
              0);
    EXPECT_EQ(testsupport::ReadFile(unpacked + "/etc/rootfs.bin"), payload);
    EXPECT_GT(tarSize, payload.size());
    // The two bundles are checked only as valid xz streams, not for their content.
    for (const char *bundle : {"indexdb.txz", "vexahdpack_img.txz"}) {
        EXPECT_EQ(testsupport::Shell("xz -t " + vlibc::ShellQuote(dir.file(bundle))), 0) << bundle;
    }
    EXPECT_EQ(testsupport::ReadFile(dir.file("packages/A.spk")), "package A\n");
    // VERSION is written as key="value" lines, in the order the pairs were given.
    EXPECT_EQ(testsupport::ReadFile(dir.file("VERSION")),
              "majorversion=\"7\"\nbuildnumber=\"7300\"\n");
}

}  // namespace
