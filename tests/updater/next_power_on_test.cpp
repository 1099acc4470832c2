// The next power-on time after a clock reading: the lead, the half-minute rounding and the wraps.
#include <gtest/gtest.h>

#include "updater.h"

namespace {

TEST(NextPowerOnTime, LeadRoundingAndWraps) {
    struct Case {
        int second, minute, hour, lead;
        int wantMinute, wantHour;
    };
    const Case cases[] = {
        {45, 59, 23, 2, 2, 0},    // 59 + 2 + 1 = 62: minute 2, hour 24 wraps to 0
        {29, 15, 10, 2, 17, 10},  // below the half minute: the lead alone
        {30, 15, 10, 2, 18, 10},  // from the half minute on: one more
        {10, 15, 10, 1, 16, 10},  // the hardware clock's lead of one minute
        {30, 58, 23, 1, 0, 0},    // exactly 60: the next hour
        {59, 57, 22, 2, 0, 23},  {0, 0, 0, 2, 2, 0},
    };
    for (const auto &c : cases) {
        uint8_t minute = 0xEE;
        uint8_t hour = 0xEE;
        UPDTNextPowerOnTime(uint8_t(c.second), uint8_t(c.minute), uint8_t(c.hour), c.lead, &minute,
                            &hour);
        EXPECT_EQ(c.wantMinute, minute) << c.hour << ":" << c.minute << ":" << c.second;
        EXPECT_EQ(c.wantHour, hour) << c.hour << ":" << c.minute << ":" << c.second;
    }
}

}  // namespace
