// MTD flash access and the FIS directory, against the flash emulator.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include "flash_fixture.h"
#include "vexa.h"

namespace {

using namespace flashtest;

// Builds the suffix that the library's logged messages end with, such as "errno = " followed by
// ENOENT's number, so expected strings need no platform-specific values.
std::string Errno(int err) {
    return "errno = " + std::to_string(err);
}

// ---------------------------------------------------------------------------
// Device information

TEST_F(FlashTest, DeviceInfoFillsTheRecordAndZeroesTheRestOfTheBuffer) {
    // Forty bytes is more than the record, and the tail past it is checked for zero fill; 32 is
    // the smallest length accepted, since 31 is refused.
    unsigned char buf[40];
    // The 0xAA filler makes a missed zero fill or an unwritten record show up.
    memset(buf, 0xAA, sizeof(buf));
    ASSERT_EQ(VEXAMTDGetDeviceInfo(dev("mtd1").c_str(), buf, sizeof(buf)), 0);
    mtd_info_user info;
    // The record is copied out of the byte buffer rather than cast in place, because a plain byte
    // array need not be aligned for mtd_info_user.
    memcpy(&info, buf, sizeof(info));
    EXPECT_EQ(info.size, kKernelSize);
    EXPECT_EQ(info.erasesize, kErase);
    // Each byte after the record must have been overwritten with zero.
    for (size_t i = sizeof(info); i < sizeof(buf); ++i) {
        EXPECT_EQ(buf[i], 0) << "byte " << i;
    }
}

TEST_F(FlashTest, DeviceInfoRefusals) {
    unsigned char buf[32];
    // The emulator's backing image opens without error, so the open succeeds and only the later
    // info request fails; this covers the second failure path rather than the open.
    const std::string chip = emu_->chipImage();
    struct Case {
        const char *what;
        const char *device;
        void *info;
        unsigned len;
        std::string message;
    } cases[] = {
        {"null device", nullptr, buf, 32, "VEXAMTDGetDeviceInfo(N): parameter error"},
        {"null buffer", "mtd1", nullptr, 32, "VEXAMTDGetDeviceInfo(N): parameter error"},
        {"31 bytes", "mtd1", buf, 31, "VEXAMTDGetDeviceInfo(N): parameter error"},
        {"missing device", "nosuch", buf, 32,
         "VEXAMTDGetDeviceInfo(N): fail to open mtd device, " + Errno(ENOENT)},
        // A plain file has no MEMGETINFO.
        {"not a device", chip.c_str(), buf, 32,
         "VEXAMTDGetDeviceInfo(N): fail to get mtd size, " + Errno(ENOTTY)},
    };
    for (const auto &c : cases) {
        // Relative names go through dev() to the emulated nodes, an absolute path such as the chip
        // image is used as it is, and the null case keeps an empty string that is never passed on.
        const std::string device = c.device == nullptr  ? ""
                                   : c.device[0] == '/' ? c.device
                                                        : dev(c.device);
        // logged pairs the return value with the messages written during the call, and comparing
        // with a one-element Messages list also proves that nothing else was logged.
        const auto logged = Call([&] {
            return VEXAMTDGetDeviceInfo(c.device == nullptr ? nullptr : device.c_str(), c.info,
                                        c.len);
        });
        EXPECT_EQ(logged.result, -1) << c.what;
        EXPECT_EQ(logged.messages, Messages{c.message}) << c.what;
    }
    // A refused buffer is left as it was.
    memset(buf, 0xAA, sizeof(buf));
    // The 31-byte refusal is repeated outside Call so that the buffer can be checked afterwards;
    // its first byte still reads 0xAA.
    EXPECT_EQ(VEXAMTDGetDeviceInfo(dev("mtd1").c_str(), buf, 31), -1);
    EXPECT_EQ(buf[0], 0xAA);
}

// ---------------------------------------------------------------------------
// FIS directory

fis_image_desc Entry(const std::string &bytes, int index) {
    fis_image_desc entry;
    // Entry i starts at i * sizeof(fis_image_desc), which these tests treat as 256, so entry 2
    // starts at byte 512; memcpy avoids reading a record through an unaligned pointer.
    memcpy(&entry, bytes.data() + index * sizeof(entry), sizeof(entry));
    return entry;
}

TEST_F(FlashTest, DirectoryCountOnlyAndCopyAgree) {
    // The call never returns -7, so a changed value proves that end was written.
    int end = -7;
    // A null buffer with size 0 only counts. Three entries come back, and end is the byte offset
    // of the end record, 3 * 256 = 768.
    ASSERT_EQ(VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), nullptr, 0, &end), 3);
    EXPECT_EQ(end, 3 * 256);

    // A buffer of exactly three entries suffices; the end record is not copied behind them.
    std::string buf(4 * 256, '\xAA');
    // end is reset so that the copying call has to write it again.
    end = -7;
    ASSERT_EQ(VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), buf.data(), 3 * 256, &end), 3);
    EXPECT_EQ(end, 3 * 256);
    // The fourth 256-byte slot keeps its 0xAA filler.
    EXPECT_EQ(buf.substr(3 * 256), std::string(256, '\xAA'));
    // The name, flash placement and data length that the fixture's image gives each of the three
    // entries, in directory order.
    const struct {
        const char *name;
        uint32_t base, size, dataLength;
    } want[] = {{"RedBoot", kBootOff, kBootSize, 0x3000},
                {"zImage", kKernelOff, kKernelSize, 0x5abc},
                {"FIS Directory", kDirOff, kDirSize, 0}};
    for (int i = 0; i < 3; ++i) {
        const fis_image_desc e = Entry(buf, i);
        EXPECT_STREQ(e.name, want[i].name);
        EXPECT_EQ(e.flash_base, want[i].base) << want[i].name;
        EXPECT_EQ(e.size, want[i].size) << want[i].name;
        EXPECT_EQ(e.data_length, want[i].dataLength) << want[i].name;
    }
    // The records are passed on whole, as stored.
    EXPECT_EQ(buf.substr(0, 3 * 256), chip_.substr(kDirOff, 3 * 256));
}

TEST_F(FlashTest, DirectoryBufferOneByteShort) {
    // 767 bytes hold two whole entries but not the third, so the call fails with "not enough
    // memory" instead of copying a partial record.
    std::string buf(3 * 256, '\xAA');
    int end = -7;
    // The logged call checks the message; the same call is repeated below without Call so that the
    // buffer contents can be checked.
    const auto logged = Call([&] {
        return VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), buf.data(), 3 * 256 - 1, &end);
    });
    EXPECT_EQ(logged.result, -1);
    EXPECT_EQ(logged.messages, Messages{"VEXAMTDGetPartitionInfo(N): not enough memory"});
    // The entries that fitted were copied; the third was not.
    EXPECT_EQ(VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), buf.data(), 3 * 256 - 1, &end), -1);
    EXPECT_EQ(buf.substr(0, 2 * 256), chip_.substr(kDirOff, 2 * 256));
    EXPECT_EQ(buf.substr(2 * 256), std::string(256, '\xAA'));
}

TEST_F(FlashTest, DirectoryWithoutEntries) {
    int end = -7;
    // On the "empty" device the end record sits in the first slot, so the count is 0 and end is
    // offset 0.
    EXPECT_EQ(VEXAMTDGetPartitionInfo(dev("empty").c_str(), nullptr, 0, &end), 0);
    EXPECT_EQ(end, 0);
    char buf[256];
    end = -7;
    // A buffer of one entry is enough when there is nothing to copy, and the call still reports
    // end 0.
    EXPECT_EQ(VEXAMTDGetPartitionInfo(dev("empty").c_str(), buf, sizeof(buf), &end), 0);
    EXPECT_EQ(end, 0);
}

// The device ends where the read comes back short; no read error happened, so the message
// must not carry an error number that an earlier, unrelated call left behind.
TEST_F(FlashTest, DirectoryWithoutEndRecordFails) {
    // The counting mode (null buffer) and the copying mode must fail with the same message when no
    // end record is found.
    for (const bool copy : {false, true}) {
        // 2048 bytes holds eight entries, so this failure cannot come from the buffer size.
        std::string buf(8 * 256, '\0');
        int end = -7;
        const auto logged = Call([&] {
            // ENOENT is planted just before the call. The expected "(errno = 0)" suffix fails if
            // that value is passed through to the message.
            errno = ENOENT;
            return VEXAMTDGetPartitionInfo(dev("noend").c_str(), copy ? buf.data() : nullptr,
                                           copy ? int(buf.size()) : 0, &end);
        });
        EXPECT_EQ(logged.result, -1);
        EXPECT_EQ(logged.messages, Messages{"VEXAMTDGetPartitionInfo(N): failed to read from " +
                                            dev("noend") + "(" + Errno(0) + ")"});
    }
}

TEST_F(FlashTest, DirectoryRefusals) {
    char buf[1024];
    int end = 0;
    // Each case breaks one parameter rule: a size without a buffer, a buffer with size 0 or a
    // negative size, a null device, or a null end pointer, which is needed even when only
    // counting.
    const struct Case {
        const char *what;
        bool device;
        void *buf;
        int size;
        int *end;
    } cases[] = {
        {"null buffer with a size", true, nullptr, 256, &end},
        {"buffer with size 0", true, buf, 0, &end},
        {"buffer with a negative size", true, buf, -256, &end},
        {"null device", false, nullptr, 0, &end},
        {"null end offset", true, nullptr, 0, nullptr},
    };
    for (const auto &c : cases) {
        // The request log is cleared for each case, so requests("read") holds only reads made by
        // this call.
        emu_->clearLog();
        const auto logged = Call([&] {
            return VEXAMTDGetPartitionInfo(c.device ? dev("mtd2").c_str() : nullptr, c.buf, c.size,
                                           c.end);
        });
        EXPECT_EQ(logged.result, -1) << c.what;
        EXPECT_EQ(logged.messages, Messages{"VEXAMTDGetPartitionInfo(N): parameter error"})
            << c.what;
        EXPECT_TRUE(requests("read").empty()) << c.what << ": the device was read";
    }
    // A missing device passes the parameter checks and fails at open with ENOENT.
    const auto logged =
        Call([&] { return VEXAMTDGetPartitionInfo(dev("nosuch").c_str(), nullptr, 0, &end); });
    EXPECT_EQ(logged.result, -1);
    EXPECT_EQ(logged.messages,
              Messages{"VEXAMTDGetPartitionInfo(N): fail to open mtd device, " + Errno(ENOENT)});
}

// ---------------------------------------------------------------------------
// FIS entry change and partition move

TEST_F(FlashTest, FisEntryChangeShowsInTheNextRead) {
    // Zero initialisation leaves name NUL-terminated and the fields that are not set at zero.
    VEXAFISModifyRequest request = {};
    strcpy(request.name, "zImage");
    request.flash_base = 0x6000;
    request.size = 0x7000;
    request.data_length = 0x1234;
    ASSERT_EQ(VEXAMTDModifyFISEntry(dev("mtd2").c_str(), &request), 0);
    // The emulator logs each FISMODIFY with its fields, which shows that the request carried
    // exactly these values and that the driver returned 0.
    EXPECT_EQ(requests("FISMODIFY"), Messages{"FISMODIFY mtd2 name=\"zImage\" flash_base=0x6000 "
                                              "size=0x7000 data_length=0x1234 = 0"});

    std::string buf(3 * 256, '\0');
    int end = 0;
    // The directory is read back through the device, so the change has to be visible there and not
    // only in the request log.
    ASSERT_EQ(VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), buf.data(), int(buf.size()), &end), 3);
    const fis_image_desc e = Entry(buf, 1);
    EXPECT_EQ(e.flash_base, 0x6000u);
    EXPECT_EQ(e.size, 0x7000u);
    EXPECT_EQ(e.data_length, 0x1234u);
    // Only those three fields of that one entry changed.
    std::string expected = chip_.substr(kDirOff, 3 * 256);
    // flash_base, size and data_length are patched into the second record's original bytes at
    // offsets 16, 24 and 32 within it; every other byte of the three records must match the image.
    memcpy(expected.data() + 256 + 16, &e.flash_base, 4);
    memcpy(expected.data() + 256 + 24, &e.size, 4);
    memcpy(expected.data() + 256 + 32, &e.data_length, 4);
    EXPECT_EQ(buf, expected);
}

TEST_F(FlashTest, FisEntryChangeRefusals) {
    VEXAFISModifyRequest request = {};
    // No directory entry is named "nosuch", so the driver itself refuses the request with ENOENT.
    strcpy(request.name, "nosuch");
    const struct Case {
        const char *what;
        std::string device;
        const VEXAFISModifyRequest *request;
        std::string message;
    } cases[] = {
        {"the driver refuses", dev("mtd2"), &request,
         "VEXAMTDModifyFISEntry: Failed to set the mtd info of " + dev("mtd2") + " by ioctl, " +
             Errno(ENOENT) + "\n"},
        {"missing device", dev("nosuch"), &request,
         "VEXAMTDModifyFISEntry(N): fail to open mtd device " + dev("nosuch") + ", " +
             Errno(ENOENT)},
        {"null device", "", &request, "VEXAMTDModifyFISEntry(N): parameter error"},
        {"null request", dev("mtd2"), nullptr, "VEXAMTDModifyFISEntry(N): parameter error"},
    };
    for (const auto &c : cases) {
        // The driver-refusal message has no "(N)" prefix and ends in a newline, unlike the others,
        // and the expected strings keep that exact form.
        const auto logged = Call([&] {
            return VEXAMTDModifyFISEntry(c.device.empty() ? nullptr : c.device.c_str(), c.request);
        });
        EXPECT_EQ(logged.result, -1) << c.what;
        EXPECT_EQ(logged.messages, Messages{c.message}) << c.what;
    }
    EXPECT_EQ(requests("FISMODIFY").size(), 1u) << "only the unknown name reached the driver";
    // The chip image must be byte-for-byte the same after all four failures.
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_);
}

// The moved partition reads as the flash at its new place, through dd and cksum as the
// updater's backup sees it.
TEST_F(FlashTest, PartitionMoveIsSeenByDdAndCksum) {
    // mtd1 becomes the window from chip offset 0x2000 with length 0x6000. The stat size and
    // MEMGETINFO must both report the new 0x6000.
    ASSERT_EQ(VEXAMTDModifyPartitionSize(dev("mtd1").c_str(), 0x2000, 0x6000), 0);
    struct stat st;
    ASSERT_EQ(stat(dev("mtd1").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x6000);
    mtd_info_user info;
    ASSERT_EQ(VEXAMTDGetDeviceInfo(dev("mtd1").c_str(), &info, sizeof(info)), 0);
    EXPECT_EQ(info.size, 0x6000u);

    testsupport::TempDir tmp;
    const std::string copy = tmp.file("copy");
    // With 16 KiB blocks, 0x6000 = 24576 bytes arrive as one full block and one half block, and
    // the copy must equal chip bytes 0x2000 to 0x7FFF.
    ASSERT_EQ(
        testsupport::Shell("dd if='" + dev("mtd1") + "' of='" + copy + "' bs=16384 2>/dev/null"),
        0);
    EXPECT_EQ(testsupport::ReadFile(copy), chip_.substr(0x2000, 0x6000));
    const std::string expected = tmp.file("expected");
    testsupport::WriteFile(expected, chip_.substr(0x2000, 0x6000));
    // A second pass uses 4 KiB blocks and pipes them through cksum, then compares the result with
    // cksum of the expected bytes written to a file.
    ASSERT_EQ(testsupport::Shell("dd if='" + dev("mtd1") + "' bs=4096 2>/dev/null | cksum >" +
                                 tmp.file("a") + " && cksum <" + expected + " >" + tmp.file("b")),
              0);
    EXPECT_EQ(testsupport::ReadFile(tmp.file("a")), testsupport::ReadFile(tmp.file("b")));

    // Erase addresses follow the window as well.
    ASSERT_EQ(VEXAMTDErasePartitionRange(dev("mtd1").c_str(), 0, kErase), 0);
    // Erase offset 0 of the moved partition lands at chip offset 0x2000, so that one block becomes
    // 0xFF and the 0x1000 bytes after it are unchanged.
    EXPECT_EQ(chipNow(0x2000, kErase), std::string(kErase, '\xFF'));
    EXPECT_EQ(chipNow(0x3000, 0x1000), chip_.substr(0x3000, 0x1000));
}

TEST_F(FlashTest, PartitionMoveRefusals) {
    // For the first case, offset kChip - kErase (0x1f000 in the log) plus length 2 * kErase runs
    // one block past the chip end, so the driver refuses with EINVAL.
    const struct Case {
        const char *what;
        std::string device;
        uint32_t offset;
        std::string message;
    } cases[] = {
        // Beyond the end of the chip: the driver refuses.
        {"the driver refuses", dev("mtd1"), kChip - kErase,
         "Failed to set the mtd info of " + dev("mtd1") + " by ioctl, " + Errno(EINVAL) + "\n"},
        {"missing device", dev("nosuch"), 0,
         "VEXAMTDModifyPartitionSize(N): fail to open mtd device " + dev("nosuch") + ", " +
             Errno(ENOENT)},
        {"null device", "", 0, "VEXAMTDModifyPartitionSize(N): parameter error"},
    };
    for (const auto &c : cases) {
        const auto logged = Call([&] {
            return VEXAMTDModifyPartitionSize(c.device.empty() ? nullptr : c.device.c_str(),
                                              c.offset, 2 * kErase);
        });
        EXPECT_EQ(logged.result, -1) << c.what;
        EXPECT_EQ(logged.messages, Messages{c.message}) << c.what;
    }
    // Only the first case sends a SETPART request, because the missing and null devices fail
    // earlier.
    EXPECT_EQ(requests("SETPART"), Messages{"SETPART mtd1 offset=0x1f000 size=0x2000 = EINVAL"});
}

// ---------------------------------------------------------------------------
// Erase and write protection

TEST_F(FlashTest, EraseWholePartitionLeavesNeighboursAlone) {
    ASSERT_EQ(VEXAMTDErasePartition(dev("mtd1").c_str()), 0);
    // Erasing a whole partition sends a single MEMERASE from 0 over mtd1's full 0x8000 bytes.
    EXPECT_EQ(requests("MEMERASE"), Messages{"MEMERASE mtd1 start=0x0 length=0x8000 = 0"});
    const std::string now = testsupport::ReadFile(emu_->chipImage());
    // Only the kernel partition becomes 0xFF; the bytes before it, and everything from the
    // directory on, keep their original values.
    EXPECT_EQ(now.substr(kKernelOff, kKernelSize), std::string(kKernelSize, '\xFF'));
    EXPECT_EQ(now.substr(0, kKernelOff), chip_.substr(0, kKernelOff));
    EXPECT_EQ(now.substr(kDirOff), chip_.substr(kDirOff));
}

TEST_F(FlashTest, EraseFailures) {
    const std::string chip = emu_->chipImage();
    const struct Case {
        const char *what;
        std::string device;
        std::string fault;
        std::string message;
    } cases[] = {
        {"the flash fails", dev("mtd1"), "fail-erase mtd1 1",
         "Could not erase MTD device: " + dev("mtd1") + ", " + Errno(EIO) + "\n"},
        {"locked", dev("mtd0"), "lock-all",
         "Could not erase MTD device: " + dev("mtd0") + ", " + Errno(EIO) + "\n"},
        {"length not whole blocks", dev("odd"), "unlock-all",
         "Could not erase MTD device: " + dev("odd") + ", " + Errno(EINVAL) + "\n"},
        {"missing device", dev("nosuch"), "",
         "VEXAMTDErasePartition(N): fail to open mtd device " + dev("nosuch") + ", " +
             Errno(ENOENT)},
        {"not an MTD device", chip, "",
         "VEXAMTDErasePartition(N): Could not get MTD device info for " + chip + ", " +
             Errno(ENOTTY)},
        {"null device", "", "", "VEXAMTDErasePartition(N): parameter error"},
    };
    for (const auto &c : cases) {
        if (!c.fault.empty()) {
            ASSERT_TRUE(emu_->control(c.fault));
        }
        const auto logged = Call(
            [&] { return VEXAMTDErasePartition(c.device.empty() ? nullptr : c.device.c_str()); });
        EXPECT_EQ(logged.result, -1) << c.what;
        EXPECT_EQ(logged.messages, Messages{c.message}) << c.what;
    }
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_) << "nothing was erased";
}

TEST_F(FlashTest, EraseRangeEndingAtTheDeviceEnd) {
    // On mtd0, which is 0x4000 long, kBootSize - kErase is its last block, so the range ends
    // exactly at the device end and is accepted; the log shows start 0x3000.
    ASSERT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), kBootSize - kErase, kErase), 0);
    EXPECT_EQ(requests("MEMERASE"), Messages{"MEMERASE mtd0 start=0x3000 length=0x1000 = 0"});
    EXPECT_EQ(chipNow(kBootSize - kErase, kErase), std::string(kErase, '\xFF'));
    EXPECT_EQ(chipNow(0, kBootSize - kErase), chip_.substr(0, kBootSize - kErase));
}

TEST_F(FlashTest, EraseRangeRefusedWithoutRequest) {
    // With mtd0 at 0x4000 bytes, 0x3000 + 0x1001 ends one byte past the device, and a start of
    // 0x4000 is already at the end, so even one block from there is refused.
    const struct Case {
        const char *what;
        const char *device;
        uint32_t start;
        uint32_t length;
    } cases[] = {
        {"one byte past the end", "mtd0", kBootSize - kErase, kErase + 1},
        {"longer than the device", "mtd0", 0, kBootSize + kErase},
        {"starts at the end", "mtd0", kBootSize, kErase},
        {"starts past the end", "mtd0", kBootSize + kErase, kErase},
        {"zero length", "mtd0", 0, 0},
        // A zero length is refused before the device is opened.
        {"zero length, missing device", "nosuch", 0, 0},
        {"null device", nullptr, 0, kErase},
    };
    for (const auto &c : cases) {
        const auto logged = Call([&] {
            return VEXAMTDErasePartitionRange(c.device ? dev(c.device).c_str() : nullptr, c.start,
                                              c.length);
        });
        EXPECT_EQ(logged.result, -1) << c.what;
        EXPECT_EQ(logged.messages, Messages{"VEXAMTDErasePartitionRange(N): parameter error"})
            << c.what;
    }
    // Every case logged the parameter error and none sent MEMERASE, so these checks run before any
    // erase request.
    EXPECT_TRUE(requests("MEMERASE").empty());
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_);
}

// The range is passed on as given; only the flash refuses a start inside an erase block.
TEST_F(FlashTest, EraseRangeIsNotAlignedHere) {
    const auto logged =
        Call([&] { return VEXAMTDErasePartitionRange(dev("mtd0").c_str(), 1, kErase); });
    EXPECT_EQ(logged.result, -1);
    // The failure shows twice: as a MEMERASE with start 0x1 answered by EINVAL, and as the generic
    // erase message rather than the parameter error.
    EXPECT_EQ(requests("MEMERASE"), Messages{"MEMERASE mtd0 start=0x1 length=0x1000 = EINVAL"});
    EXPECT_EQ(logged.messages,
              Messages{"Could not erase MTD device: " + dev("mtd0") + ", " + Errno(EINVAL) + "\n"});
}

TEST_F(FlashTest, EraseRangeFailureOfTheFlash) {
    // The fault is armed before the first erase, which still succeeds; the erase of the next block
    // then fails with EIO.
    ASSERT_TRUE(emu_->control("fail-erase mtd0 2"));
    EXPECT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), 0, kErase), 0);
    const auto logged =
        Call([&] { return VEXAMTDErasePartitionRange(dev("mtd0").c_str(), kErase, kErase); });
    EXPECT_EQ(logged.result, -1);
    EXPECT_EQ(logged.messages,
              Messages{"Could not erase MTD device: " + dev("mtd0") + ", " + Errno(EIO) + "\n"});
    // The block whose erase failed keeps its original bytes.
    EXPECT_EQ(chipNow(kErase, kErase), chip_.substr(kErase, kErase));
}

TEST_F(FlashTest, LockProtectsAndAnyOtherValueUnlocks) {
    ASSERT_EQ(VEXAMTDILock(dev("mtd0").c_str(), 1), 0);
    // After lock value 1, writes fail with -EIO; value 2 unlocks, and VEXAMTDUnlock does the same
    // after a later lock.
    EXPECT_EQ(flashtest::WriteAt(dev("mtd0"), std::string(16, '\0'), 0), -EIO);
    ASSERT_EQ(VEXAMTDILock(dev("mtd0").c_str(), 2), 0);
    EXPECT_EQ(flashtest::WriteAt(dev("mtd0"), std::string(16, '\0'), 0), 16);
    ASSERT_EQ(VEXAMTDILock(dev("mtd0").c_str(), 1), 0);
    ASSERT_EQ(VEXAMTDUnlock(dev("mtd0").c_str()), 0);
    EXPECT_EQ(flashtest::WriteAt(dev("mtd0"), std::string(16, '\0'), 16), 16);
    // Each lock or unlock first sends MEMGETINFO and then covers the whole 0x4000 device from
    // offset 0, so four calls produce four such pairs.
    EXPECT_EQ(requests("MEM"), (Messages{
                                   "MEMGETINFO mtd0 = 0 size=0x4000 erasesize=0x1000",
                                   "MEMLOCK mtd0 start=0x0 length=0x4000 = 0",
                                   "MEMGETINFO mtd0 = 0 size=0x4000 erasesize=0x1000",
                                   "MEMUNLOCK mtd0 start=0x0 length=0x4000 = 0",
                                   "MEMGETINFO mtd0 = 0 size=0x4000 erasesize=0x1000",
                                   "MEMLOCK mtd0 start=0x0 length=0x4000 = 0",
                                   "MEMGETINFO mtd0 = 0 size=0x4000 erasesize=0x1000",
                                   "MEMUNLOCK mtd0 start=0x0 length=0x4000 = 0",
                               }));
}

TEST_F(FlashTest, LockFailures) {
    const std::string chip = emu_->chipImage();
    const struct Case {
        const char *what;
        std::string device;
        std::string message;
    } cases[] = {
        {"the flash refuses", dev("mtd0"),
         "Could not lock/unlock MTD device: " + dev("mtd0") + ", " + Errno(EIO) + "\n"},
        {"not an MTD device", chip,
         "VEXAMTDILock(N): Could not get MTD device info for " + chip + ", " + Errno(ENOTTY)},
        {"missing device", dev("nosuch"),
         "VEXAMTDILock(N): fail to open mtd device " + dev("nosuch") + ", " + Errno(ENOENT)},
        {"null device", "", "VEXAMTDILock(N): parameter error"},
    };
    for (const auto &c : cases) {
        // Each case runs once as a lock with value 1 and once as an unlock, and both must give the
        // same message.
        for (const bool unlock : {false, true}) {
            // The power goes after one more change: the device info still answers, the lock
            // request not.
            ASSERT_TRUE(emu_->control("clear"));
            ASSERT_TRUE(emu_->control("power-cut 1"));
            // This erase is the one change the power cut still allows. It must succeed so that the
            // lock or unlock that follows is the request that meets the cut.
            ASSERT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), 0, kErase), 0);
            const char *device = c.device.empty() ? nullptr : c.device.c_str();
            const auto logged =
                Call([&] { return unlock ? VEXAMTDUnlock(device) : VEXAMTDILock(device, 1); });
            EXPECT_EQ(logged.result, -1) << c.what;
            EXPECT_EQ(logged.messages, Messages{c.message}) << c.what;
        }
    }
}

// Every failure after the device was opened closes it again.
TEST_F(FlashTest, FailuresLeaveNoDescriptorOpen) {
    const std::string chip = emu_->chipImage();
    char buf[512];
    int end = 0;
    mtd_info_user info;
    VEXAFISModifyRequest unknown = {};
    strcpy(unknown.name, "nosuch");
    // Each case fails after its device was opened; in the pass below, a descriptor still open
    // afterwards turns the result into -100.
    const struct Case {
        const char *what;
        std::string setUp;  // control command given first
        std::function<int()> call;
    } cases[] = {
        {"no device info", "", [&] { return VEXAMTDGetDeviceInfo(chip.c_str(), &info, 32); }},
        {"directory without end record", "",
         [&] { return VEXAMTDGetPartitionInfo(dev("noend").c_str(), nullptr, 0, &end); }},
        {"directory buffer too small", "",
         [&] { return VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), buf, sizeof(buf), &end); }},
        {"entry change refused", "",
         [&] { return VEXAMTDModifyFISEntry(dev("mtd2").c_str(), &unknown); }},
        {"partition move refused", "",
         [&] { return VEXAMTDModifyPartitionSize(dev("mtd1").c_str(), kChip, kErase); }},
        {"erase without device info", "", [&] { return VEXAMTDErasePartition(chip.c_str()); }},
        {"erase refused", "", [&] { return VEXAMTDErasePartition(dev("odd").c_str()); }},
        {"range refused", "",
         [&] { return VEXAMTDErasePartitionRange(dev("mtd0").c_str(), kBootSize, kErase); }},
        // The device info still answers; the power goes before the unlock request.
        {"unlock refused", "power-cut 1",
         [&] {
             (void)VEXAMTDErasePartitionRange(dev("mtd0").c_str(), 0, kErase);
             // The erase before it uses up the single change the power cut allows, so the unlock
             // request is the one that fails.
             return VEXAMTDUnlock(dev("mtd0").c_str());
         }},
    };
    for (const auto &c : cases) {
        if (!c.setUp.empty()) {
            ASSERT_TRUE(emu_->control(c.setUp)) << c.what;
        }
        const auto logged = Call([&] {
            // The syslog connection is opened by the first message, not by the call under test.
            syslog(LOG_ERR, "start");
            // Open descriptors are counted by listing /proc/self/fd. The iterator's own descriptor
            // is open in both counts, so it cancels out.
            const auto descriptors = [] {
                return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                     std::filesystem::directory_iterator());
            };
            const auto before = descriptors();
            const int result = c.call();
            // A descriptor left open shows as a result no function gives.
            return descriptors() == before ? result : -100;
        });
        // Requiring -1 catches a leaked descriptor, which shows as -100, as well as a wrong
        // result.
        EXPECT_EQ(logged.result, -1) << c.what;
    }
}

}  // namespace
