// Hardware commands and the power-on schedule in the simulated appliance: the requests the
// hardware-control device receives, the bytes the microcontroller's serial port receives, and the
// schedule's conversion to UTC in several time zones.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "bios_emulator.h"
#include "flash_emulator.h"

namespace {

using testsupport::Appliance;
using testsupport::BiosEmulator;

constexpr char kDriver[] = "/drivers/hw-control";

class HwControl : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_FUSE();
        appliance_ = std::make_unique<Appliance>();
        appliance_->installBinary("hw-control", kDriver);
    }

    void startBios(BiosEmulator::Options options = {}) {
        bios_ = std::make_unique<BiosEmulator>(*appliance_, options);
    }

    std::string call(const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env = {}) {
        std::vector<std::string> argv = {kDriver};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = appliance_->run(argv, "/", env);
        EXPECT_EQ(0, result.exitCode) << result.err;
        return result.out;
    }

    // The result word of a "send" line, without its time.
    std::string send(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"send"};
        all.insert(all.end(), args.begin(), args.end());
        const std::string out = call(all);
        return out.substr(0, out.find(' '));
    }

    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<BiosEmulator> bios_;
};

TEST_F(HwControl, CommandRequestCarriesTheTextCutAndZeroFilled) {
    startBios();
    const std::string longText(150, 'x');
    struct Case {
        std::vector<std::string> args;  // code, len, data
        std::string logged;             // empty: nothing reaches the device
        std::string result;
    };
    const Case cases[] = {
        {{"0x5205", "3", "abcdef"}, "command code=0x5205 len=3 data=abc tail=zero", "0"},
        {{"0x5700", "0", "-"}, "command code=0x5700 len=0 data= tail=zero", "0"},
        {{"0x4002", "10", "ab"}, "command code=0x4002 len=10 data=ab tail=zero", "0"},
        {{"0x4003", "200", longText},
         "command code=0x4003 len=200 data=" + std::string(127, 'x') + " tail=zero",
         "0"},
        {{"0x5100", "3", "-"}, "", "-1"},
        {{"0x5100", "-1", "abc"}, "", "0"},
    };
    for (const auto &c : cases) {
        bios_->clearLog();
        EXPECT_EQ(c.result, send(c.args)) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(
            c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged},
            bios_->log())
            << c.args[0] << " " << c.args[1];
    }
    EXPECT_TRUE(appliance_->syslogMessages().empty());
}

TEST_F(HwControl, FailuresOfTheDeviceAreSilent) {
    // No device at all.
    EXPECT_EQ("-1", send({"0x5700", "0", "-"}));
    EXPECT_EQ("-1 unchanged=1\n", call({"schedule", "1", "1", "10:00/0x7f"}));
    BiosEmulator::Options options;
    options.fails = {"command", "schedule"};
    startBios(options);
    EXPECT_EQ("-1", send({"0x5700", "0", "-"}));
    // A refused schedule is not followed by its command.
    EXPECT_EQ("-1 unchanged=1\n", call({"schedule", "1", "1", "10:00/0x7f"}, {{"TZ", "UTC0"}}));
    EXPECT_EQ((std::vector<std::string>{"command code=0x5700 len=0 data= tail=zero",
                                        "schedule count=1 enabled=1 entries=10:00/0x7f rest=zero"}),
              bios_->log());
    EXPECT_TRUE(appliance_->syslogMessages().empty());
}

TEST_F(HwControl, NullScheduleRecordsBadParameter) {
    EXPECT_EQ("-1 error=0xd00 source=external/external_auto_power_on_hw_set\n",
              call({"schedule-null"}));
}

TEST_F(HwControl, ScheduleIsConvertedToUtc) {
    startBios();
    // Rules that put daylight time in force all year make the result independent of the date.
    const char kEasternDaylight[] = "EST5EDT,0/0,J365/25";
    const char kCentralDaylight[] = "CET-1CEST,0/0,J365/25";
    struct Case {
        const char *tz;
        std::vector<std::string> entries;
        std::string sent;
    };
    const Case cases[] = {
        {"UTC0", {"22:00/0x7f"}, "22:00/0x7f"},
        // Five and a half hours east: the same day, and across midnight to the day before.
        {"IST-5:30",
         {"08:10/0x01", "00:10/0x01", "05:29/0x41"},
         "02:40/0x01,18:40/0x40,23:59/0x60"},
        // Three and a half hours west: 23:45 on the last day becomes 03:15 on the first.
        {"XST3:30", {"23:45/0x40", "12:00/0x08"}, "03:15/0x01,15:30/0x08"},
        // One hour east: 23:30 stays on its day, 00:30 moves to the day before.
        {"CET-1", {"23:30/0x01", "00:30/0x01", "00:30/0x42"}, "22:30/0x01,23:30/0x40,23:30/0x21"},
        {kCentralDaylight, {"23:30/0x01", "01:30/0x01"}, "21:30/0x01,23:30/0x40"},
        // Daylight time gives a UTC time one hour earlier than standard time.
        {"EST5", {"12:00/0x02", "20:00/0x40"}, "17:00/0x02,01:00/0x01"},
        {kEasternDaylight, {"12:00/0x02", "20:00/0x40"}, "16:00/0x02,00:00/0x01"},
        // Daylight time all year with a shift other than one hour: half an hour ahead of
        // standard time, and one hour behind it.
        {"LHST-10:30LHDT-11,0/0,J365/25", {"12:00/0x02", "10:30/0x02"}, "01:00/0x02,23:30/0x01"},
        {"IST-1GMT0,0/0,J365/25", {"12:00/0x02", "00:30/0x01"}, "12:00/0x02,00:30/0x01"},
        // 24:59 west: up to three days ahead, the weekday bits moved round the week.
        {"XXX24:59",
         {"23:30/0x40", "00:00/0x01", "12:00/0x41", "23:30/0x7f"},
         "00:29/0x02,00:59/0x02,12:59/0x03,00:29/0x7f"},
        // 24 east with daylight time, 25 hours in all: up to two days back, never hour -1.
        {"XXX-24YYY,0/0,J365/25",
         {"00:30/0x01", "23:30/0x40", "01:00/0x01", "00:30/0x7f"},
         "23:30/0x20,22:30/0x20,00:00/0x40,23:30/0x7f"},
    };
    for (const auto &c : cases) {
        bios_->clearLog();
        std::vector<std::string> args = {"schedule", "1", std::to_string(c.entries.size())};
        args.insert(args.end(), c.entries.begin(), c.entries.end());
        EXPECT_EQ("0 unchanged=1\n", call(args, {{"TZ", c.tz}})) << c.tz;
        EXPECT_EQ((std::vector<std::string>{"schedule count=" + std::to_string(c.entries.size()) +
                                                " enabled=1 entries=" + c.sent + " rest=zero",
                                            "command code=0x5700 len=0 data= tail=zero"}),
                  bios_->log())
            << c.tz;
    }
}

TEST_F(HwControl, DisabledOrEmptyOrOutOfRangeSchedules) {
    startBios();
    struct Case {
        std::vector<std::string> args;
        std::string result;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        // Disabled: sent as the caller gave it, entries unconverted and the rest as it was.
        {{"0", "1", "08:10/0x01"},
         "0 unchanged=1\n",
         {"schedule count=1 enabled=0 entries=08:10/0x01 rest=set",
          "command code=0x5701 len=0 data= tail=zero"}},
        {{"1", "0"},
         "0 unchanged=1\n",
         {"schedule count=0 enabled=1 entries= rest=zero",
          "command code=0x5700 len=0 data= tail=zero"}},
        {{"1", "101"}, "-1 unchanged=1\n", {}},
        {{"1", "1", "24:00/0x01"}, "-1 unchanged=1\n", {}},
        {{"1", "1", "10:60/0x01"}, "-1 unchanged=1\n", {}},
    };
    for (const auto &c : cases) {
        bios_->clearLog();
        std::vector<std::string> args = {"schedule"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(c.result, call(args, {{"TZ", "IST-5:30"}})) << c.args[1];
        EXPECT_EQ(c.logged, bios_->log()) << c.args[0] << " " << c.args[1];
    }
}

// The microcontroller's serial port: a pseudo-terminal bound onto "/dev/ttyS1" in the appliance,
// whose other end the test reads.
class SerialPort : public HwControl {
  protected:
    void SetUp() override {
        HwControl::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        appliance_->writeFile("/etc.defaults/vexainfo.conf", "supportuart2=\"yes\"\n");
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(0, grantpt(master_));
        ASSERT_EQ(0, unlockpt(master_));
        const std::string slave = ptsname(master_);
        // Held open here, so that the line never hangs up between the driver's writes.
        slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        appliance_->mustInNamespace("touch $ROOT/dev/ttyS1 && mount --bind " + slave +
                                    " $ROOT/dev/ttyS1");
    }
    void TearDown() override {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    // Everything the port received so far.
    std::string received() {
        std::string bytes;
        struct pollfd pfd = {master_, POLLIN, 0};
        while (poll(&pfd, 1, 200) > 0 && (pfd.revents & POLLIN) != 0) {
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof(buf));
            if (n <= 0) break;
            bytes.append(buf, static_cast<size_t>(n));
        }
        return bytes;
    }

    int master_ = -1;
    int slave_ = -1;
};

TEST_F(SerialPort, CommandTableBytes) {
    startBios();  // present, but the serial path must not use it
    const std::pair<const char *, std::string> cases[] = {
        {"0x4002", "4"},
        {"0x4003", "5"},
        {"0x5100", "B"},
        {"0x5101", "@"},
        {"0x5102", "A"},
        {"0x5200", "8"},
        {"0x5201", ":"},
        {"0x5202", ";"},
        {"0x5203", "7"},
        {"0x5204", "9"},
        {"0x5205", "LA1"},
        {"0x5206", "LA2"},
        {"0x5207", "LA3"},
        {"0x5302", "2"},
        {"0x5400", "1"},
        {"0x5500", "q"},
        {"0x5600", "p"},
        {"0x5700", "s"},
        {"0x5701", "r"},
        {"0x5800", "u"},
        {"0x5801", "t"},
        {"0x0812", "8"},
        {"0x1001", "8"},
        {"0x0912", ";"},
        {"0x1100", ";"},
        {"0x1234", std::string(1, '\0')},
        {"0x5208", std::string(1, '\0')},
    };
    for (const auto &[code, bytes] : cases) {
        EXPECT_EQ("0", send({code, "0", "-"})) << code;
        EXPECT_EQ(bytes, received()) << code;
    }
    // len and data are not used on this path, but a length without data is still refused.
    EXPECT_EQ("0", send({"0x5700", "5", "zzzzz"}));
    EXPECT_EQ("s", received());
    EXPECT_EQ("-1", send({"0x5700", "3", "-"}));
    EXPECT_EQ("", received());
    EXPECT_TRUE(bios_->log().empty());
}

TEST_F(SerialPort, TwoCodesPauseBeforeWriting) {
    const auto timed = [&](const char *code) {
        const std::string out = call({"send", code, "0", "-"});
        return atol(out.substr(out.find("ms=") + 3).c_str());
    };
    EXPECT_GE(timed("0x5301"), 1200);
    EXPECT_EQ("3", received());
    const long ms = timed("0x5302");
    EXPECT_GE(ms, 600);
    EXPECT_LT(ms, 1200);
    EXPECT_EQ("2", received());
}

TEST_F(SerialPort, ScheduleFollowUpGoesToTheSerialPort) {
    startBios();
    EXPECT_EQ("0 unchanged=1\n", call({"schedule", "1", "1", "10:00/0x7f"}, {{"TZ", "UTC0"}}));
    EXPECT_EQ("s", received());
    EXPECT_EQ("0 unchanged=1\n", call({"schedule", "0", "0"}));
    EXPECT_EQ("r", received());
    EXPECT_EQ(2u, bios_->log().size());
}

TEST_F(SerialPort, PortThatCannotBeOpenedIsLogged) {
    appliance_->mustInNamespace("umount $ROOT/dev/ttyS1 && rm $ROOT/dev/ttyS1");
    EXPECT_EQ("-1", send({"0x5700", "0", "-"}));
    EXPECT_EQ(std::vector<std::string>{"open uart2 error, error=(2)No such file or directory"},
              appliance_->syslogMessages());
}

}  // namespace
