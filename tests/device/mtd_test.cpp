// MTD flash access and the FIS directory, against the flash emulator.
#include <string.h>
#include <sys/stat.h>

#include "flash_fixture.h"
#include "vexa.h"

namespace {

using flashtest::FlashTest;
using namespace flashtest;
using testsupport::SyslogCapture;

std::string Errno(int err) {
    return "errno = " + std::to_string(err);
}

// ---------------------------------------------------------------------------
// Device information

TEST_F(FlashTest, DeviceInfoFillsTheRecordAndZeroesTheRestOfTheBuffer) {
    unsigned char buf[40];
    memset(buf, 0xAA, sizeof(buf));
    ASSERT_EQ(VEXAMTDGetDeviceInfo(dev("mtd1").c_str(), buf, sizeof(buf)), 0);
    mtd_info_user info;
    memcpy(&info, buf, sizeof(info));
    EXPECT_EQ(info.size, kKernelSize);
    EXPECT_EQ(info.erasesize, kErase);
    for (size_t i = sizeof(info); i < sizeof(buf); ++i) {
        EXPECT_EQ(buf[i], 0) << "byte " << i;
    }
}

TEST_F(FlashTest, DeviceInfoRefusals) {
    unsigned char buf[32];
    struct Case {
        const char *what;
        std::string device;
        void *info;
        unsigned len;
        std::string message;
    } cases[] = {
        {"null device", "", buf, 32, "VEXAMTDGetDeviceInfo(%): parameter error"},
        {"null buffer", dev("mtd1"), nullptr, 32, "VEXAMTDGetDeviceInfo(%): parameter error"},
        {"31 bytes", dev("mtd1"), buf, 31, "VEXAMTDGetDeviceInfo(%): parameter error"},
        {"missing device", dev("nosuch"), buf, 32, "fail to open mtd device, " + Errno(ENOENT)},
        // A plain file has no MEMGETINFO.
        {"not a device", emu_->chipImage(), buf, 32, "fail to get mtd size, " + Errno(ENOTTY)},
    };
    for (const auto &c : cases) {
        SyslogCapture log;
        memset(buf, 0xAA, sizeof(buf));
        const char *device = c.device.empty() ? nullptr : c.device.c_str();
        EXPECT_EQ(VEXAMTDGetDeviceInfo(device, c.info, c.len), -1) << c.what;
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 1u) << c.what << "\n" << log.text();
        const std::string &m = messages[0];
        if (c.message.find('%') != std::string::npos) {
            EXPECT_TRUE(m.rfind("VEXAMTDGetDeviceInfo(", 0) == 0 &&
                        m.find("): parameter error") != std::string::npos)
                << c.what << ": " << m;
            EXPECT_EQ(buf[0], 0xAA) << c.what << ": refused before the buffer is touched";
        } else {
            EXPECT_NE(m.find(c.message), std::string::npos) << c.what << ": " << m;
        }
    }
}

// ---------------------------------------------------------------------------
// FIS directory

fis_image_desc Entry(const std::string &bytes, int index) {
    fis_image_desc entry;
    memcpy(&entry, bytes.data() + index * sizeof(entry), sizeof(entry));
    return entry;
}

TEST_F(FlashTest, DirectoryCountOnlyAndCopyAgree) {
    int end = -7;
    ASSERT_EQ(VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), nullptr, 0, &end), 3);
    EXPECT_EQ(end, 3 * 256);

    // A buffer of exactly three entries suffices; the end record is not copied behind them.
    std::string buf(4 * 256, '\xAA');
    end = -7;
    ASSERT_EQ(VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), buf.data(), 3 * 256, &end), 3);
    EXPECT_EQ(end, 3 * 256);
    EXPECT_EQ(buf.substr(3 * 256), std::string(256, '\xAA'));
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
    SyslogCapture log;
    std::string buf(3 * 256, '\xAA');
    int end = -7;
    EXPECT_EQ(VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), buf.data(), 3 * 256 - 1, &end), -1);
    EXPECT_TRUE(log.contains("VEXAMTDGetPartitionInfo(")) << log.text();
    EXPECT_TRUE(log.contains("): not enough memory")) << log.text();
    // The entries that fitted were copied; the third was not.
    EXPECT_EQ(buf.substr(0, 2 * 256), chip_.substr(kDirOff, 2 * 256));
    EXPECT_EQ(buf.substr(2 * 256), std::string(256, '\xAA'));
}

TEST_F(FlashTest, DirectoryWithoutEntries) {
    int end = -7;
    EXPECT_EQ(VEXAMTDGetPartitionInfo(dev("empty").c_str(), nullptr, 0, &end), 0);
    EXPECT_EQ(end, 0);
    char buf[256];
    end = -7;
    EXPECT_EQ(VEXAMTDGetPartitionInfo(dev("empty").c_str(), buf, sizeof(buf), &end), 0);
    EXPECT_EQ(end, 0);
}

TEST_F(FlashTest, DirectoryWithoutEndRecordFails) {
    for (const bool copy : {false, true}) {
        SyslogCapture log;
        std::string buf(8 * 256, '\0');
        int end = -7;
        EXPECT_EQ(VEXAMTDGetPartitionInfo(dev("noend").c_str(), copy ? buf.data() : nullptr,
                                          copy ? int(buf.size()) : 0, &end),
                  -1);
        EXPECT_TRUE(log.contains("): failed to read from " + dev("noend") + "(errno = "))
            << log.text();
    }
}

TEST_F(FlashTest, DirectoryRefusals) {
    char buf[1024];
    int end = 0;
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
        SyslogCapture log;
        emu_->clearLog();
        EXPECT_EQ(
            VEXAMTDGetPartitionInfo(c.device ? dev("mtd2").c_str() : nullptr, c.buf, c.size, c.end),
            -1)
            << c.what;
        EXPECT_TRUE(log.contains("): parameter error")) << c.what << "\n" << log.text();
        EXPECT_TRUE(requests("read").empty()) << c.what << ": the device was read";
    }
    SyslogCapture log;
    EXPECT_EQ(VEXAMTDGetPartitionInfo(dev("nosuch").c_str(), nullptr, 0, &end), -1);
    EXPECT_TRUE(log.contains("): fail to open mtd device, " + Errno(ENOENT))) << log.text();
}

// ---------------------------------------------------------------------------
// FIS entry change and partition move

TEST_F(FlashTest, FisEntryChangeShowsInTheNextRead) {
    VEXAFISModifyRequest request = {};
    strcpy(request.name, "zImage");
    request.flash_base = 0x6000;
    request.size = 0x7000;
    request.data_length = 0x1234;
    ASSERT_EQ(VEXAMTDModifyFISEntry(dev("mtd2").c_str(), &request), 0);
    EXPECT_EQ(requests("FISMODIFY"),
              std::vector<std::string>{"FISMODIFY mtd2 name=\"zImage\" flash_base=0x6000 "
                                       "size=0x7000 data_length=0x1234 = 0"});

    std::string buf(3 * 256, '\0');
    int end = 0;
    ASSERT_EQ(VEXAMTDGetPartitionInfo(dev("mtd2").c_str(), buf.data(), int(buf.size()), &end), 3);
    const fis_image_desc e = Entry(buf, 1);
    EXPECT_EQ(e.flash_base, 0x6000u);
    EXPECT_EQ(e.size, 0x7000u);
    EXPECT_EQ(e.data_length, 0x1234u);
    // Only those three fields of that one entry changed.
    std::string expected = chip_.substr(kDirOff, 3 * 256);
    memcpy(expected.data() + 256 + 16, &e.flash_base, 4);
    memcpy(expected.data() + 256 + 24, &e.size, 4);
    memcpy(expected.data() + 256 + 32, &e.data_length, 4);
    EXPECT_EQ(buf, expected);
}

TEST_F(FlashTest, FisEntryChangeRefusals) {
    VEXAFISModifyRequest request = {};
    strcpy(request.name, "nosuch");
    {
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDModifyFISEntry(dev("mtd2").c_str(), &request), -1);
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"VEXAMTDModifyFISEntry: Failed to set the mtd info of " +
                                           dev("mtd2") + " by ioctl, " + Errno(ENOENT)});
    }
    {
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDModifyFISEntry(dev("nosuch").c_str(), &request), -1);
        EXPECT_TRUE(
            log.contains("): fail to open mtd device " + dev("nosuch") + ", " + Errno(ENOENT)))
            << log.text();
    }
    for (const bool nullDevice : {true, false}) {
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDModifyFISEntry(nullDevice ? nullptr : dev("mtd2").c_str(),
                                        nullDevice ? &request : nullptr),
                  -1);
        EXPECT_TRUE(log.contains("): parameter error")) << log.text();
    }
    EXPECT_TRUE(requests("FISMODIFY").size() == 1) << "only the unknown name reached the driver";
}

// The moved partition reads as the flash at its new place, through dd and cksum as the
// updater's backup sees it.
TEST_F(FlashTest, PartitionMoveIsSeenByDdAndCksum) {
    ASSERT_EQ(VEXAMTDModifyPartitionSize(dev("mtd1").c_str(), 0x2000, 0x6000), 0);
    struct stat st;
    ASSERT_EQ(stat(dev("mtd1").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x6000);
    mtd_info_user info;
    ASSERT_EQ(VEXAMTDGetDeviceInfo(dev("mtd1").c_str(), &info, sizeof(info)), 0);
    EXPECT_EQ(info.size, 0x6000u);

    testsupport::TempDir tmp;
    const std::string copy = tmp.file("copy");
    ASSERT_EQ(
        testsupport::Shell("dd if='" + dev("mtd1") + "' of='" + copy + "' bs=16384 2>/dev/null"),
        0);
    EXPECT_EQ(testsupport::ReadFile(copy), chip_.substr(0x2000, 0x6000));
    const std::string expected = tmp.file("expected");
    testsupport::WriteFile(expected, chip_.substr(0x2000, 0x6000));
    ASSERT_EQ(testsupport::Shell("dd if='" + dev("mtd1") + "' bs=4096 2>/dev/null | cksum >" +
                                 tmp.file("a") + " && cksum <" + expected + " >" + tmp.file("b")),
              0);
    EXPECT_EQ(testsupport::ReadFile(tmp.file("a")), testsupport::ReadFile(tmp.file("b")));

    // Erase addresses follow the window as well.
    ASSERT_EQ(VEXAMTDErasePartitionRange(dev("mtd1").c_str(), 0, kErase), 0);
    EXPECT_EQ(chipNow(0x2000, kErase), std::string(kErase, '\xFF'));
    EXPECT_EQ(chipNow(0x3000, 0x1000), chip_.substr(0x3000, 0x1000));
}

TEST_F(FlashTest, PartitionMoveRefusals) {
    {
        SyslogCapture log;
        // Beyond the end of the chip: the driver refuses.
        EXPECT_EQ(VEXAMTDModifyPartitionSize(dev("mtd1").c_str(), kChip - kErase, 2 * kErase), -1);
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"Failed to set the mtd info of " + dev("mtd1") +
                                           " by ioctl, " + Errno(EINVAL)});
        EXPECT_EQ(requests("SETPART").size(), 1u);
    }
    {
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDModifyPartitionSize(dev("nosuch").c_str(), 0, kErase), -1);
        EXPECT_TRUE(log.contains("VEXAMTDModifyPartitionSize(")) << log.text();
        EXPECT_TRUE(
            log.contains("): fail to open mtd device " + dev("nosuch") + ", " + Errno(ENOENT)))
            << log.text();
    }
    SyslogCapture log;
    EXPECT_EQ(VEXAMTDModifyPartitionSize(nullptr, 0, kErase), -1);
    EXPECT_TRUE(log.contains("): parameter error")) << log.text();
}

// ---------------------------------------------------------------------------
// Erase and write protection

TEST_F(FlashTest, EraseWholePartitionLeavesNeighboursAlone) {
    ASSERT_EQ(VEXAMTDErasePartition(dev("mtd1").c_str()), 0);
    EXPECT_EQ(requests("MEMERASE"),
              std::vector<std::string>{"MEMERASE mtd1 start=0x0 length=0x8000 = 0"});
    const std::string now = testsupport::ReadFile(emu_->chipImage());
    EXPECT_EQ(now.substr(kKernelOff, kKernelSize), std::string(kKernelSize, '\xFF'));
    EXPECT_EQ(now.substr(0, kKernelOff), chip_.substr(0, kKernelOff));
    EXPECT_EQ(now.substr(kDirOff), chip_.substr(kDirOff));
}

TEST_F(FlashTest, EraseFailures) {
    struct Case {
        const char *what;
        std::string device;
        std::string fault;
        std::string message;
    } cases[] = {
        {"erase fails", dev("mtd1"), "fail-erase mtd1 1",
         "Could not erase MTD device: " + dev("mtd1") + ", " + Errno(EIO)},
        {"length not whole blocks", dev("odd"), "",
         "Could not erase MTD device: " + dev("odd") + ", " + Errno(EINVAL)},
        {"missing device", dev("nosuch"), "",
         "fail to open mtd device " + dev("nosuch") + ", " + Errno(ENOENT)},
        {"not an MTD device", emu_->chipImage(), "",
         "Could not get MTD device info for " + emu_->chipImage() + ", " + Errno(ENOTTY)},
    };
    for (const auto &c : cases) {
        if (!c.fault.empty()) {
            ASSERT_TRUE(emu_->control(c.fault));
        }
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDErasePartition(c.device.c_str()), -1) << c.what;
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 1u) << c.what << "\n" << log.text();
        EXPECT_NE(messages[0].find(c.message), std::string::npos) << c.what << ": " << messages[0];
    }
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_) << "nothing was erased";
}

TEST_F(FlashTest, EraseLockedPartitionFails) {
    ASSERT_EQ(VEXAMTDILock(dev("mtd1").c_str(), 1), 0);
    SyslogCapture log;
    EXPECT_EQ(VEXAMTDErasePartition(dev("mtd1").c_str()), -1);
    EXPECT_TRUE(log.contains("Could not erase MTD device: " + dev("mtd1") + ", " + Errno(EIO)))
        << log.text();
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_);
}

TEST_F(FlashTest, EraseRangeEndingAtTheDeviceEnd) {
    ASSERT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), kBootSize - kErase, kErase), 0);
    EXPECT_EQ(requests("MEMERASE"),
              std::vector<std::string>{"MEMERASE mtd0 start=0x3000 length=0x1000 = 0"});
    EXPECT_EQ(chipNow(kBootSize - kErase, kErase), std::string(kErase, '\xFF'));
    EXPECT_EQ(chipNow(0, kBootSize - kErase), chip_.substr(0, kBootSize - kErase));
}

TEST_F(FlashTest, EraseRangeRefusedWithoutRequest) {
    const struct Case {
        const char *what;
        uint32_t start;
        uint32_t length;
    } cases[] = {
        {"one byte past the end", kBootSize - kErase, kErase + 1},
        {"longer than the device", 0, kBootSize + kErase},
        {"starts at the end", kBootSize, kErase},
        {"starts past the end", kBootSize + kErase, kErase},
        {"zero length", 0, 0},
    };
    for (const auto &c : cases) {
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), c.start, c.length), -1) << c.what;
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 1u) << c.what << "\n" << log.text();
        EXPECT_EQ(messages[0].rfind("VEXAMTDErasePartitionRange(", 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find("): parameter error"), std::string::npos) << messages[0];
    }
    EXPECT_TRUE(requests("MEMERASE").empty());
    EXPECT_EQ(testsupport::ReadFile(emu_->chipImage()), chip_);

    // A zero length is refused before the device is opened.
    SyslogCapture log;
    EXPECT_EQ(VEXAMTDErasePartitionRange(dev("nosuch").c_str(), 0, 0), -1);
    EXPECT_TRUE(log.contains("): parameter error")) << log.text();
}

// The range is passed on as given; only the flash refuses a start inside an erase block.
TEST_F(FlashTest, EraseRangeIsNotAlignedHere) {
    SyslogCapture log;
    EXPECT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), 1, kErase), -1);
    EXPECT_EQ(requests("MEMERASE"),
              std::vector<std::string>{"MEMERASE mtd0 start=0x1 length=0x1000 = EINVAL"});
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Could not erase MTD device: " +
                                                       dev("mtd0") + ", " + Errno(EINVAL)});
}

TEST_F(FlashTest, EraseRangeFaultFromTheFlash) {
    ASSERT_TRUE(emu_->control("fail-erase mtd0 2"));
    EXPECT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), 0, kErase), 0);
    SyslogCapture log;
    EXPECT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), kErase, kErase), -1);
    EXPECT_TRUE(log.contains("Could not erase MTD device: " + dev("mtd0") + ", " + Errno(EIO)))
        << log.text();
    EXPECT_EQ(chipNow(kErase, kErase), chip_.substr(kErase, kErase));
}

TEST_F(FlashTest, LockProtectsAndAnyOtherValueUnlocks) {
    ASSERT_EQ(VEXAMTDILock(dev("mtd0").c_str(), 1), 0);
    EXPECT_EQ(flashtest::WriteAt(dev("mtd0"), std::string(16, '\0'), 0), -EIO);
    ASSERT_EQ(VEXAMTDILock(dev("mtd0").c_str(), 2), 0);
    EXPECT_EQ(flashtest::WriteAt(dev("mtd0"), std::string(16, '\0'), 0), 16);
    ASSERT_EQ(VEXAMTDILock(dev("mtd0").c_str(), 1), 0);
    ASSERT_EQ(VEXAMTDUnlock(dev("mtd0").c_str()), 0);
    EXPECT_EQ(flashtest::WriteAt(dev("mtd0"), std::string(16, '\0'), 16), 16);
    EXPECT_EQ(requests("MEM"), (std::vector<std::string>{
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
    {
        // The power goes after one more change: the device info still answers, the lock not.
        ASSERT_TRUE(emu_->control("power-cut 1"));
        ASSERT_EQ(VEXAMTDErasePartitionRange(dev("mtd0").c_str(), 0, kErase), 0);
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDUnlock(dev("mtd0").c_str()), -1);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Could not lock/unlock MTD device: " +
                                                           dev("mtd0") + ", " + Errno(EIO)});
    }
    {
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDILock(emu_->chipImage().c_str(), 1), -1);
        EXPECT_TRUE(log.contains("): Could not get MTD device info for " + emu_->chipImage() +
                                 ", " + Errno(ENOTTY)))
            << log.text();
    }
    {
        SyslogCapture log;
        EXPECT_EQ(VEXAMTDUnlock(dev("nosuch").c_str()), -1);
        EXPECT_TRUE(
            log.contains("): fail to open mtd device " + dev("nosuch") + ", " + Errno(ENOENT)))
            << log.text();
    }
    SyslogCapture log;
    EXPECT_EQ(VEXAMTDILock(nullptr, 1), -1);
    EXPECT_TRUE(log.contains("): parameter error")) << log.text();
}

}  // namespace
