// Version-text order and the argument check of the version rules (the rules themselves touch the
// appliance's fixed paths and run in the simulated appliance).
#include <gtest/gtest.h>

#include <string>

#include "updater.h"

namespace {

TEST(CompareVersionString, OrderOfDottedTextsWithPreReleaseWords) {
    struct Case {
        const char *a;
        const char *b;
        int expected;  // of compare(a, b); compare(b, a) must give the opposite
    };
    const Case cases[] = {
        {"1.2", "1.10", -1},
        {"2", "10", -1},
        {"1.0", "1", 1},
        {"1.alpha", "1", 1},  // a further component wins without being looked at
        {"1.0.0", "1.0", 1},
        {"1.", "1.0", 0},  // a final '.' is an empty component weighing 0
        {"1.", "1.", 0},
        {"1", "1.", -1},
        {"6.0", "6.0", 0},
        {"1.alpha", "1.beta", -1},
        {"1.beta", "1.rc", -1},
        {"1.rc", "1.0", -1},
        {"1.RC", "1.rc", 0},
        {"1.Alpha", "1.x", -1},
        {"1.x", "1.0", 0},       // an unknown word weighs 0
        {"1.alpha2", "1.0", 0},  // only the whole word counts
        {"1.2rc", "1.2", 0},     // a leading number decides
        {"", "1", -1},
        {"", "", 0},
        {"", "0", -1},
        {"3.x.9", "3.y.8", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(UPDTCompareVersionString(c.a, c.b), c.expected);
        EXPECT_EQ(UPDTCompareVersionString(c.b, c.a), -c.expected);
    }
}

TEST(CompareVersionString, NullAndLongTexts) {
    EXPECT_EQ(UPDTCompareVersionString(nullptr, "1"), 0);
    EXPECT_EQ(UPDTCompareVersionString("1", nullptr), 0);
    // Only the first 31 characters count: the difference in the 32nd is not seen.
    const std::string base = "1." + std::string(28, '0') + ".";  // 31 characters
    EXPECT_EQ(UPDTCompareVersionString((base + "9").c_str(), (base + "1").c_str()), 0);
    const std::string shorter = "1." + std::string(27, '0') + ".";  // 30 characters
    EXPECT_EQ(UPDTCompareVersionString((shorter + "9").c_str(), (shorter + "1").c_str()), 1);
}

TEST(CheckVersion, NullArgumentsLeaveTheErrorNumberAlone) {
    SysVersionInfo sys{};
    PatchVersionInfo patch{};
    int err = -7;
    EXPECT_EQ(UPDTCheckVersion(nullptr, &patch, 0, 0, &err), -1);
    EXPECT_EQ(UPDTCheckVersion(&sys, nullptr, 0, 0, &err), -1);
    EXPECT_EQ(err, -7);
    EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, nullptr), -1);
}

}  // namespace
