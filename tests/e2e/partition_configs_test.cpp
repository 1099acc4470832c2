// Partition configurations read through the partition lister, real and scripted.
#include <gtest/gtest.h>

#include <memory>

#include "appliance.h"
#include "appliance_disks.h"

namespace {

using testsupport::Appliance;
using testsupport::ApplianceDisks;

// Path inside the appliance where each test installs the partition-configs binary, which is run
// with a partition number and a disk.
constexpr char kDriver[] = "/drivers/partition-configs";

// Here the lister is the real sfdisk reading an emulated table, and the answer is "size start id".
// Row {1, 2048, 273042, "83"} (number, start, size, id) comes out as "273042 2048 83".
TEST(PartitionConfigs, ReadsTheDisksTable) {
    REQUIRE_ROOT();
    Appliance appliance;
    ApplianceDisks disks(appliance);
    disks.addDisk("/dev/sda", 1400000, {{1, 2048, 273042, "83"}, {3, 1333332, 4000, "fd"}});
    disks.installSfdisk();
    appliance.installBinary("partition-configs", kDriver);

    EXPECT_EQ("273042 2048 83\n", appliance.run({kDriver, "1", "/dev/sda"}).out);
    // A disk given without "/dev/" is accepted; the lister is still handed "/dev/sda" (see
    // RunsTheToolWithTheExactArguments).
    EXPECT_EQ("4000 1333332 fd\n", appliance.run({kDriver, "3", "sda"}).out);
    // "-1 7 77" is the answer whenever no row comes back, here because the table has no partition
    // 2.
    EXPECT_EQ("-1 7 77\n", appliance.run({kDriver, "2", "/dev/sda"}).out) << "no such partition";
}

// A partition lister that records its arguments and prints the line the test chose.
class ScriptedLister : public ::testing::Test {
  protected:
    // REQUIRE_ROOT runs before the Appliance is built. The script saves its arguments and prints
    // /tmp/lister.line, or nothing when that file is absent. Bind-mounting it over /sbin/sfdisk
    // makes the driver run it in place of the real tool.
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<Appliance>();
        appliance_->writeFile(
            "/tmp/lister",
            "#!/bin/sh\necho \"$@\" > /tmp/lister.args\ncat /tmp/lister.line 2>/dev/null\n", 0755);
        appliance_->mustInNamespace("mount --bind \"$ROOT/tmp/lister\" \"$ROOT/sbin/sfdisk\"");
        appliance_->installBinary("partition-configs", kDriver);
    }

    // Removing the arguments file before each run means it exists afterwards only if this run
    // called the lister, which BadArgumentsRunNothing relies on.
    std::string ask(const std::string &line, const std::string &number, const std::string &disk) {
        appliance_->writeFile("/tmp/lister.line", line);
        appliance_->remove("/tmp/lister.args");
        return appliance_->run({kDriver, number, disk}).out;
    }

    std::unique_ptr<Appliance> appliance_;  // made once root is known
};

// Only the first line is read, its words split on any run of spaces or tabs. Columns 2, 4 and 3
// come out as "size start id": "/dev/sda3 63 127 65 83 Linux" gives "65 63 83". A line ending at
// the id has too few words. The id is read and printed in hex ("fd", "ffffffff"), and a non-number
// such as "q" reads as 0. A size of 99999999999 is printed whole, past 32 bits.
TEST_F(ScriptedLister, ParsesTheFirstLine) {
    struct Case {
        const char *line;
        const char *expected;
    };
    const Case cases[] = {
        {"/dev/sda3 63 127 65 83 Linux\n", "65 63 83\n"},
        {"/dev/sda3 63 127 65 83 Linux\nsecond 1 2 3 4 5\n", "65 63 83\n"},
        {"/dev/sda3\t63  127\t 65 fd Linux raid\n", "65 63 fd\n"},
        {" 63 127 65 83 Linux\n", "65 63 83\n"},    // no device column: the first word is the start
        {"/dev/sda3 63 127 65 83\n", "-1 7 77\n"},  // the id ends the line
        {"/dev/sda3 63 127 65 83", "-1 7 77\n"},
        {"/dev/sda3 63 127 65\n", "-1 7 77\n"},
        {"/dev/sda3\n", "-1 7 77\n"},
        {"", "-1 7 77\n"},
        {"dev x y z q name\n", "0 0 0\n"},  // fields are not validated
        {"/dev/sda1 2048 4095 99999999999 ffffffff Linux\n", "99999999999 2048 ffffffff\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, ask(c.line, "3", "/dev/sda")) << "line: " << c.line;
    }
}

// The lister always gets "-l -uS -N<number> /dev/<disk>". "/dev/" is added when the disk lacks it
// and is not doubled when it is already there.
TEST_F(ScriptedLister, RunsTheToolWithTheExactArguments) {
    const std::string line = "/dev/sda3 63 127 65 83 Linux\n";
    ask(line, "3", "sda");
    EXPECT_EQ("-l -uS -N3 /dev/sda\n", appliance_->readFile("/tmp/lister.args"));
    ask(line, "3", "/dev/sda");
    EXPECT_EQ("-l -uS -N3 /dev/sda\n", appliance_->readFile("/tmp/lister.args"));
    ask(line, "12", "/dev/md0");
    EXPECT_EQ("-l -uS -N12 /dev/md0\n", appliance_->readFile("/tmp/lister.args"));
    // The device argument is passed whole: cut, it could name another disk.
    const std::string longName(80, 'd');
    // An 80-character name reaches the lister complete, after the added "/dev/".
    ask(line, "1", longName);
    EXPECT_EQ("-l -uS -N1 /dev/" + longName + "\n", appliance_->readFile("/tmp/lister.args"));
}

// Partition numbers 0 and -1, and the disk "-", are rejected before the lister runs: no arguments
// file appears and the answer is the not-found line.
TEST_F(ScriptedLister, BadArgumentsRunNothing) {
    const std::string line = "/dev/sda3 63 127 65 83 Linux\n";
    for (const char *number : {"0", "-1"}) {
        EXPECT_EQ("-1 7 77\n", ask(line, number, "sda")) << number;
        EXPECT_FALSE(appliance_->exists("/tmp/lister.args")) << number;
    }
    EXPECT_EQ("-1 7 77\n", ask(line, "1", "-"));
    EXPECT_FALSE(appliance_->exists("/tmp/lister.args"));
}

}  // namespace
