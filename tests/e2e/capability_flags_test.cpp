// Model capability flags on the appliance's fixed paths, asked through the conf-probe driver.
#include <ctype.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "appliance.h"
#include "test_support.h"

namespace {

constexpr char kConf[] = "/etc.defaults/vexainfo.conf";
constexpr char kDualHead[] = "/tmp/.dualhead";
constexpr char kNotDualHead[] = "/tmp/.not.dualhead";
constexpr char kProbe[] = "/root/conf-probe";

// An appliance with the probe installed; each probe run is a new process with fresh caches.
class CapabilityFlags : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_ROOT();
        appliance_ = std::make_unique<testsupport::Appliance>();
        appliance_->installBinary("conf-probe", kProbe);
    }

    // The probe's output for the questions given, in order.
    std::string Ask(const std::vector<std::string> &questions) {
        std::vector<std::string> argv{kProbe};
        argv.insert(argv.end(), questions.begin(), questions.end());
        const auto result = appliance_->run(argv);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    // Syslog lines sent after the first `from` ones, each with its line numbers written as N.
    std::vector<std::string> MessagesSince(size_t from) {
        std::vector<std::string> messages;
        const auto all = appliance_->syslogMessages();
        for (size_t i = from; i < all.size(); ++i) {
            std::string text;
            for (size_t k = 0; k < all[i].size(); ++k) {
                text += all[i][k];
                if (all[i][k] == ':' && k + 1 < all[i].size() &&
                    isdigit(static_cast<unsigned char>(all[i][k + 1]))) {
                    text += 'N';
                    while (k + 1 < all[i].size() &&
                           isdigit(static_cast<unsigned char>(all[i][k + 1]))) {
                        ++k;
                    }
                }
            }
            messages.push_back(text);
        }
        return messages;
    }

    std::unique_ptr<testsupport::Appliance> appliance_;
};

struct FlagCase {
    const char *conf;  // null: no configuration file
    const char *answers;
};

TEST_F(CapabilityFlags, ReadTheModelConfiguration) {
    const FlagCase cases[] = {
        // uart2 wants "yes" exactly; the others take any letter case.
        {"supportraid=YES\nsupportuart2=YES\nusbcradle=Yes\nsupport_emmc_boot=yes\n",
         "raid 1\nuart2 0\nusbcradle 1\nyes=support_emmc_boot 1\n"},
        {"supportraid=yes\nsupportuart2=yes\nusbcradle=no\n",
         "raid 1\nuart2 1\nusbcradle 0\nyes=support_emmc_boot 0\n"},
        {"supportraid = \"yes\"\nsupportuart2=\"yes\"\nusbcradle=\n",
         "raid 1\nuart2 1\nusbcradle 0\nyes=support_emmc_boot 0\n"},
        // Five characters or more do not fit the five-byte buffer: no, whatever they say.
        {"supportraid=yes  x\nsupportuart2=yes\r\nusbcradle=yesyes\nsupport_emmc_boot=YES\n",
         "raid 0\nuart2 1\nusbcradle 0\nyes=support_emmc_boot 1\n"},
        {"supportraid=yes\nsupportraid=no\n#usbcradle=yes\n",
         "raid 1\nuart2 0\nusbcradle 0\nyes=support_emmc_boot 0\n"},
        {nullptr, "raid 0\nuart2 0\nusbcradle 0\nyes=support_emmc_boot 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conf != nullptr ? c.conf : "(no configuration)");
        appliance_->remove(kConf);
        if (c.conf != nullptr) {
            appliance_->writeFile(kConf, c.conf);
        }
        EXPECT_EQ(Ask({"raid", "uart2", "usbcradle", "yes=support_emmc_boot"}), c.answers);
    }
}

TEST_F(CapabilityFlags, AnswersStayForTheLifeOfTheProcess) {
    appliance_->writeFile(kConf,
                          "supportraid=yes\nsupportuart2=yes\nusbcradle=yes\n"
                          "support_dual_head=yes\n");
    // The configuration and the marker vanish between the questions; cached answers do not.
    EXPECT_EQ(Ask({"raid", "uart2", "usbcradle", "dualhead", std::string("unlink=") + kConf,
                   std::string("unlink=") + kDualHead, "raid", "uart2", "usbcradle", "dualhead",
                   "yes=supportraid"}),
              "raid 1\nuart2 1\nusbcradle 1\ndualhead 1\nunlink=/etc.defaults/vexainfo.conf 0\n"
              "unlink=/tmp/.dualhead 0\nraid 1\nuart2 1\nusbcradle 1\ndualhead 1\n"
              "yes=supportraid 0\n");
}

TEST_F(CapabilityFlags, DualHeadIsDecidedOnceAndKeptInMarkerFiles) {
    appliance_->writeFile(kConf, "support_dual_head=YES\n");
    EXPECT_EQ(Ask({"dualhead"}), "dualhead 1\n");
    EXPECT_TRUE(appliance_->exists(kDualHead));
    EXPECT_FALSE(appliance_->exists(kNotDualHead));
    EXPECT_EQ(appliance_->readFile(kDualHead), "");

    // Later processes take the marker's word, not the configuration's.
    appliance_->writeFile(kConf, "support_dual_head=no\n");
    EXPECT_EQ(Ask({"dualhead"}), "dualhead 1\n");
    appliance_->writeFile(kNotDualHead, "");
    EXPECT_EQ(Ask({"dualhead"}), "dualhead 1\n");  // both markers: two heads
    appliance_->remove(kDualHead);
    appliance_->writeFile(kConf, "support_dual_head=yes\n");
    EXPECT_EQ(Ask({"dualhead"}), "dualhead 0\n");

    // With no marker the configuration decides again and leaves the other marker.
    appliance_->remove(kNotDualHead);
    appliance_->writeFile(kConf, "support_dual_head=no\n");
    EXPECT_EQ(Ask({"dualhead"}), "dualhead 0\n");
    EXPECT_TRUE(appliance_->exists(kNotDualHead));
    EXPECT_FALSE(appliance_->exists(kDualHead));
}

TEST_F(CapabilityFlags, MissingConfigurationMeansOneHeadAndIsLogged) {
    const size_t before = appliance_->syslog().size();
    EXPECT_EQ(Ask({"dualhead"}), "dualhead 0\n");
    EXPECT_TRUE(appliance_->exists(kNotDualHead));
    EXPECT_EQ(MessagesSince(before),
              std::vector<std::string>{"file_check_key_value:N VLIBCFileGetKeyValue("
                                       "support_dual_head) failed [0x0900 file_get_key_value:N]"});
}

TEST_F(CapabilityFlags, FailedMarkerIsLoggedAndTheAnswerStands) {
    appliance_->writeFile(kConf, "support_dual_head=yes\n");
    appliance_->mustInNamespace("mount -o remount,ro \"$ROOT/tmp\"");
    const size_t before = appliance_->syslog().size();
    EXPECT_EQ(Ask({"dualhead", "dualhead"}), "dualhead 1\ndualhead 1\n");
    EXPECT_FALSE(appliance_->exists(kDualHead));
    EXPECT_EQ(MessagesSince(before),
              (std::vector<std::string>{
                  "file_touch:N file exist: /tmp/.dualhead, errno=Read-only file system",
                  "conf_support_dual_head:N Failed to touch '/tmp/.dualhead'"}));
    const auto lines = appliance_->syslog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().priority & LOG_PRIMASK, LOG_ERR);
}

}  // namespace
