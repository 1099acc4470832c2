// The MTD patch in the simulated appliance: boot-loader check, backup, chunked erase, write,
// verify with retries, FIS entry changes and rollback on the flash emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "flash_emulator.h"
#include "flash_image.h"
#include "progress_recorder.h"
#include "test_support.h"

namespace {

using testsupport::Appliance;
using testsupport::FlashEmulator;
using testsupport::FlashLayout;
using testsupport::FlashPart;
using testsupport::Lines;

// Where the MTD driver is installed. Every run starts it with a list of steps and takes its
// results from "step=value" output lines.
constexpr char kDriver[] = "/drivers/mtd-driver";
constexpr char kUpdateDir[] = "/volume1/upd@te";

// The number of lines exactly equal to line.
size_t Count(const std::vector<std::string> &lines, const std::string &line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
}

// Each test builds the flash through start, puts image files into the update directory and runs
// the driver's steps there. It then compares the chip, the emulator's request log and the logged
// messages with what was expected.
class MtdWrite : public ::testing::Test {
  protected:
    // Starts the appliance with the flash of layout (one device per partition of the six, in
    // order) and the driver; the update directory is dir.
    void start(const FlashLayout &layout, const std::string &dir = kUpdateDir) {
        // Kept for originalPart and for the paths of image and run.
        layout_ = layout;
        dir_ = dir;
        // The previous appliance goes first, its emulator before it.
        emu_.reset();
        appliance_.reset();
        appliance_ = std::make_unique<Appliance>();
        // Only the first six parts become devices mtd0 to mtd5, matched by offset and size. Parts
        // that a test adds after them have no device unless --device maps one.
        FlashEmulator::Options options;
        options.layout = layout;
        for (size_t i = 0; i < 6; ++i) {
            options.partitions.push_back(
                {"mtd" + std::to_string(i), layout.parts[i].offset, layout.parts[i].size});
        }
        emu_ = std::make_unique<FlashEmulator>(*appliance_, options);
        appliance_->installBinary("mtd-driver", kDriver);
        appliance_->mkdir(dir_);
        // A snapshot of the whole chip before any step runs. The backup and rollback checks
        // compare against it.
        original_ = chip();
    }

    // The name may include a subdirectory, as in "b@ckup/stale".
    void image(const std::string &name, const std::string &content) {
        appliance_->writeFile(dir_ + "/" + name, content);
    }

    // Runs the driver in the update directory; returns its output lines.
    std::vector<std::string> run(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {kDriver};
        argv.insert(argv.end(), args.begin(), args.end());
        // The driver runs with the update directory as its working directory. The exit code is
        // expected to be 0 even when a step reports -1 in its output line.
        const auto result = appliance_->run(argv, dir_);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return Lines(result.out);
    }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    // Emulator log lines that begin with prefix; rfind from position 0 acts as a starts-with test.
    std::vector<std::string> requests(const std::string &prefix) {
        std::vector<std::string> out;
        for (const auto &line : emu_->log()) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    std::string chip() const { return testsupport::ReadFile(emu_->chipImage()); }
    // A partition's bytes in the chip as it was at start.
    std::string originalPart(size_t i) const {
        // Slices the start-time snapshot by the part's offset and size. A part of size 0 gives an
        // empty string.
        return original_.substr(layout_.parts[i].offset, layout_.parts[i].size);
    }

    FlashLayout layout_;
    std::string dir_;
    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<FlashEmulator> emu_;
    std::string original_;
};

// --- the boot-loader check --------------------------------------------------------------------

TEST_F(MtdWrite, BootLoaderIsWrittenOnlyWhenItDiffersFromTheFlash) {
    REQUIRE_FUSE();
    start(testsupport::ApplianceFlashLayout());
    // The image file is compared with the flash after padding. An image shorter than the partition
    // therefore counts as equal when the flash beyond it is erased.
    const std::string data = layout_.parts[0].data;  // half the partition; the rest is erased
    std::string changed = data;
    // Flipping one bit gives an image that differs in a single byte.
    changed[0x1234] = char(changed[0x1234] ^ 1);
    const struct {
        const char *what;
        std::string image;
        bool written;
    } cases[] = {
        {"equal after padding", data, false},
        {"one byte differs", changed, true},
        {"as long as the device and equal", originalPart(0), false},
        {"longer than the device", originalPart(0) + "\xFF", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        image("RedBoot.msys", c.image);
        // Only the messages of this case are counted, because the appliance keeps running across
        // the cases.
        const size_t before = messages().size();
        const auto out = run({"init", "table"});
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[0], "init=0");
        EXPECT_EQ(out[1].substr(0, 8), "RedBoot ");
        // The last character of the boot loader's table line tells whether it was written: '1'
        // when the image differs or is longer than the device, '0' when it matches.
        EXPECT_EQ(out[1].back(), c.written ? '1' : '0') << out[1];
        const auto all = messages();
        const std::vector<std::string> mine(all.begin() + long(before), all.end());
        EXPECT_EQ(Count(mine, "Skipping RedBoot.msys due to the checksum matches"),
                  c.written ? 0u : 1u);
        // The temporary buffer of the comparison is removed in every case.
        EXPECT_FALSE(appliance_->exists("/tmp/imgbuff.tmp"));
    }
}

// --- backup -----------------------------------------------------------------------------------

TEST_F(MtdWrite, BackupCopiesEveryRecordUntilOneHasNoDevice) {
    REQUIRE_FUSE();
    FlashLayout layout = testsupport::ApplianceFlashLayout();
    // A seventh part of size 0 gets no device, so the backup reaches it after the six real ones
    // and fails there.
    layout.parts.push_back(FlashPart{"ghost", 0, 0, "", 0});
    start(layout);
    image("b@ckup/stale", "old");
    testsupport::ProgressRecorder progress(*appliance_);
    EXPECT_EQ(run({"init", "backup"}), (std::vector<std::string>{"init=0", "backup=-1"}));
    // One record per partition copied, in steps of 5 from 30 to 55. The ghost part adds none.
    EXPECT_EQ(progress.records(),
              (std::vector<std::string>{"P:30", "P:35", "P:40", "P:45", "P:50", "P:55"}));
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(appliance_->readFile(dir_ + "/b@ckup/mtd_" + layout_.parts[i].name),
                  originalPart(i))
            << layout_.parts[i].name;
    }
    EXPECT_FALSE(appliance_->exists(dir_ + "/b@ckup/stale"));
    EXPECT_FALSE(appliance_->exists(dir_ + "/b@ckup/mtd_ghost"));
    const auto all = messages();
    // The backup folder is replaced in a single command with single-quoted paths, so its stale
    // file goes.
    EXPECT_EQ(Count(all,
                    "szCmd=[/bin/rm -rf '/volume1/upd@te/b@ckup'; /bin/mkdir -p "
                    "'/volume1/upd@te/b@ckup']"),
              1u);
    // Each device is copied with dd in blocks of 16384. The name with a blank stays whole inside
    // the quotes.
    EXPECT_EQ(Count(all,
                    "UPDTBackupOldPartition(N): command=[/bin/dd if='/dev/mtd4' "
                    "of='/volume1/upd@te/b@ckup/mtd_RedBoot Config' bs=16384]"),
              1u);
    ASSERT_GE(all.size(), 2u);
    // The backup ends on the ghost part: first its name is unknown, then there is no device path
    // for it.
    EXPECT_EQ(all[all.size() - 2], "SzUPDTGetDeviceByName(N): unknown partition name [ghost]");
    EXPECT_EQ(all.back(), "UPDTBackupOldPartition(N): fail to get device path");
}

// --- erase chunks and progress ----------------------------------------------------------------

// The appliance's flash with a kernel partition of 1664 KiB.
FlashLayout KernelOf1664KiB() {
    FlashLayout layout = testsupport::ApplianceFlashLayout();
    // 0x1A0000 bytes is 1664 KiB. The ramdisk is moved to start where the kernel now ends, at
    // 0x40000 + 0x1A0000 = 0x1E0000, and still ends at 0x7C0000.
    layout.parts[1].size = 0x1A0000;
    layout.parts[1].data = testsupport::PatternBytes(0x100000, 2);
    layout.parts[2].offset = 0x1E0000;
    layout.parts[2].size = 0x7C0000 - 0x1E0000;
    return layout;
}

TEST_F(MtdWrite, EraseChunksAndProgressOfOnePartition) {
    REQUIRE_FUSE();
    start(KernelOf1664KiB());
    // The kernel image fills the whole partition.
    const std::string kernel = testsupport::PatternBytes(0x1A0000, 21);
    image("zImage", kernel);
    testsupport::ProgressRecorder progress(*appliance_);
    // The log then holds only the requests of the patch.
    emu_->clearLog();
    EXPECT_EQ(run({"init", "patch"}), (std::vector<std::string>{"init=0", "patch=0"}));
    // The erase runs in chunks of at most 0x80000. Three of them cover 0x180000, and the remaining
    // 0x20000 is erased one 0x10000 erase block at a time.
    EXPECT_EQ(requests("MEMERASE"), (std::vector<std::string>{
                                        "MEMERASE mtd1 start=0x0 length=0x80000 = 0",
                                        "MEMERASE mtd1 start=0x80000 length=0x80000 = 0",
                                        "MEMERASE mtd1 start=0x100000 length=0x80000 = 0",
                                        "MEMERASE mtd1 start=0x180000 length=0x10000 = 0",
                                        "MEMERASE mtd1 start=0x190000 length=0x10000 = 0",
                                    }));
    // Against 7.7 per byte of data: 5 per erased byte, then 1 per written and 1 per verified
    // byte; a value equal to the one just written is not written again.
    EXPECT_EQ(progress.records(),
              (std::vector<std::string>{"P:60", "P:67", "P:75", "P:83", "P:84", "P:85",  // erase
                                        "P:86", "P:87", "P:88", "P:89", "P:90", "P:91",  // write
                                        "P:91", "P:92", "P:93", "P:94", "P:95", "P:96"}));
    // Written in chunks of 16384 bytes, read back in chunks of 8192.
    const auto writes = requests("write mtd1");
    // 0x1A0000 / 16384 gives 104 writes, the last at 0x1A0000 - 0x4000 = 0x19c000. The read-back
    // makes 208 reads of 8192, the last at 0x19e000.
    ASSERT_EQ(writes.size(), 0x1A0000u / 16384);
    EXPECT_EQ(writes.back(), "write mtd1 offset=0x19c000 length=0x4000 = 16384");
    const auto reads = requests("read mtd1");
    ASSERT_EQ(reads.size(), 0x1A0000u / 8192);
    EXPECT_EQ(reads.back(), "read mtd1 offset=0x19e000 length=0x2000 = 8192");

    // Only the kernel's bytes change; every other partition stays as it was.
    FlashLayout after = layout_;
    after.parts[1].data = kernel;
    EXPECT_TRUE(chip() == testsupport::BuildChipImage(after));
    EXPECT_EQ(Count(messages(), "UPDTDoPatch: Finish updating [zImage]"), 1u);
}

TEST_F(MtdWrite, RestOfSizeNotWholeEraseBlocksFailsEveryAttempt) {
    REQUIRE_FUSE();
    // 128 KiB erase blocks and a kernel partition of 192 KiB.
    FlashLayout layout;
    layout.chipSize = 0x800000;
    layout.eraseSize = 0x20000;
    // The kernel partition is 0x30000 bytes, one and a half erase blocks of 0x20000, so the rest
    // after whole blocks is 0x10000, which is not a whole erase block.
    layout.parts = {
        {"RedBoot", 0, 0x40000, "boot", std::nullopt},
        {"zImage", 0x40000, 0x30000, "kernel", std::nullopt},
        {"rd.gz", 0x70000, 0x750000, "ramdisk", std::nullopt},
        {"vendor", 0x7C0000, 0x10000, "v", std::nullopt},
        {"RedBoot Config", 0x7D0000, 0x10000, "c", std::nullopt},
        {"FIS Directory", 0x7E0000, 0x20000, "", std::nullopt},
    };
    start(layout);
    image("zImage", testsupport::PatternBytes(0x1000, 5));
    EXPECT_EQ(run({"init", "patch"}), (std::vector<std::string>{"init=0", "patch=-1"}));
    const auto all = messages();
    // The erase fails on each of the three attempts with the rest-of-size error.
    EXPECT_EQ(
        Count(all, "UPDTDoPatch: VEXAMTDErasePartition() fail, Erase MTD rest of size fail !!"),
        3u);
    EXPECT_EQ(Count(all, "updater:N(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [2/3]..."),
              1u);
    EXPECT_EQ(all.back(), "updater:N(UPDTDoPatch) Try to Update [/dev/mtd1] 3 counts failed ...");
    // The check comes before any erase or write request, so the chip is untouched.
    EXPECT_TRUE(requests("MEMERASE").empty());
    EXPECT_TRUE(requests("write").empty());
    EXPECT_TRUE(chip() == original_);
}

// --- resizing -----------------------------------------------------------------------------------

TEST_F(MtdWrite, KernelTooLongTakesABlockFromTheRamdisk) {
    REQUIRE_FUSE();
    const std::string kernel = testsupport::PatternBytes(0x210000, 31);  // 33 blocks in 32
    const std::string ramdisk = testsupport::PatternBytes(0x100000, 32);
    // Each pass starts a fresh appliance. The second pass adds a rollback after the table step.
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rolled back" : "written");
        start(testsupport::ApplianceFlashLayout());
        image("zImage", kernel);
        image("rd.bin", ramdisk);
        std::vector<std::string> steps = {"init", "backup", "patch", "table"};
        if (rollback) {
            steps.push_back("rollback");
        }
        const auto out = run(steps);
        ASSERT_GE(out.size(), 9u);
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 3),
                  (std::vector<std::string>{"init=0", "backup=0", "patch=0"}));
        // The kernel table line shows 0x210000 bytes at 0x40000, so the kernel now ends at
        // 0x250000. The ramdisk starts there and keeps 0x570000 bytes up to 0x7C0000.
        EXPECT_EQ(out[4], "zImage 0x40000 0x210000 2162688 0 1 1");
        EXPECT_EQ(out[5], "rd.gz 0x250000 0x570000 1048576 71 -1 1");
        if (rollback) {
            EXPECT_EQ(out.back(), "rollback=0");
            // The rollback restores the whole chip, the partition boundaries included.
            EXPECT_TRUE(chip() == original_);
            continue;
        }
        EXPECT_EQ(Count(messages(), "UPDTDoPatch(N): NEED RESIZE THE PARTITION"), 1u);
        FlashLayout after = layout_;
        after.parts[1].size = 0x210000;
        after.parts[1].data = kernel;
        after.parts[2].offset = 0x250000;
        after.parts[2].size = 0x570000;
        after.parts[2].data = ramdisk;
        EXPECT_TRUE(chip() == testsupport::BuildChipImage(after));
    }
}

TEST_F(MtdWrite, EraseBlockAboveTheChunkFailsAtOnce) {
    REQUIRE_FUSE();
    // 1 MiB erase blocks: more than one erase request may cover.
    FlashLayout layout;
    // No chip size is set for this layout. The six sizes below add up to 8 MiB.
    layout.eraseSize = 0x100000;
    const char *names[] = {"RedBoot", "zImage",         "rd.gz",
                           "vendor",  "RedBoot Config", "FIS Directory"};
    const uint32_t sizes[] = {0x100000, 0x200000, 0x200000, 0x100000, 0x100000, 0x100000};
    uint32_t offset = 0;
    for (size_t i = 0; i < 6; ++i) {
        // The first five parts hold one byte of data; the FIS Directory part is given none.
        layout.parts.push_back({names[i], offset, sizes[i], i < 5 ? "x" : "", std::nullopt});
        offset += sizes[i];
    }
    start(layout);
    image("zImage", testsupport::PatternBytes(0x1000, 7));
    EXPECT_EQ(run({"init", "patch"}), (std::vector<std::string>{"init=0", "patch=-1"}));
    const auto all = messages();
    ASSERT_GE(all.size(), 3u);
    // The erase block is bigger than the driver's erase chunk, so the patch stops before the first
    // retry and reports 0 failed counts.
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
              (std::vector<std::string>{
                  "updater:N(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [0/3]...",
                  "updater:N(UPDTDoPatch) ERROR!! Erase Size Per Cycle Smaller Than Flash "
                  "Minimal Erase Size!!",
                  "updater:N(UPDTDoPatch) Try to Update [/dev/mtd1] 0 counts failed ..."}));
    EXPECT_TRUE(requests("MEMERASE").empty());
}

TEST_F(MtdWrite, DeviceInformationFailureInTheWriteFailsAtOnce) {
    REQUIRE_FUSE();
    start(testsupport::ApplianceFlashLayout());
    image("zImage", testsupport::PatternBytes(0x90000, 12));
    // The kernel device's first information request is the unlock's own, the second the write's.
    emu_->clearLog();
    // The step "control=fail-info mtd1 2" sets the failure up for the run that follows.
    EXPECT_EQ(run({"init", "control=fail-info mtd1 2", "patch"}),
              (std::vector<std::string>{"init=0", "patch=-1"}));
    // The first information request succeeds with a 0x200000-byte device and 0x10000-byte erase
    // blocks. The second returns EIO.
    EXPECT_EQ(requests("MEMGETINFO mtd1"),
              (std::vector<std::string>{"MEMGETINFO mtd1 = 0 size=0x200000 erasesize=0x10000",
                                        "MEMGETINFO mtd1 = EIO"}));
    const auto all = messages();
    ASSERT_GE(all.size(), 2u);
    // This message is logged with its trailing newline.
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
              (std::vector<std::string>{
                  "Failed to get information of the device [/dev/mtd1]!!\n",
                  "updater:N(UPDTDoPatch) Try to Update [/dev/mtd1] 0 counts failed ..."}));
    // The write's failure is not retried.
    EXPECT_EQ(Count(all, "updater:N(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [1/3]..."),
              0u);
    // Nothing is erased and no FIS entry is changed.
    EXPECT_TRUE(requests("MEMERASE").empty());
    EXPECT_TRUE(requests("FISMODIFY").empty());
}

TEST_F(MtdWrite, EmptyImageFailsEveryAttemptWithoutDividingByZero) {
    REQUIRE_FUSE();
    start(testsupport::ApplianceFlashLayout());
    // A zero-length image gives the write no size to measure its progress against.
    image("zImage", "");
    testsupport::ProgressRecorder progress(*appliance_);
    EXPECT_EQ(run({"init", "backup", "patch", "rollback"}),
              (std::vector<std::string>{"init=0", "backup=0", "patch=-1", "rollback=0"}));
    EXPECT_TRUE(chip() == original_);
    // Nothing to measure the write against: its records stay at its start.
    const auto records = progress.records();
    // The first six records are the backup's, P:30 to P:55; every record after them stays at 60.
    ASSERT_GT(records.size(), 6u);
    for (size_t i = 6; i < records.size(); ++i) {
        EXPECT_EQ(records[i], "P:60");
    }
    const auto all = messages();
    // The write is tried three times and fails each time. The rollback then restores the chip.
    EXPECT_EQ(Count(all, "updater:N(UPDTDoPatch) Try to Write MTD Partition(/dev/mtd1), [2/3]..."),
              1u);
    EXPECT_EQ(Count(all, "updater:N(UPDTDoPatch) Try to Update [/dev/mtd1] 3 counts failed ..."),
              1u);
}

// --- faults while writing -----------------------------------------------------------------------

const char *const kImageFiles[3] = {"RedBoot.msys", "zImage", "rd.bin"};
const char *const kPartNames[3] = {"RedBoot", "zImage", "rd.gz"};

// Images of the three partitions that the update writes: each differs from the flash.
std::string NewImage(size_t i) {
    // Each image differs from the flash through its own pattern seed, 11 + i. The zImage image,
    // 0x90000 bytes, is smaller than its partition.
    const size_t sizes[3] = {0x18000, 0x90000, 0x30000};
    return testsupport::PatternBytes(sizes[i], uint32_t(11 + i));
}

TEST_F(MtdWrite, PowerCutDuringTheWriteLeavesACompleteBackup) {
    REQUIRE_FUSE();
    start(testsupport::ApplianceFlashLayout());
    for (size_t i = 0; i < 3; ++i) {
        image(kImageFiles[i], NewImage(i));
    }
    // The cut falls on the boot loader's fourth write: its partition is half written. Power
    // comes back before the rollback of the same run.
    const auto out =
        run({"init", "backup", "control=power-cut 9", "patch", "control=clear", "rollback"});
    EXPECT_EQ(out, (std::vector<std::string>{"init=0", "backup=0", "patch=-1", "rollback=0"}));
    // The emulator logs exactly one power cut.
    EXPECT_EQ(requests("power-cut").size(), 1u);
    // The backup of all six partitions was finished before the cut, so each copy equals its
    // partition at start.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(appliance_->readFile(dir_ + "/b@ckup/mtd_" + layout_.parts[i].name) ==
                    originalPart(i))
            << layout_.parts[i].name;
    }
    // After the cut is cleared, the rollback restores the whole chip from that backup.
    EXPECT_TRUE(chip() == original_);
}

// --- FIS entry changes ---------------------------------------------------------------------------

TEST_F(MtdWrite, NameOfSixteenCharactersReachesTheChangeRequestCutToFifteen) {
    REQUIRE_FUSE();
    // A seventh partition whose directory entry fills all 16 bytes of its name.
    const std::string name = "0123456789abcdef";
    FlashLayout layout = testsupport::ApplianceFlashLayout();
    // The chip grows by 0x10000 bytes to hold the seventh part at 0x800000.
    layout.chipSize = 0x810000;
    layout.parts.push_back(FlashPart{name, 0x800000, 0x10000, "", 0});
    // The FIS directory is built from one record per part. Records are 256 bytes apart, so the
    // seventh starts at 6 * 256.
    std::string directory;
    for (const auto &part : layout.parts) {
        directory += testsupport::FisRecord(part.name, part.offset, part.size,
                                            part.dataLength.value_or(uint32_t(part.data.size())));
    }
    // The name's 16th byte is written into the seventh record directly, so that the entry's name
    // fills all 16 bytes.
    directory[6 * 256 + 15] = name[15];
    layout.parts[5].data = directory;
    start(layout);
    image("long.bin", testsupport::PatternBytes(0x8000, 41));
    // The long name has no device of its own. --device maps it to /dev/mtd3, and --entry names its
    // image file.
    const auto out =
        run({"--device", name + "=/dev/mtd3", "--entry", name + "=long.bin", "init", "patch"});
    // The directory holds no entry of the cut name, so the change is refused.
    EXPECT_EQ(out, (std::vector<std::string>{"init=0", "patch=-1"}));
    // The change request goes to mtd5, the FIS Directory device, with the name cut to its first 15
    // characters, and fails with ENOENT.
    EXPECT_EQ(requests("FISMODIFY"),
              (std::vector<std::string>{"FISMODIFY mtd5 name=\"0123456789abcde\" "
                                        "flash_base=0x800000 size=0x10000 data_length=0x8000 = "
                                        "ENOENT"}));
    EXPECT_EQ(messages().back(), "UPDTDoPatch: VEXAMTDModifyFISEntry() fail");
}

// --- shell quoting ----------------------------------------------------------------------------

TEST_F(MtdWrite, NamesAndPathsNeverReachTheShellAsCommands) {
    REQUIRE_FUSE();
    // Each marker is created in the update directory by a command that gets injected.
    const std::string dir = "/volume1/u p'd\"$(touch M1)`touch M2`;x";
    const std::string quoteName = "a\";$(touch M3)";
    const std::string tickName = "b`touch M4`'";
    FlashLayout layout = testsupport::ApplianceFlashLayout();
    // Two extra parts of size 0 with shell characters in their names. --device maps them to mtd3
    // and mtd4, so their backups are copies of those devices.
    layout.parts.push_back(FlashPart{quoteName, 0, 0, "", 0});
    layout.parts.push_back(FlashPart{tickName, 0, 0, "", 0});
    start(layout, dir);
    image("zImage", NewImage(1));
    const auto out = run({"--device", quoteName + "=/dev/mtd3", "--device", tickName + "=/dev/mtd4",
                          "init", "backup", "patch", "rollback"});
    EXPECT_EQ(out, (std::vector<std::string>{"init=0", "backup=0", "patch=0", "rollback=0"}));
    for (const char *marker : {"M1", "M2", "M3", "M4"}) {
        EXPECT_FALSE(appliance_->exists(dir + "/" + marker)) << marker;
        // The markers are also looked for at the root, in case an injected command ran in another
        // working directory.
        EXPECT_FALSE(appliance_->exists(std::string("/") + marker)) << marker;
    }
    EXPECT_EQ(appliance_->readFile(dir + "/b@ckup/mtd_" + quoteName), originalPart(3));
    EXPECT_EQ(appliance_->readFile(dir + "/b@ckup/mtd_" + tickName), originalPart(4));
    EXPECT_TRUE(chip() == original_) << "written and rolled back through the odd path";
}

// The update directory may take up to 247 characters: its backup commands and image paths are
// then longer than 255, and are still formed whole, never refused nor cut to name another file.
TEST_F(MtdWrite, LongUpdateDirectoryIsBackedUpWrittenAndRolledBackWhole) {
    REQUIRE_FUSE();
    // "/volume1/" is 9 characters, so 238 more make 247.
    const std::string dir = "/volume1/" + std::string(238, 'd');
    ASSERT_EQ(dir.size(), 247u);
    start(testsupport::ApplianceFlashLayout(), dir);
    const std::string config = testsupport::PatternBytes(0x6000, 21);
    image("zImage", NewImage(1));
    image("RedBoot Config", config);
    // What a path cut at 255 characters would name instead.
    image("RedBoot", "not the configuration");
    EXPECT_EQ(run({"init", "backup", "patch"}),
              (std::vector<std::string>{"init=0", "backup=0", "patch=0"}));
    const std::string now = chip();
    // The kernel's first 0x90000 bytes are the new image.
    EXPECT_TRUE(now.substr(layout_.parts[1].offset, 0x90000) == NewImage(1));
    EXPECT_TRUE(now.substr(layout_.parts[4].offset, config.size()) == config);
    // Every partition's backup equals its bytes at start, although the dd commands exceed 255
    // characters.
    for (size_t i = 0; i < layout_.parts.size(); ++i) {
        EXPECT_TRUE(appliance_->readFile(dir + "/b@ckup/mtd_" + layout_.parts[i].name) ==
                    originalPart(i))
            << layout_.parts[i].name;
    }
    // The rollback reads the old directory that its own run read before the write.
    start(testsupport::ApplianceFlashLayout(), dir);
    image("zImage", NewImage(1));
    image("RedBoot Config", config);
    EXPECT_EQ(run({"init", "backup", "patch", "rollback"}),
              (std::vector<std::string>{"init=0", "backup=0", "patch=0", "rollback=0"}));
    EXPECT_TRUE(chip() == original_);
}
}  // namespace
