// The automatic power-on schedule: local times converted to UTC and sent to the hardware-control
// device.
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>

#include "vexa.h"

namespace {

constexpr char kSource[] = "external/external_auto_power_on_hw_set";
constexpr unsigned long kScheduleRequest = 0xc1344b13;
static_assert(kScheduleRequest == _IOWR('K', 0x13, VEXAAutoPowerOnSchedule));
constexpr int kCommandEnabled = 0x5700;
constexpr int kCommandDisabled = 0x5701;

// Seconds west of UTC of the current moment, daylight time included, as the library's own
// conversion of that moment gives it. Rebuilding the moment as standard time with mktime would
// guess a one-hour shift in a zone without standard time nearby, whatever its real shift.
long LocalOffsetWest() {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return -local.tm_gmtoff;
}

bool InRange(const VEXAAutoPowerOnSchedule &schedule) {
    if (schedule.count < 0 || schedule.count > VEXA_AUTO_POWER_ON_ENTRIES) {
        return false;
    }
    for (int i = 0; i < schedule.count; ++i) {
        if (schedule.entries[i].minute > 59 || schedule.entries[i].hour > 23) {
            return false;
        }
    }
    return true;
}

// Floor division and its non-negative remainder, for sums that fall below zero.
long FloorDiv(long a, long b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

long FloorMod(long a, long b) {
    return a - b * FloorDiv(a, b);
}

// The entry moved from local time to UTC by offsetWest seconds.
VEXAAutoPowerOnEntry ToUtc(const VEXAAutoPowerOnEntry &entry, long offsetWest) {
    const long offsetHours = offsetWest / 3600;
    const long offsetMinutes = (offsetWest - 3600 * offsetHours) / 60;
    const long m = entry.minute + offsetMinutes;
    long h = entry.hour;
    if (m < 0) {
        --h;
    } else if (m > 59) {
        ++h;
    }
    // Offsets of 24 hours and more (and daylight time on top) move an entry up to three days
    // ahead or two back: dayShift 1 is the same day, and the weekday bits move round the week by
    // dayShift - 1 places.
    const long hours = h + offsetHours + 24;
    const long dayShift = FloorDiv(hours, 24);
    const long rotation = FloorMod(dayShift - 1, 7);
    VEXAAutoPowerOnEntry out;
    out.minute = static_cast<uint8_t>((m + 60) % 60);
    out.hour = static_cast<uint8_t>(FloorMod(hours, 24));
    out.weekdays = 0;
    for (int b = 0; b < 7; ++b) {
        if ((entry.weekdays & (1 << b)) != 0) {
            out.weekdays |= static_cast<uint8_t>(1 << ((b + rotation) % 7));
        }
    }
    return out;
}

}  // namespace

int VEXAExternalAutoPowerOnHwSet(const VEXAAutoPowerOnSchedule *schedule) {
    if (schedule == nullptr) {
        VLIBCErrorSet(VLIBC_ERR_BAD_PARAMETER, kSource, __LINE__);
        return -1;
    }
    // The conversion would index past its tables for such a schedule.
    if (schedule->enabled != 0 && !InRange(*schedule)) {
        return -1;
    }
    vlibc::Fd fd(VEXABiosOpen());
    if (!fd) {
        return -1;
    }
    VEXAAutoPowerOnSchedule sent;
    if (schedule->enabled == 0) {
        sent = *schedule;
    } else {
        memset(&sent, 0, sizeof(sent));
        sent.count = schedule->count;
        sent.enabled = schedule->enabled;
        const long offsetWest = LocalOffsetWest();
        for (int i = 0; i < schedule->count; ++i) {
            sent.entries[i] = ToUtc(schedule->entries[i], offsetWest);
        }
    }
    if (ioctl(fd.get(), kScheduleRequest, &sent) < 0) {
        return -1;
    }
    (void)VEXAHWCommandSend(schedule->enabled != 0 ? kCommandEnabled : kCommandDisabled, 0,
                            nullptr);
    return 0;
}
