// The appliance's partition lister reads the real partition table of its disk.
#include <gtest/gtest.h>

#include "appliance.h"
#include "appliance_disks.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;

// With -N, the real sfdisk prints only the requested row as device, start, end, size, id and name.
// End is start + size - 1, so 2048 + 273042 - 1 = 275089. An absent row (2) or one past the table
// (5) exits 1 with no output.
TEST(PartitionLister, FirstLineIsTheRequestedRow) {
    REQUIRE_ROOT();
    Appliance appliance;
    ApplianceDisks disks(appliance);
    disks.addDisk("/dev/sda", 1400000, {{1, 2048, 273042, "83"}, {3, 1333332, 4000, "fd"}});
    disks.installSfdisk();

    struct Case {
        const char *partition;
        int exitCode;
        const char *out;
    };
    const Case cases[] = {
        {"-N1", 0, "/dev/sda1 2048 275089 273042 83 Linux\n"},
        {"-N3", 0, "/dev/sda3 1333332 1337331 4000 fd Linux raid autodetect\n"},
        {"-N2", 1, ""},
        {"-N5", 1, ""},
    };
    for (const auto &c : cases) {
        const auto result = appliance.run({"/sbin/sfdisk", "-l", "-uS", c.partition, "/dev/sda"});
        EXPECT_EQ(c.exitCode, result.exitCode) << c.partition << " " << result.err;
        EXPECT_EQ(c.out, result.out) << c.partition;
    }
}

// A bare block device with no partition table gives a nonzero exit and empty output, even for -N1.
TEST(PartitionLister, DiskWithoutTableGivesNoRow) {
    REQUIRE_ROOT();
    Appliance appliance;
    ApplianceDisks disks(appliance);
    disks.addBlockDevice("/dev/sdb", 8 << 20);
    disks.installSfdisk();
    const auto result = appliance.run({"/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/sdb"});
    EXPECT_NE(0, result.exitCode);
    EXPECT_EQ("", result.out);
}

}  // namespace
