// The system partition's device follows the model's RAID capability.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance.h"

namespace {

using testsupport::Appliance;

// The driver takes a buffer length argument; the string "null" appears to request no output
// buffer.
constexpr char kDriver[] = "/drivers/sys-device-path";

// supportraid is the value written to vexainfo.conf, or nullptr to remove the file. expected is
// "<return code> [<path>]" followed by a newline.
struct Case {
    const char *supportraid;
    const char *length;
    const char *expected;
};

TEST(SysDevicePath, FollowsTheRaidCapability) {
    REQUIRE_ROOT();
    Appliance appliance;
    appliance.installBinary("sys-device-path", kDriver);
    // "yes" is matched regardless of case. A missing file behaves like "no". Length 5 shortens the
    // path to "/dev", four characters plus the terminator.
    const Case cases[] = {
        {"yes", "32", "0 [/dev/md0]\n"},
        {"YES", "32", "0 [/dev/md0]\n"},
        {"yes", "5", "0 [/dev]\n"},
        {"no", "32", "0 [/dev/sda1]\n"},
        {"no", "5", "0 [/dev]\n"},
        {nullptr, "32", "0 [/dev/sda1]\n"},
        {"yes", "0", "-1 [XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX]\n"},
        {"yes", "null", "-1 []\n"},
    };
    for (const auto &c : cases) {
        if (c.supportraid != nullptr) {
            appliance.writeFile("/etc.defaults/vexainfo.conf",
                                std::string("supportraid=\"") + c.supportraid + "\"\n");
        } else {
            appliance.remove("/etc.defaults/vexainfo.conf");
        }
        EXPECT_EQ(c.expected, appliance.run({kDriver, c.length}).out)
            << (c.supportraid ? c.supportraid : "no file") << " " << c.length;
    }
    const auto messages = appliance.syslogMessages();
    // Only the zero-length case and the "null" case log a message, so exactly two lines are
    // expected, each with the function-name prefix.
    ASSERT_EQ(2u, messages.size());
    for (const auto &message : messages) {
        EXPECT_EQ(0u, message.rfind("disk_sys_device_path_get:", 0)) << message;
        EXPECT_NE(std::string::npos,
                  message.find(" out put szDevPath can not be NULL and path length can't be zero"))
            << message;
    }
}

}  // namespace
