// The single-device flash layout in the simulated appliance: one chip of 967 units of 16 KiB cut
// into 8 partitions by the device kernel (served by the driver through its request seam), the
// partitions written with dd, re-partitioned when an image does not fit, and rolled back.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "flash_emulator.h"
#include "flash_image.h"
#include "progress_recorder.h"

namespace {

using testsupport::Appliance;
using testsupport::FlashEmulator;
using testsupport::PatternBytes;

// Checks the single-device flash driver against an emulated chip. The driver reads the partition
// table through a kernel request, backs partitions up, plans which images to write, writes them
// with dd, re-formats the chip when an image outgrows its partition, and rolls back. SetUp builds
// the chip from kNames and kUnits, keeps its bytes in original_ for comparison, and writes
// /tmp/kernel-layout with each partition's size and data length. run passes its steps to one
// driver process. The chip bytes, the request log in /tmp/kernel.log, the syslog lines and the
// progress records are each compared exactly.
constexpr char kDriver[] = "/drivers/single-mtd";
constexpr uint32_t kUnit = 16384;
constexpr uint32_t kChipUnits = 967;
const char *const kNames[8] = {"boot",  "kernel", "ramdisk", "apps",
                               "data1", "data2",  "logs",    "spare"};
// Partition sizes in units: 960 of the chip's 967.
const uint32_t kUnits[8] = {64, 256, 256, 128, 64, 64, 64, 64};

class SingleMtd : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_FUSE();
        appliance_ = std::make_unique<Appliance>();
        appliance_->installBinary("single-mtd", kDriver);
        FlashEmulator::Options options;
        // The chip has 967 units, seven more than the partitions use, so the unit limit and the
        // format requests count 967, not 960.
        options.layout.chipSize = kChipUnits * kUnit;
        options.layout.eraseSize = kUnit;
        options.layout.directory = "";
        std::string kernelLayout;
        // Partitions lie back to back: boot at unit 0, kernel at unit 64 (byte 1048576), ramdisk
        // at 320, apps at 576, and so on.
        uint32_t offset = 0;
        for (int i = 0; i < 8; ++i) {
            testsupport::FlashPart part;
            part.name = kNames[i];
            part.offset = offset;
            part.size = kUnits[i] * kUnit;
            part.data = PatternBytes(part.size / 2, 100 + i);  // half the partition, whole units
            offset += part.size;
            // One line per partition, in table order, giving size and data length in bytes; for
            // example, kernel gives "4194304 2097152".
            kernelLayout +=
                std::to_string(part.size) + " " + std::to_string(part.data.size()) + "\n";
            options.layout.parts.push_back(part);
        }
        // The single-device driver erases under its writes; dd writes without erasing.
        options.faults = {"replace-writes"};
        // Taken before the emulator starts, so it is the chip as it was before any driver step.
        original_ = testsupport::BuildChipImage(options.layout);
        flash_ = std::make_unique<FlashEmulator>(*appliance_, options);
        appliance_->writeFile("/tmp/kernel-layout", kernelLayout);
        appliance_->mkdir("/upd");
    }

    void addImage(const std::string &name, size_t bytes, uint32_t seed) {
        images_[name] = PatternBytes(bytes, seed);
        appliance_->writeFile("/upd/" + name + ".bin", images_[name]);
    }

    std::string run(const std::vector<std::string> &steps, const std::string &group = "0",
                    const std::map<std::string, std::string> &env = {}) {
        // Group "0" is the default. GroupUpdateNeedsEveryImageToRepartition passes "1", under
        // which a re-partition needs every image to be present.
        std::vector<std::string> argv = {kDriver, "/upd", group};
        argv.insert(argv.end(), steps.begin(), steps.end());
        const auto result = appliance_->run(argv, "/upd", env);
        // Each step prints its own result, so the process must exit 0 even when a step reports -1.
        EXPECT_EQ(0, result.exitCode) << result.err;
        return result.out;
    }

    // Only the lines of the output that begin with one of the step names.
    static std::string results(const std::string &out) {
        std::string kept;
        size_t pos = 0;
        while (pos < out.size()) {
            const size_t eol = out.find('\n', pos);
            const std::string line = out.substr(pos, eol - pos + 1);
            // Detail lines begin with two blanks and are dropped. Every other line is kept,
            // including a last line that has no newline.
            if (line[0] != ' ') kept += line;
            pos = eol == std::string::npos ? out.size() : eol + 1;
        }
        return kept;
    }

    std::string chip() { return testsupport::ReadFile(flash_->chipImage()); }

    // The original chip with data written at a unit offset.
    std::string chipWith(const std::vector<std::pair<uint32_t, std::string>> &writes) {
        std::string expected = original_;
        // Units convert to bytes by kUnit; for example, unit 64 is byte 1048576, the kernel's
        // start.
        for (const auto &[unit, data] : writes) expected.replace(unit * kUnit, data.size(), data);
        return expected;
    }

    std::vector<std::string> messagesFrom(size_t first) { return appliance_->messagesAsN(first); }

    std::string progress() { return appliance_->readFile("/tmp/update.progress"); }

    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<FlashEmulator> flash_;
    std::string original_;
    std::map<std::string, std::string> images_;
};

std::string Dd(const std::string &source, int index) {
    // The dd command expected for a source file and the index of its partition device. bs is one
    // unit, so any count= suffix is in units.
    return "/bin/dd if='" + source + "' of=\"/dev/mtd" + std::to_string(index) + "\" bs=16384";
}

TEST_F(SingleMtd, TableComesFromTheKernelWithConsecutiveBases) {
    const std::string out = run({"table"});
    std::string expected = "table 8\n";
    uint32_t base = 0;
    for (int i = 0; i < 8; ++i) {
        expected += std::string("  ") + kNames[i] + " base=" + std::to_string(base) +
                    " size=" + std::to_string(kUnits[i] * kUnit) +
                    " datalen=" + std::to_string(kUnits[i] * kUnit / 2) + "\n";
        base += kUnits[i] * kUnit;
    }
    EXPECT_EQ(expected, out);
    EXPECT_EQ("table\n", appliance_->readFile("/tmp/kernel.log"));
}

TEST_F(SingleMtd, ImagesThatFitAreWrittenInPlace) {
    // 100 units less 5 bytes rounds up to 100 units, so kernel's balance is 256 - 100 = 156. apps'
    // 3000 bytes take 1 of its 128 units, leaving 127. ramdisk has no image and keeps its 128-unit
    // data, so its balance is 128.
    addImage("kernel", 100 * kUnit - 5, 1);
    addImage("apps", 3000, 2);
    testsupport::ProgressRecorder recorder(*appliance_);
    const std::string out = run({"table", "backup", "save", "init", "patch"});
    EXPECT_EQ("table 8\nbackup 0\nsave 0\ninit 0\npatch 0 repartitioned=0\n", results(out));
    // The plan: written entries measure their file, skipped ones their data length.
    EXPECT_NE(std::string::npos,
              out.find("  kernel start=1048576 size=4194304 datalen=1638395 balance=156 "
                       "fneedupdate=1\n"));
    EXPECT_NE(
        std::string::npos,
        out.find("  apps start=9437184 size=2097152 datalen=3000 balance=127 fneedupdate=1\n"));
    EXPECT_NE(std::string::npos,
              out.find("  ramdisk start=5242880 size=4194304 datalen=2097152 balance=128 "
                       "fneedupdate=0\n"));
    // No format request: the layout stays.
    EXPECT_EQ("table\n", appliance_->readFile("/tmp/kernel.log"));
    std::vector<std::string> patchLines;
    for (const auto &line : messagesFrom(0)) {
        if (line.rfind("UPDTMSysDoPatch", 0) == 0 || line.rfind("szCmd", 0) == 0)
            patchLines.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "UPDTMSysDoPatch: skip updating [boot]",
                  "szCmd=[" + Dd("/upd/kernel.bin", 1) + "]",
                  "UPDTMSysDoPatch: Finish updating [kernel]",
                  "UPDTMSysDoPatch: skip updating [ramdisk]",
                  "szCmd=[" + Dd("/upd/apps.bin", 3) + "]",
                  "UPDTMSysDoPatch: Finish updating [apps]",
                  "UPDTMSysDoPatch: skip updating [data1]",
                  "UPDTMSysDoPatch: skip updating [data2]",
                  "UPDTMSysDoPatch: skip updating [logs]",
                  "UPDTMSysDoPatch: skip updating [spare]",
              }),
              patchLines);
    // Progress by table position: the second and the fourth entry.
    EXPECT_EQ((std::vector<std::string>{"P:70", "P:80"}), recorder.records());
    // Only the kernel and apps ranges changed; every other byte is the original.
    EXPECT_TRUE(chipWith({{64, images_["kernel"]}, {576, images_["apps"]}}) == chip());

    // The rollback rewrites every partition from its backup, without a new layout.
    EXPECT_EQ("load 0\nrollback 0\n", run({"load", "rollback", "0"}));
    EXPECT_EQ("table\n", appliance_->readFile("/tmp/kernel.log"));
    EXPECT_EQ((std::vector<std::string>{"P:70", "P:80", "P:65", "P:70", "P:75", "P:80", "P:85",
                                        "P:90", "P:95", "P:100"}),
              recorder.records());
    EXPECT_TRUE(original_ == chip());
}

// Every position's progress value, 65 to 100.
std::vector<std::string> AllPositions() {
    std::vector<std::string> records;
    // Eight positions, 65 + 5 × index: boot gives P:65 and spare gives P:100.
    for (int p = 65; p <= 100; p += 5) records.push_back("P:" + std::to_string(p));
    return records;
}

TEST_F(SingleMtd, TooLargeImageRepartitionsAndRollbackRestoresTheChip) {
    // kernel needs 44 units more than it has; ramdisk, the partition with the most to spare,
    // gives them and gets a new image of its own.
    addImage("kernel", 300 * kUnit, 5);
    addImage("ramdisk", 100 * kUnit, 6);
    testsupport::ProgressRecorder recorder(*appliance_);
    EXPECT_EQ("table 8\nbackup 0\nsave 0\ninit 0\npatch 0 repartitioned=1\n",
              results(run({"table", "backup", "save", "init", "patch"})));
    // Kernel gets 300 units and ramdisk 256 - 44 = 212. The format request carries 967, the whole
    // chip, not the sum 960.
    const std::string newLayout = "format 967\npartition 64 300 212 128 64 64 64 64\n";
    EXPECT_EQ("table\n" + newLayout, appliance_->readFile("/tmp/kernel.log"));
    std::vector<std::string> expected = {"UPDTMSysDoPatch(N): NEED RE-PARTITION!!"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = kNames[i];
        const bool image = name == "kernel" || name == "ramdisk";
        // After a re-partition every partition is rewritten: from its new image when it has one,
        // and otherwise from its backup under /upd/b@ckup.
        expected.push_back(
            "szCmd=[" + Dd(image ? "/upd/" + name + ".bin" : "/upd/b@ckup/mtd_" + name, i) + "]");
        expected.push_back("UPDTMSysDoPatch: Finish updating [" + name + "]");
    }
    std::vector<std::string> patchLines;
    for (const auto &line : messagesFrom(0)) {
        if (line.rfind("UPDTMSysDoPatch", 0) == 0 || line.rfind("szCmd", 0) == 0) {
            patchLines.push_back(line);
        }
    }
    EXPECT_EQ(expected, patchLines);
    EXPECT_EQ(AllPositions(), recorder.records());
    // kernel grew in place, ramdisk moved up by the 44 units; the rest was rewritten as it was.
    EXPECT_TRUE(chipWith({{64, images_["kernel"]}, {364, images_["ramdisk"]}}) == chip());

    const size_t before = appliance_->syslogMessages().size();
    // Rollback argument "1" restores the old layout through a format and a partition request
    // before rewriting each partition from its backup.
    EXPECT_EQ("load 0\nrollback 0\n", run({"load", "rollback", "1"}));
    EXPECT_EQ("table\n" + newLayout + "format 967\npartition 64 256 256 128 64 64 64 64\n",
              appliance_->readFile("/tmp/kernel.log"));
    expected.clear();
    for (int i = 0; i < 8; ++i) {
        expected.push_back("UPDTMSysRollBack(N): command=[" +
                           Dd(std::string("/upd/b@ckup/mtd_") + kNames[i], i) + "]");
        expected.push_back(std::string("UPDTMSysRollBack: Finish updating [") + kNames[i] + "]");
    }
    EXPECT_EQ(expected, messagesFrom(before));
    std::vector<std::string> twice = AllPositions();
    for (const auto &record : AllPositions()) twice.push_back(record);
    // Progress from the patch and then from the rollback, each running through all eight
    // positions.
    EXPECT_EQ(twice, recorder.records());
    EXPECT_TRUE(original_ == chip());
}

TEST_F(SingleMtd, ShrunkPartitionWithoutImageGetsTheUnitsItStillHas) {
    // ramdisk gives 44 units but has no new image: its backup holds the whole old partition of
    // 256 units, of which only the 212 left are written; its data (128 units) lies within them.
    addImage("kernel", 300 * kUnit, 7);
    testsupport::ProgressRecorder recorder(*appliance_);
    EXPECT_EQ("table 8\nbackup 0\nsave 0\ninit 0\npatch 0 repartitioned=1\n",
              results(run({"table", "backup", "save", "init", "patch"})));
    const std::string newLayout = "format 967\npartition 64 300 212 128 64 64 64 64\n";
    EXPECT_EQ("table\n" + newLayout, appliance_->readFile("/tmp/kernel.log"));
    std::vector<std::string> commands;
    for (const auto &line : messagesFrom(0)) {
        if (line.rfind("szCmd", 0) == 0) commands.push_back(line);
    }
    ASSERT_EQ(8u, commands.size());
    EXPECT_EQ("szCmd=[" + Dd("/upd/kernel.bin", 1) + "]", commands[1]);
    // The backup holds 256 units but the partition now has 212, so dd is limited with count=212.
    EXPECT_EQ("szCmd=[" + Dd("/upd/b@ckup/mtd_ramdisk", 2) + " count=212]", commands[2]);
    // Partitions that kept their length get their whole backup.
    EXPECT_EQ("szCmd=[" + Dd("/upd/b@ckup/mtd_apps", 3) + "]", commands[3]);
    EXPECT_EQ(AllPositions(), recorder.records());
    // kernel grew in place; ramdisk starts 44 units later with its first 212 units.
    EXPECT_TRUE(chipWith({{64, images_["kernel"]},
                          {364, original_.substr(320 * kUnit, 212 * kUnit)}}) == chip());

    EXPECT_EQ("load 0\nrollback 0\n", run({"load", "rollback", "1"}));
    EXPECT_TRUE(original_ == chip());
}

TEST_F(SingleMtd, PlanMessagesAndTheUnitLimit) {
    // Without kernel.bin the other entries' data lengths need 352 units; 615 more make 967.
    addImage("kernel", 615 * kUnit, 3);
    // substr(8) drops "table 8\n", which is eight characters, leaving only the init result.
    EXPECT_EQ("init 0\n", results(run({"table", "init"})).substr(8));
    const auto lines = messagesFrom(0);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("Available flash units = 967 blocks, eraseblock = 16384 bytes", lines[0]);
    // boot has no image, so it is reported as missing from the package and keeps fneedupdate 0.
    EXPECT_EQ("UPDTMSysInitPatchInfo(N): file [boot.bin] not included in the patch package ",
              lines[1]);
    EXPECT_EQ(
        "PATCHINFO: partition[boot] file[boot.bin] start = [0x00000000] size[0x1048576] "
        "datalen=[0x00080000] nblock[32] balance[32] fneedupdate[0]",
        lines[2]);
    // 615 units is 0x0099C000 bytes, and the balance is 256 - 615 = -359. Init still accepts this
    // because the total is exactly 967.
    EXPECT_EQ(
        "PATCHINFO: partition[kernel] file[kernel.bin] start = [0x00100000] size[0x4194304] "
        "datalen=[0x0099C000] nblock[615] balance[-359] fneedupdate[1]",
        lines[3]);

    // One more byte rounds up to 616 units, so the total becomes 968 and init returns -1.
    addImage("kernel", 615 * kUnit + 1, 3);
    const size_t before = appliance_->syslogMessages().size();
    EXPECT_EQ("init -1\n", results(run({"table", "init"})).substr(8));
    const auto refused = messagesFrom(before);
    EXPECT_EQ(
        "UPDTMSysInitPatchInfo(N): the binary size exceeds flash size limit(total = 968 blocks)",
        refused.back());
}

TEST_F(SingleMtd, GroupUpdateNeedsEveryImageToRepartition) {
    addImage("kernel", 300 * kUnit, 4);
    // No backup or save step runs. The patch stops at the missing boot.bin before any format
    // request, so the layout and the chip stay untouched.
    EXPECT_EQ("table 8\ninit 0\npatch -1 repartitioned=0\n",
              results(run({"table", "init", "patch"}, "1")));
    const auto lines = messagesFrom(0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("UPDTMSysDoPatch(N): NEED RE-PARTITION!!", lines[lines.size() - 2]);
    EXPECT_EQ("UPDTMSysDoPatch(N): failed to update. [boot.bin] does not exist", lines.back());
    EXPECT_EQ("table\n", appliance_->readFile("/tmp/kernel.log"));
    EXPECT_TRUE(original_ == chip());
}

TEST_F(SingleMtd, KernelRequestFailures) {
    struct Case {
        const char *fail;
        std::vector<std::string> steps;
        std::string results;
        std::string message;
    };
    // KERNEL_FAIL names the request the emulated kernel fails, with errno 5. A format step takes
    // the eight unit counts in table order.
    const Case cases[] = {
        {"table",
         {"table"},
         "table -1\n",
         "UPDTMSysGetPartitionInfo(N): fail to get partition information, errno = 5"},
        {"format",
         {"format", "64", "256", "256", "128", "64", "64", "64", "64"},
         "format -1\n",
         "UPDTMSysFormat(N): failed to format, errno = 5"},
        {"partition",
         {"format", "64", "256", "256", "128", "64", "64", "64", "64"},
         "format -1\n",
         "UPDTMSysFormat(N): failed to partition, errno = 5"},
    };
    for (const auto &c : cases) {
        const size_t before = appliance_->syslogMessages().size();
        EXPECT_EQ(c.results, results(run(c.steps, "0", {{"KERNEL_FAIL", c.fail}}))) << c.fail;
        EXPECT_EQ(std::vector<std::string>{c.message}, messagesFrom(before)) << c.fail;
    }
    // The format request carries the unit count itself.
    EXPECT_EQ("format 0\n", run({"format", "64", "256", "256", "128", "64", "64", "64", "64"}));
    const std::string layout = "partition 64 256 256 128 64 64 64 64\n";
    // Every request is logged even when it fails: the failed table, the failed format, a format
    // whose partition request failed, and then the successful pair.
    EXPECT_EQ("table\nformat 967\nformat 967\n" + layout + "format 967\n" + layout,
              appliance_->readFile("/tmp/kernel.log"));
    // Re-formatting with the same layout leaves the chip's bytes as they were.
    EXPECT_TRUE(original_ == chip());
}

}  // namespace
