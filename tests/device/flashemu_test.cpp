// The flash emulator itself: where a fault in it would hide a fault in the updater.
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "appliance.h"
#include "flash_fixture.h"

namespace {

using namespace flashtest;

// Range requests made directly, for ranges smaller than a device.
int RangeRequest(const std::string &path, unsigned long request, uint32_t start, uint32_t length) {
    // The argument block these range requests read: two 32-bit fields, the start and then the
    // length, both in device bytes.
    struct {
        uint32_t start, length;
    } range = {start, length};
    const int fd = open(path.c_str(), O_RDWR);
    // errno is read before close, so a failure in close cannot replace the request's own error.
    // The result is 0 or the negated errno, so tests compare directly against -EINVAL or -EIO.
    const int result = ioctl(fd, request, &range) == 0 ? 0 : -errno;
    close(fd);
    return result;
}
// Request codes passed to ioctl with the range block. The local kErase is the erase request, while
// flashtest::kErase, always written qualified below, is the erase block size.
constexpr unsigned long kErase = 0x40084d02, kLock = 0x40084d05, kUnlock = 0x40084d06;

class FlashEmulatorTest : public FlashTest {};

TEST_F(FlashEmulatorTest, WritingOnlyClearsBitsUntilErased) {
    const std::string d = dev("mtd0");
    // Erasing the first block makes its bytes read 0xFF, so both writes below start from all ones.
    ASSERT_EQ(RangeRequest(d, kErase, 0, flashtest::kErase), 0);
    EXPECT_EQ(ReadAt(d, 32, 0), std::string(32, '\xFF'));
    // Long enough and unaligned, so that both whole words and single bytes are programmed.
    const std::string first = testsupport::PatternBytes(29, 7);
    const std::string second = testsupport::PatternBytes(29, 8);
    // Programming can only turn ones into zeros, so two writes over the same bytes must leave the
    // bitwise AND of both patterns.
    std::string both(29, '\0');
    for (size_t i = 0; i < both.size(); ++i) {
        both[i] = char(first[i] & second[i]);
    }
    ASSERT_EQ(WriteAt(d, first, 3), 29);
    ASSERT_EQ(WriteAt(d, second, 3), 29);
    EXPECT_EQ(ReadAt(d, 29, 3), both);
    // chipNow compares against the chip image rather than reading through the device, so this
    // shows that the AND reached the store and not only the read path.
    EXPECT_EQ(chipNow(3, 29), both) << "the chip image holds it";
    // The three bytes before offset 3 are still erased, so the unaligned write did not spill
    // backwards.
    EXPECT_EQ(chipNow(0, 3), std::string(3, '\xFF'));
    // All ones leave any byte unchanged under AND, so this write reports its full length yet
    // changes nothing.
    ASSERT_EQ(WriteAt(d, std::string(29, '\xFF'), 3), 29);
    EXPECT_EQ(ReadAt(d, 29, 3), both) << "writing ones changes nothing";
    // Only an erase brings cleared bits back to one.
    ASSERT_EQ(RangeRequest(d, kErase, 0, flashtest::kErase), 0);
    EXPECT_EQ(ReadAt(d, 32, 0), std::string(32, '\xFF'));
}

TEST_F(FlashEmulatorTest, EraseNeedsWholeBlocksInsideTheDevice) {
    const std::string d = dev("mtd0");
    // Each request breaks one rule. The first starts off a block boundary, the second is half a
    // block long, and the third begins at the last block of mtd0 (kBootSize long) but runs one
    // block past its end.
    EXPECT_EQ(RangeRequest(d, kErase, 0x800, flashtest::kErase), -EINVAL);
    EXPECT_EQ(RangeRequest(d, kErase, 0, flashtest::kErase / 2), -EINVAL);
    EXPECT_EQ(RangeRequest(d, kErase, kBootSize - flashtest::kErase, 2 * flashtest::kErase),
              -EINVAL);
    // After all three refusals the chip image must be byte for byte as the fixture built it, so no
    // request may be carried out in part.
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_);
}

TEST_F(FlashEmulatorTest, LockedBlocksRefuseEraseAndWrite) {
    const std::string d = dev("mtd0");
    // Lock the second block only.
    ASSERT_EQ(RangeRequest(d, kLock, flashtest::kErase, flashtest::kErase), 0);
    // The erase covers a free block and the locked one. It fails as a whole, and the image check
    // below shows that the free first block was not erased either.
    EXPECT_EQ(RangeRequest(d, kErase, 0, 2 * flashtest::kErase), -EIO);
    // Four bytes fall in the free first block and four in the locked second block, and the whole
    // write is refused.
    EXPECT_EQ(WriteAt(d, std::string(8, '\0'), flashtest::kErase - 4), -EIO) << "crosses into it";
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_) << "nothing changed";
    EXPECT_EQ(RangeRequest(d, kErase, 0, flashtest::kErase), 0) << "the first block is free";
    EXPECT_EQ(WriteAt(d, std::string(8, '\0'), 2 * flashtest::kErase), 8) << "so is the third";
    // Unlocking the whole of mtd0 (kBootSize bytes) removes the lock, so the second block erases
    // again.
    ASSERT_EQ(RangeRequest(d, kUnlock, 0, kBootSize), 0);
    EXPECT_EQ(RangeRequest(d, kErase, flashtest::kErase, flashtest::kErase), 0);
}

TEST_F(FlashEmulatorTest, ReadsAndWritesStopAtTheDeviceEnd) {
    const std::string d = dev("mtd0");
    // A 64-byte read that starts 16 bytes before the end returns only those 16 bytes. A read at
    // the end returns nothing, as at end of file.
    EXPECT_EQ(ReadAt(d, 64, kBootSize - 16), chip_.substr(kBootSize - 16, 16));
    EXPECT_EQ(ReadAt(d, 64, kBootSize), "");
    // A write that crosses the end is cut to the 16 bytes that fit. One that starts at the end has
    // no room and fails with ENOSPC.
    EXPECT_EQ(WriteAt(d, std::string(64, '\0'), kBootSize - 16), 16);
    EXPECT_EQ(WriteAt(d, std::string(64, '\0'), kBootSize), -ENOSPC);
    // mtd0 starts at chip offset 0, so the chip bytes from kBootSize on belong to the next
    // partition and must not be touched by the cut write.
    EXPECT_EQ(chipNow(kBootSize, 64), chip_.substr(kBootSize, 64)) << "the next partition";
}

TEST_F(FlashEmulatorTest, MovedWindowServesTheNewPlace) {
    const std::string d = dev("mtd1");
    struct {
        uint32_t offset, size;
    } window = {0x1000, 0x3000};
    int fd = open(d.c_str(), O_RDWR);
    // The request carries the chip offset and size of mtd1's new window, so device offsets now
    // count from chip offset 0x1000.
    ASSERT_EQ(ioctl(fd, 0x40084d16, &window), 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    // The device file's size follows the window: 0x3000 bytes.
    EXPECT_EQ(st.st_size, 0x3000);
    EXPECT_EQ(testsupport::ReadFile(d), chip_.substr(0x1000, 0x3000));
    // Device offset 0x1000 is chip offset 0x1000 + 0x1000 = 0x2000. The two written bytes land at
    // the start of the erased range, followed by 0xFFE erased bytes that make up the 0x1000.
    ASSERT_EQ(RangeRequest(d, kErase, 0x1000, 0x1000), 0);
    ASSERT_EQ(WriteAt(d, "\x12\x34", 0x1000), 2);
    EXPECT_EQ(chipNow(0x2000, 0x1000), std::string("\x12\x34", 2) + std::string(0xFFE, '\xFF'));

    // A window at kChip - 0x1000 that is 0x2000 long would end 0x1000 past the chip, so it is
    // refused.
    window = {kChip - 0x1000, 0x2000};
    fd = open(d.c_str(), O_RDWR);
    // The raw ioctl reports failure as -1 with errno set, not as RangeRequest's negated errno.
    EXPECT_EQ(ioctl(fd, 0x40084d16, &window), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
}

TEST_F(FlashEmulatorTest, FisChangeRewritesOnlyTheNamedEntry) {
    // The change block: a 16-byte entry name followed by three 32-bit values, base, size and
    // length.
    struct {
        char name[16];
        uint32_t base, size, length;
    } change = {"ZIMAGE", 0x11111111, 0x22222222, 0x33333333};
    int fd = open(dev("mtd2").c_str(), O_RDWR);
    ASSERT_EQ(ioctl(fd, 0x401c4d17, &change), 0) << "names match without regard to case";
    // Only the second 256-byte record may differ, at byte offsets 16, 24 and 32 within it. Each
    // new value repeats a single byte, so its bytes are the same in either byte order.
    std::string expected = chip_.substr(kDirOff, kDirSize);
    memcpy(expected.data() + 256 + 16, "\x11\x11\x11\x11", 4);
    memcpy(expected.data() + 256 + 24, "\x22\x22\x22\x22", 4);
    memcpy(expected.data() + 256 + 32, "\x33\x33\x33\x33", 4);
    EXPECT_EQ(chipNow(kDirOff, kDirSize), expected);

    // Entries behind the end record are not part of the directory.
    const std::string ghost = testsupport::FisRecord("ghost", 1, 2, 3);
    // The ghost is written into the fifth record slot, 4 × 256 = 1024 bytes into mtd2.
    ASSERT_EQ(WriteAt(dev("mtd2"), ghost, 4 * 256), 256);
    strcpy(change.name, "ghost");
    // The lookup ends at the end record, so the ghost's name is not found.
    EXPECT_EQ(ioctl(fd, 0x401c4d17, &change), -1);
    EXPECT_EQ(errno, ENOENT);
    close(fd);
    // The failed change leaves the ghost record exactly as written.
    EXPECT_EQ(chipNow(kDirOff + 4 * 256, 256), ghost);
}

TEST_F(FlashEmulatorTest, WriteFaults) {
    const std::string d = dev("mtd0");
    // The whole of mtd0 is erased first, so bytes whose write fails read back as 0xFF.
    ASSERT_EQ(RangeRequest(d, kErase, 0, kBootSize), 0);
    // As the results below show, "2 2" fails the second and third writes to mtd0, and "1" loses
    // the first write to mtd1. Writes outside that range succeed.
    ASSERT_TRUE(emu_->control("fail-write mtd0 2 2"));
    ASSERT_TRUE(emu_->control("lost-write mtd1 1"));
    EXPECT_EQ(WriteAt(d, "\x01", 0), 1);
    EXPECT_EQ(WriteAt(d, "\x02", 1), -EIO);
    EXPECT_EQ(WriteAt(d, "\x03", 2), -EIO);
    EXPECT_EQ(WriteAt(d, "\x04", 3), 1);
    EXPECT_EQ(ReadAt(d, 4, 0), std::string("\x01\xFF\xFF\x04", 4));

    // A lost write reports success and leaves the flash as it was.
    EXPECT_EQ(WriteAt(dev("mtd1"), std::string(16, '\0'), 0), 16);
    // mtd1 begins at kKernelOff in the chip, so the lost write shows as unchanged bytes there. The
    // second, identical write is the one that lands.
    EXPECT_EQ(chipNow(kKernelOff, 16), chip_.substr(kKernelOff, 16));
    EXPECT_EQ(WriteAt(dev("mtd1"), std::string(16, '\0'), 0), 16);
    EXPECT_EQ(chipNow(kKernelOff, 16), std::string(16, '\0'));
}

TEST_F(FlashEmulatorTest, FlippedBitOnReadOnly) {
    ASSERT_TRUE(emu_->control("flip-read mtd1 0x2001 0x80"));
    const std::string read = testsupport::ReadFile(dev("mtd1"));
    std::string expected = chip_.substr(kKernelOff, kKernelSize);
    // The expected read is the kernel partition with that one bit inverted.
    expected[0x2001] = char(uint8_t(expected[0x2001]) ^ 0x80);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_) << "the flash itself is intact";
    // clear drops the fault, so the same read returns the true bytes.
    ASSERT_TRUE(emu_->control("clear"));
    EXPECT_EQ(testsupport::ReadFile(dev("mtd1")), chip_.substr(kKernelOff, kKernelSize));

    // Counted: only the second and third reads that return the byte are hit; reads of other
    // bytes do not count.
    ASSERT_TRUE(emu_->control("flip-read mtd1 0x2001 0x80 2 2"));
    const std::string plain = chip_.substr(kKernelOff + 0x2001, 1);
    const std::string flipped(1, char(uint8_t(plain[0]) ^ 0x80));
    // This read does not return byte 0x2001, so it is not counted, and the first counted read
    // below still gives the plain byte.
    EXPECT_EQ(ReadAt(dev("mtd1"), 1, 0x2000), chip_.substr(kKernelOff + 0x2000, 1));
    // With "2 2" the first read is plain, the second and third are flipped, and the fourth is
    // plain again.
    const std::string reads[] = {plain, flipped, flipped, plain};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ReadAt(dev("mtd1"), 1, 0x2001), reads[i]) << "read " << i + 1;
    }
}

TEST_F(FlashEmulatorTest, PowerCutStopsServing) {
    const std::string d = dev("mtd0");
    // "power-cut 2" lets two requests through, here the erase and the first write. Every request
    // after them fails.
    ASSERT_TRUE(emu_->control("power-cut 2"));
    EXPECT_EQ(RangeRequest(d, kErase, 0, flashtest::kErase), 0);
    EXPECT_EQ(WriteAt(d, std::string(1, '\0'), 0), 1);
    EXPECT_EQ(WriteAt(d, std::string(1, '\0'), 1), -EIO);
    EXPECT_EQ(RangeRequest(d, kErase, 0, flashtest::kErase), -EIO);
    // A read after the cut returns no data.
    EXPECT_EQ(ReadAt(d, 1, 0), "");
    // Only the first write landed: byte 0 is zero and byte 1 is still erased.
    EXPECT_EQ(chipNow(0, 2), std::string("\x00\xFF", 2));
    ASSERT_TRUE(emu_->control("clear"));
    EXPECT_EQ(ReadAt(d, 2, 0), std::string("\x00\xFF", 2));
}

TEST_F(FlashEmulatorTest, BadControlCommandsAreRefused) {
    // Each of these is refused: an unknown device, a zero where the fault counts requests, a zero
    // flip mask, a zero count after a flip, power-cut with no number, and an unknown command.
    for (const char *bad : {"fail-write nosuch 1", "fail-erase mtd0 0", "flip-read mtd0 1 0",
                            "flip-read mtd0 1 1 0", "power-cut", "explode"}) {
        EXPECT_FALSE(emu_->control(bad)) << bad;
    }
}

TEST_F(FlashEmulatorTest, LogRecordsEveryRequestInOrder) {
    // Clearing first keeps the requests made while the fixture set up out of the log.
    emu_->clearLog();
    ASSERT_EQ(RangeRequest(dev("mtd0"), kUnlock, 0, kBootSize), 0);
    ASSERT_EQ(RangeRequest(dev("mtd0"), kErase, 0, 0x2000), 0);
    ASSERT_EQ(WriteAt(dev("mtd0"), std::string(0x100, 'x'), 0x40), 0x100);
    ASSERT_EQ(ReadAt(dev("mtd0"), 0x10, 0).size(), 0x10u);
    // Each line gives the request, the device, the range in hex and the result in decimal, so the
    // 0x100-byte write logs "= 256". Lines follow the order of the calls.
    EXPECT_EQ(emu_->log(), (std::vector<std::string>{
                               "MEMUNLOCK mtd0 start=0x0 length=0x4000 = 0",
                               "MEMERASE mtd0 start=0x0 length=0x2000 = 0",
                               "write mtd0 offset=0x40 length=0x100 = 256",
                               "read mtd0 offset=0x0 length=0x10 = 16",
                           }));
}

class FlashEmulatorStartTest : public FlashEmulatorTest {
  protected:
    void SetUp() override {
        // This is set before the base SetUp runs, so lock-all is already in force for the first
        // request of the test.
        faults_ = {"lock-all"};
        FlashEmulatorTest::SetUp();
    }
};

TEST_F(FlashEmulatorStartTest, FaultsGivenAtStart) {
    // Every block is locked from the start, so a write to mtd0 and an erase on mtd2 both fail with
    // EIO.
    EXPECT_EQ(WriteAt(dev("mtd0"), std::string(1, '\0'), 0), -EIO);
    EXPECT_EQ(RangeRequest(dev("mtd2"), kErase, 0, flashtest::kErase), -EIO);
}

bool Mounted(const std::string &dir) {
    // The mount point is matched between spaces, the field separators of /proc/mounts, so a
    // directory whose name merely begins with dir does not count.
    return testsupport::ReadFile("/proc/mounts").find(" " + dir + " ") != std::string::npos;
}

TEST(FlashEmulatorHelper, UnmountsAndEndsOnEveryPath) {
    REQUIRE_FUSE();
    std::string mountDir;
    {
        testsupport::FlashEmulator::Options options;
        options.layout = SmallLayout();
        testsupport::FlashEmulator emu(options);
        mountDir = emu.mountDir();
        EXPECT_TRUE(Mounted(mountDir));
        EXPECT_TRUE(emu.running());
        EXPECT_EQ(testsupport::ReadFile(emu.device("mtd2")),
                  BuildChipImage(SmallLayout()).substr(kDirOff, kDirSize))
            << "one file per partition of the layout by default";
    }
    EXPECT_FALSE(Mounted(mountDir));

    // A daemon that cannot start is reaped, and its complaint reported.
    testsupport::FlashEmulator::Options bad;
    // These options name the partitions and erase size directly instead of a layout, and point at
    // a chip image that cannot exist, so the daemon ends during its start.
    bad.chipImage = "/nonexistent/chip.img";
    bad.partitions = {{"mtd0", 0, 0x1000}};
    bad.eraseSize = 0x1000;
    try {
        testsupport::FlashEmulator emu(bad);
        ADD_FAILURE() << "started without a chip image";
    } catch (const std::runtime_error &e) {
        // The error text carries the daemon's own complaint after "ended at start:".
        EXPECT_NE(std::string(e.what()).find("ended at start: flashemu: cannot open chip image"),
                  std::string::npos)
            << e.what();
    }
}

TEST(FlashEmulatorHelper, ServesTheAppliance) {
    REQUIRE_FUSE();
    testsupport::Appliance appliance;
    testsupport::FlashEmulator::Options options;
    options.layout = testsupport::ApplianceFlashLayout();
    // Built with the appliance, the emulator's devices are what /dev/mtdN show inside it.
    testsupport::FlashEmulator emu(appliance, options);
    // The updater's backup command, run inside the appliance.
    const auto run =
        appliance.run({"/bin/sh", "-c",
                       "/bin/dd if=/dev/mtd1 of=/tmp/mtd_zImage bs=16384 2>/dev/null && "
                       "cksum </dev/mtd5 >/tmp/sum"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string chip = testsupport::BuildChipImage(options.layout);
    // parts[1] is the partition behind /dev/mtd1, so the copy must equal its bytes in the chip
    // image.
    const auto &kernel = options.layout.parts[1];
    EXPECT_EQ(appliance.readFile("/tmp/mtd_zImage"), chip.substr(kernel.offset, kernel.size));
    // The host side of the same emulator serves mtd3 at the same time.
    EXPECT_EQ(testsupport::ReadFile(emu.device("mtd3")),
              chip.substr(options.layout.parts[3].offset, options.layout.parts[3].size));
    testsupport::TempDir tmp;
    // The same mtd5 bytes are checksummed on the host. cksum prints no file name when it reads
    // stdin, so the two outputs compare as plain text.
    testsupport::WriteFile(
        tmp.file("dir"), chip.substr(options.layout.parts[5].offset, options.layout.parts[5].size));
    ASSERT_EQ(testsupport::Shell("cksum <" + tmp.file("dir") + " >" + tmp.file("sum")), 0);
    EXPECT_EQ(appliance.readFile("/tmp/sum"), testsupport::ReadFile(tmp.file("sum")));
}

// Running processes whose command line mentions `text`.
std::vector<pid_t> ProcessesMentioning(const std::string &text) {
    std::vector<pid_t> pids;
    std::error_code ec;
    // The error_code overloads stop the walk from throwing when an entry vanishes, as exiting
    // processes do. Any error simply ends the walk.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename();
        // Only numeric entries are processes; others, such as self, are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string cmdline = testsupport::ReadFile(it->path() / "cmdline");
        // cmdline separates its arguments with NUL bytes. Turning them into spaces lets text match
        // across an argument boundary as well as inside one.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) {
            pids.push_back(pid_t(std::stoi(name)));
        }
    }
    return pids;
}

// A test process that dies without unwinding (a crash, an abort) takes its emulator with it,
// on the host and inside the appliance.
TEST(FlashEmulatorHelper, EndsWithTheTestProcess) {
    REQUIRE_FUSE();
    // The check runs once with the emulator on the host and once inside an appliance.
    for (const bool inAppliance : {false, true}) {
        int link[2];
        // Close-on-exec, so that only the test process holds the writing end.
        ASSERT_EQ(pipe2(link, O_CLOEXEC), 0);
        const pid_t tester = fork();
        ASSERT_GE(tester, 0);
        if (tester == 0) {
            close(link[0]);
            std::string report;
            try {
                testsupport::FlashEmulator::Options options;
                options.layout = SmallLayout();
                // Never released: this process ends without running a destructor.
                auto *appliance = inAppliance ? new testsupport::Appliance : nullptr;
                auto *emu = appliance != nullptr
                                ? new testsupport::FlashEmulator(*appliance, options)
                                : new testsupport::FlashEmulator(options);
                // The report is the chip image path, a newline, then the appliance root, which is
                // empty on the host.
                report = emu->chipImage() + "\n" + (appliance ? appliance->rootDir() : "");
            } catch (const std::exception &) {
            }
            const bool sent =
                write(link[1], report.data(), report.size()) == ssize_t(report.size());
            // _exit skips destructors and exit handlers, so the emulator and appliance must notice
            // the death on their own, as after a crash.
            _exit(sent ? 0 : 1);
        }
        // With the child's end also closed, read sees end of file once the child exits. O_CLOEXEC
        // keeps processes started by the child from holding the pipe open longer.
        close(link[1]);
        std::string report;
        char buf[512];
        ssize_t n;
        while ((n = read(link[0], buf, sizeof(buf))) > 0) {
            report.append(buf, size_t(n));
        }
        close(link[0]);
        waitpid(tester, nullptr, 0);
        const size_t eol = report.find('\n');
        ASSERT_NE(eol, std::string::npos) << "the emulator did not start";
        const std::string chip = report.substr(0, eol);
        const std::string root = report.substr(eol + 1);

        // The emulator's process names the chip image path on its command line, so that path finds
        // it. Polling gives it up to 300 × 10 ms = 3 s to end.
        std::vector<pid_t> left = ProcessesMentioning(chip);
        for (int i = 0; i < 300 && !left.empty(); ++i) {
            usleep(10000);
            left = ProcessesMentioning(chip);
        }
        EXPECT_TRUE(left.empty()) << (inAppliance ? "in the appliance" : "on the host");
        // Clear up after the dead test process: a daemon that stayed, and the directories.
        for (const pid_t pid : left) {
            // Leftover processes are stopped so they do not outlast the test, then waited on for
            // up to another 3 s.
            kill(pid, SIGTERM);
        }
        for (int i = 0; i < 300 && !ProcessesMentioning(chip).empty(); ++i) {
            usleep(10000);
        }
        std::error_code ec;
        // The chip image's directory is removed with it, and any error is ignored.
        std::filesystem::remove_all(std::filesystem::path(chip).parent_path(), ec);
        // rmdir removes the appliance root only if it is already empty.
        if (!root.empty()) {
            (void)rmdir(root.c_str());
        }
    }
}

}  // namespace
