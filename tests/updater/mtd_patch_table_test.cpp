// The MTD patch table: device and record look-ups, the plan from FIS records and image files,
// and the resizing that moves erase blocks between partitions.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_run.h"
#include "flash_emulator.h"
#include "flash_image.h"
#include "mtd_tables.h"
#include "test_support.h"
#include "updater.h"

namespace {

using testsupport::FlashEmulator;
using testsupport::LineNumbersAsN;

constexpr uint32_t E = 0x1000;  // erase block of the test flash

fis_image_desc Record(const char *name, uint32_t base, uint32_t size, uint32_t dataLength) {
    fis_image_desc record = {};
    memcpy(record.name, name, std::min(strlen(name), sizeof(record.name)));
    record.flash_base = base;
    record.size = size;
    record.data_length = dataLength;
    return record;
}

// One table entry as "part start size datalen balance delta fneedupdate".
std::string Entry(const PatchPartInfo &e) {
    char text[160];
    snprintf(text, sizeof(text), "%s 0x%x 0x%x %d %d %d %d", e.part, e.start, e.size, e.datalen,
             e.balance, e.delta, e.fneedupdate);
    return text;
}

// What a call left behind: its result, the table after it and its syslog messages.
struct Outcome {
    int result = -99;
    std::vector<std::string> table;
    std::vector<std::string> messages;
};

// Runs fn in a child (so that its syslog lines are caught) and brings the table back.
Outcome RunTableCall(const std::function<int()> &fn) {
    testsupport::ChildOptions options;
    options.syslog = true;
    const auto run = testsupport::RunInChild(
        [&] {
            std::string out = std::to_string(fn()) + "\n";
            for (int i = 0; i < gPatchPartCount; ++i) {
                out += Entry(grgPatchPartInfo[i]) + "\n";
            }
            return write(STDOUT_FILENO, out.data(), out.size()) == ssize_t(out.size()) ? 0 : 1;
        },
        options);
    Outcome outcome;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
    bool first = true;
    for (const auto &line : testsupport::Lines(run.out)) {
        if (first) {
            outcome.result = std::stoi(line);
            first = false;
        } else {
            outcome.table.push_back(line);
        }
    }
    for (const auto &line : run.syslog) {
        EXPECT_EQ(line.priority & LOG_PRIMASK, LOG_ERR) << line.message;
        outcome.messages.push_back(LineNumbersAsN(line.message));
    }
    return outcome;
}

bool Has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// --- look-ups --------------------------------------------------------------------------------

TEST(MtdLookup, DevicesAndRecordsMatchNamesWithoutCase) {
    testsupport::FillMtdTables();
    EXPECT_STREQ(SzUPDTGetDeviceByName("REDBOOT config"), "/dev/mtd4");
    EXPECT_EQ(SzUPDTGetDeviceByName("RedBoot Confi"), nullptr);
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);

    // A name that fills all 16 bytes of its record without a terminator still compares whole.
    fis_image_desc fis[3] = {Record("zImage", 0, E, 0), Record("ZIMAGE", E, E, 0)};
    memcpy(fis[2].name, "0123456789abcdef", 16);
    EXPECT_EQ(GetIdxByName("zimage", fis, 3), 0);
    EXPECT_EQ(GetIdxByName("0123456789ABCDEF", fis, 3), 2);
    EXPECT_EQ(GetIdxByName("0123456789abcde", fis, 3), -1);
    EXPECT_EQ(GetIdxByName("zImage", fis, 0), -1);

    for (const char *name : {"vendor", "REDBOOT CONFIG", "fis directory"}) {
        EXPECT_EQ(UPDTIsFixedPartition(name), 1) << name;
    }
    for (const char *name : {"RedBoot", "zImage", "rd.gz", "vendor2"}) {
        EXPECT_EQ(UPDTIsFixedPartition(name), 0) << name;
    }
}

TEST(MtdLookup, FailuresAreLogged) {
    testsupport::FillMtdTables();
    const fis_image_desc fis[1] = {Record("zImage", 0, E, 0)};
    const auto outcome = RunTableCall([&] {
        return (SzUPDTGetDeviceByName("kernel") == nullptr ? 1 : 0) +
               (GetIdxByName("rd.gz", fis, 1) == -1 ? 2 : 0) +
               (GetIdxByName(nullptr, fis, 1) == -1 ? 4 : 0);
    });
    EXPECT_EQ(outcome.result, 7);
    EXPECT_EQ(outcome.messages, (std::vector<std::string>{
                                    "SzUPDTGetDeviceByName(N): unknown partition name [kernel]",
                                    "GetIdxByName(N): unknown partition name [rd.gz]",
                                    "GetIdxByName(N): parameter error",
                                }));
}

// --- the plan: UPDTInitPatchInfo -------------------------------------------------------------

// The FIS directory's device is served by the flash emulator (its erase block is E); the images
// lie in a temporary update directory that is the current directory during each call.
class MtdPlan : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_FUSE();
        FlashEmulator::Options options;
        options.layout.chipSize = 0x10000;
        options.layout.eraseSize = E;
        options.layout.parts = {{"FIS Directory", 0, 0x2000, "", std::nullopt}};
        emu_ = std::make_unique<FlashEmulator>(options);
        dirDevice_ = emu_->device("mtd0");
        // Only the directory's device is asked for; the others must not exist.
        for (int i = 0; i < 5; ++i) {
            devices_[i] = "/nonexistent/mtd";
        }
        devices_[5] = dirDevice_.c_str();
    }

    Outcome init(const std::vector<fis_image_desc> &fis) {
        return RunTableCall([&] {
            testsupport::FillMtdTables(devices_);
            if (chdir(dir_.path().c_str()) != 0) {
                return -99;
            }
            return UPDTInitPatchInfo(fis.data(), int(fis.size()));
        });
    }

    // The appliance's six records with these partition lengths, one after the other from 0.
    static std::vector<fis_image_desc> Records(const std::vector<uint32_t> &sizes,
                                               const std::vector<uint32_t> &dataLengths) {
        const char *names[] = {"RedBoot", "zImage",         "rd.gz",
                               "vendor",  "RedBoot Config", "FIS Directory"};
        std::vector<fis_image_desc> fis;
        uint32_t base = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            fis.push_back(Record(names[i], base, sizes[i], dataLengths[i]));
            base += sizes[i];
        }
        return fis;
    }

    std::unique_ptr<FlashEmulator> emu_;
    std::string dirDevice_;
    const char *devices_[6] = {};
    testsupport::TempDir dir_;
};

TEST_F(MtdPlan, BlockArithmetic) {
    // zImage: exactly 2 blocks of data in a partition of 5 whole blocks and half a block.
    // rd.gz: one byte more than 2 blocks needs 3 of its 4. vendor has no image: its balance
    // comes from the record's data length, E + 1 bytes in 2 blocks.
    testsupport::WriteFile(dir_.file("zImage"), std::string(2 * E, 'k'));
    testsupport::WriteFile(dir_.file("rd.bin"), std::string(2 * E + 1, 'r'));
    const auto outcome =
        init(Records({E, 5 * E + E / 2, 4 * E, 2 * E, E, 2 * E}, {E, 0, 0, E + 1, 0, 0x600}));
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.table, (std::vector<std::string>{
                                 "RedBoot 0x0 0x1000 4096 0 0 0",
                                 "zImage 0x1000 0x5800 8192 3 0 1",
                                 "rd.gz 0x6800 0x4000 8193 1 0 1",
                                 "vendor 0xa800 0x2000 4097 0 0 0",
                                 "RedBoot Config 0xc800 0x1000 0 1 0 0",
                                 "FIS Directory 0xd800 0x2000 1536 1 0 0",
                             }));
    EXPECT_TRUE(Has(outcome.messages, "flashsize = 0x0000F800, eraseblock = 0x00001000"));
    EXPECT_TRUE(Has(outcome.messages,
                    "PATCHINFO: part[rd.gz] file[rd.bin] start = [0x00006800] size[0x16384] "
                    "datalen=[0x00002001] nblock[3] balance[1] fneedupdate[1]"));
    EXPECT_TRUE(Has(outcome.messages,
                    "UPDTInitPatchInfo(N): file [vendor] not included in the patch package "));
}

TEST_F(MtdPlan, ImagesMustFitTheFlash) {
    // From "RedBoot" at 0 to the end of "FIS Directory": 16 blocks. Only images count.
    const auto fis = Records({2 * E, 4 * E, 4 * E, 2 * E, 2 * E, 2 * E}, {E, E, E, E, E, E});
    testsupport::WriteFile(dir_.file("zImage"), std::string(9 * E, 'k'));
    testsupport::WriteFile(dir_.file("rd.bin"), std::string(7 * E, 'r'));
    auto outcome = init(fis);
    EXPECT_EQ(outcome.result, 0) << "16 blocks fit";
    EXPECT_EQ(outcome.table[1], "zImage 0x2000 0x4000 36864 -5 0 1");

    testsupport::WriteFile(dir_.file("rd.bin"), std::string(7 * E + 1, 'r'));
    outcome = init(fis);
    EXPECT_EQ(outcome.result, -1) << "17 blocks do not";
    EXPECT_EQ(outcome.messages.back(),
              "UPDTInitPatchInfo(N): the binary size exceeds flash size limit(total = 17)");
}

TEST_F(MtdPlan, FlashSizeAndRecordFailures) {
    auto fis = Records({2 * E, 4 * E, 4 * E, 2 * E, 2 * E, 2 * E}, {E, E, E, E, E, E});
    // Without a "RedBoot" record the flash starts at 0; a table partition missing from the
    // directory then fails the plan.
    memcpy(fis[0].name, "Boot", 5);
    auto outcome = init(fis);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(Has(outcome.messages, "flashsize = 0x00010000, eraseblock = 0x00001000"));
    EXPECT_EQ(outcome.messages.back(),
              "UPDTInitPatchInfo(N): get idx of partition 0 [RedBoot] fail");
    EXPECT_EQ(outcome.messages[outcome.messages.size() - 2],
              "GetIdxByName(N): unknown partition name [RedBoot]");

    // The directory at the boot loader's address leaves no flash.
    fis = Records({2 * E, 4 * E, 4 * E, 2 * E, 2 * E, 2 * E}, {E, E, E, E, E, E});
    fis[5].flash_base = 0;
    outcome = init(fis);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.messages,
              (std::vector<std::string>{
                  "UPDTInitPatchInfo(N): ulAddrMtd7 = 0, ulAddrMtd0 = 0, ulSizeMtd7 = 2000",
                  "UPDTInitPatchInfo(N): flashsize == 0"}));
}

// --- resizing ---------------------------------------------------------------------------------

class MtdResize : public ::testing::Test {
  protected:
    void SetUp() override {
        UPDTResetRunState();
        gEraseBlockSize = 0x10000;
    }
    void TearDown() override { UPDTResetRunState(); }

    // Table entries: name, start, size, balance, fneedupdate; a null name ends the table.
    static PatchPartInfo E6(const char *part, uint32_t start, uint32_t size, int32_t balance,
                            int32_t fneedupdate) {
        PatchPartInfo entry = {};
        entry.part = part;
        entry.file = part;
        entry.start = start;
        entry.size = size;
        entry.balance = balance;
        entry.fneedupdate = fneedupdate;
        return entry;
    }
};

TEST_F(MtdResize, EqualSparesGiveInTurnAndTheBootLoaderNeverGives) {
    // "RedBoot" has the most to spare but never gives; "a" and "b" give alternately.
    PatchPartInfo table[] = {
        E6("RedBoot", 0, 0x100000, 12, 0),     E6("short", 0x100000, 0x10000, -3, 1),
        E6("a", 0x110000, 0x40000, 3, 0),      E6("b", 0x150000, 0x40000, 3, 0),
        E6("vendor", 0x190000, 0x10000, 9, 0), E6(nullptr, 0, 0, 0, 0)};
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(table, 5), 0);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) {
        got.push_back(Entry(table[i]));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "RedBoot 0x0 0x100000 0 12 0 0",
                       "short 0x100000 0x40000 0 0 3 1",
                       "a 0x140000 0x20000 0 1 -2 1",
                       "b 0x160000 0x30000 0 2 -1 1",
                       "vendor 0x190000 0x10000 0 9 0 0",
                   }));
}

TEST_F(MtdResize, NoSpareBlockFails) {
    PatchPartInfo table[] = {E6("RedBoot", 0, 0x40000, 3, 0), E6("zImage", 0x40000, 0x10000, -2, 1),
                             E6("rd.gz", 0x50000, 0x20000, 1, 1),
                             E6("vendor", 0x70000, 0x10000, 5, 0), E6(nullptr, 0, 0, 0, 0)};
    const auto outcome = RunTableCall([&] { return ErrUPDTAdjustPartitionSize(table, 4); });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.messages,
              (std::vector<std::string>{"ErrUPDTAdjustPartitionSize(N): negative balance"}));
}

TEST_F(MtdResize, ShiftMovesTheReceiverDownAndLeavesFixedPartitionsAlone) {
    // The appliance's table: "zImage" gives one block to "rd.gz"; both were skipped.
    testsupport::FillMtdTables();
    const uint32_t starts[] = {0, 0x40000, 0x240000, 0x7C0000, 0x7D0000, 0x7E0000};
    const uint32_t sizes[] = {0x40000, 0x200000, 0x580000, 0x10000, 0x10000, 0x20000};
    const int32_t balances[] = {0, 1, -1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        grgPatchPartInfo[i].start = starts[i];
        grgPatchPartInfo[i].size = sizes[i];
        grgPatchPartInfo[i].balance = balances[i];
    }
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(grgPatchPartInfo, gPatchPartCount), 0);
    std::vector<std::string> got;
    for (int i = 0; i < 6; ++i) {
        got.push_back(Entry(grgPatchPartInfo[i]));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "RedBoot 0x0 0x40000 0 0 0 0",
                       "zImage 0x40000 0x1f0000 0 0 -1 1",
                       "rd.gz 0x230000 0x590000 0 0 1 1",
                       "vendor 0x7c0000 0x10000 0 0 0 0",
                       "RedBoot Config 0x7d0000 0x10000 0 0 0 0",
                       "FIS Directory 0x7e0000 0x20000 0 0 0 0",
                   }));
}

}  // namespace
