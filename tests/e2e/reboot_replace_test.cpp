// The reboot replacement in the simulated appliance. The power programs exist only as stand-ins
// in the appliance's own /sbin (a tmpfs); the test checks that before it runs anything, and the
// driver refuses to run anywhere else.
#include <errno.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appliance.h"
#include "bios_emulator.h"
#include "flash_emulator.h"
#include "updater.h"

namespace {

using testsupport::Appliance;
using testsupport::BiosEmulator;

// The driver is installed inside the appliance, and each call runs it from "/work".
constexpr char kDriver[] = "/drivers/reboot-replace";
// The original reboot program appends the name it was invoked under to /tmp/power.log. A logged
// "/sbin/poweroff" therefore shows that the poweroff link was run.
constexpr char kOriginal[] = "#!/bin/sh\necho \"$0\" >> /tmp/power.log\n";
// The contents of /work/updater. sbinState tells copies of it apart from the original by content
// alone.
constexpr char kUpdater[] = "updater program\n";
// /sbin as the appliance starts: the reboot program, poweroff and halt linked to it.
constexpr char kInitialSbin[] =
    "halt->/sbin/reboot poweroff->/sbin/reboot reboot=original reboot.bak:missing";

class RebootReplace : public ::testing::Test {
  protected:
    // Each call builds a new appliance, so tests that loop over initrd start from the same clean
    // state. In these tests, true goes with the running system and false with the network install.
    void start(bool initrd) {
        bios_.reset();  // it belongs to the appliance it runs in
        Appliance::Options options;
        options.initrd = initrd;
        options.ownSbin = true;
        appliance_ = std::make_unique<Appliance>(options);
        // Nothing below may touch a /sbin that is not the appliance's own tmpfs.
        struct stat st;
        struct statfs fs;
        const std::string sbin = appliance_->host("/sbin");
        // lstat makes a symlinked /sbin fail the directory test instead of being followed. statfs
        // then requires the filesystem type to be tmpfs.
        ASSERT_TRUE(lstat(sbin.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    statfs(sbin.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
            << "the appliance's /sbin is not its own tmpfs: stopping before any power program";
        appliance_->writeFile("/sbin/.stand-ins", "");
        appliance_->writeFile("/sbin/reboot", kOriginal, 0755);
        // The link target is the appliance-side path. sbinState only reads it with readlink and
        // never follows it on the host.
        ASSERT_EQ(0, symlink("/sbin/reboot", appliance_->host("/sbin/poweroff").c_str()));
        ASSERT_EQ(0, symlink("/sbin/reboot", appliance_->host("/sbin/halt").c_str()));
        appliance_->writeFile("/work/updater", kUpdater, 0755);
        appliance_->mkdir("/var/run");
        appliance_->installBinary("reboot-replace", kDriver);
        // Every successful restore must bring /sbin back to exactly this state.
        ASSERT_EQ(kInitialSbin, sbinState());
    }

    void startBios(BiosEmulator::Options options = {}) {
        bios_.reset();
        // The old emulator is released before the new one is built, so only one emulator is
        // attached to the appliance at a time.
        bios_ = std::make_unique<BiosEmulator>(*appliance_, options);
    }

    std::string call(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {kDriver};
        argv.insert(argv.end(), args.begin(), args.end());
        // TZ=UTC0 makes the driver's local time equal UTC, which RunningSystemPowerOn computes
        // with gmtime_r. The driver's own result comes back as text on stdout, such as "0\n" or
        // "-1\n", while its exit status must be 0.
        const auto result = appliance_->run(argv, "/work", {{"TZ", "UTC0"}});
        EXPECT_EQ(0, result.exitCode) << result.err;
        return result.out;
    }

    // The four program files: "name->target" for a link, "name=original|updater|..." for a file.
    std::string sbinState() {
        std::string state;
        // The names are visited in a fixed order so the whole state can be compared as one string.
        for (const char *name : {"halt", "poweroff", "reboot", "reboot.bak"}) {
            const std::string path = appliance_->host(std::string("/sbin/") + name);
            struct stat st;
            std::string item = name;
            if (lstat(path.c_str(), &st) != 0) {
                item += ":missing";
            } else if (S_ISLNK(st.st_mode)) {
                // The buffer starts zeroed and readlink may fill at most 255 bytes, so the target
                // always stays terminated.
                char target[256] = {};
                (void)!readlink(path.c_str(), target, sizeof(target) - 1);
                item += std::string("->") + target;
            } else {
                const std::string content = testsupport::ReadFile(path);
                item += content == kOriginal  ? "=original"
                        : content == kUpdater ? "=updater"
                                              : "=other";
                // "(mode)" marks a file whose permission bits are not 0755, such as the empty
                // poweroff left behind by a full /sbin.
                if ((st.st_mode & 0777) != 0755) item += "(mode)";
            }
            state += (state.empty() ? "" : " ") + item;
        }
        return state;
    }

    std::vector<std::string> messages() { return appliance_->messagesAsN(); }

    // A stand-in of the hardware-control daemon that lives `seconds`; its process id is in the
    // daemon's pid file. Its parent shell reaps it the moment it ends, so it never lingers as a
    // zombie that still looks alive.
    pid_t startHwctld(const std::string &seconds) {
        const std::string pidFile = appliance_->rootDir() + "/var/run/hwctld.pid";
        // The shell writes the process id to ".new" and then renames it, so the pid file appears
        // complete. The polling loop therefore never reads a partial number.
        appliance_->startDaemon({"/bin/sh", "-c",
                                 "sleep " + seconds + " & echo $! > " + pidFile + ".new && mv " +
                                     pidFile + ".new " + pidFile + "; wait"});
        // The loop polls at most 500 times at 10 ms each, about five seconds. If no number is
        // read, atoi yields 0, which the callers' ASSERT_GT rejects.
        for (int i = 0; i < 500 && !appliance_->exists("/var/run/hwctld.pid"); ++i) {
            usleep(10000);
        }
        return atoi(appliance_->readFile("/var/run/hwctld.pid").c_str());
    }

    std::string powerLog() {
        return appliance_->exists("/tmp/power.log") ? appliance_->readFile("/tmp/power.log") : "";
    }

    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<BiosEmulator> bios_;
};

TEST_F(RebootReplace, RunningSystemReplacesAllThreeAndRestoresLinks) {
    start(true);
    // On the running system, halt and poweroff become copies of the original, reboot becomes the
    // updater, and reboot.bak keeps the original.
    EXPECT_EQ("0\n", call({"replace"}));
    EXPECT_EQ("halt=original poweroff=original reboot=updater reboot.bak=original", sbinState());
    EXPECT_EQ("0\n", call({"restore"}));
    EXPECT_EQ(kInitialSbin, sbinState());
    // A successful replace and restore log nothing and run no power program.
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ("", powerLog());
}

TEST_F(RebootReplace, NetworkInstallReplacesRebootOnly) {
    start(false);
    // On the network install only reboot is swapped, and halt and poweroff stay links.
    EXPECT_EQ("0\n", call({"replace"}));
    EXPECT_EQ("halt->/sbin/reboot poweroff->/sbin/reboot reboot=updater reboot.bak=original",
              sbinState());
    EXPECT_EQ("0\n", call({"restore"}));
    EXPECT_EQ(kInitialSbin, sbinState());
    EXPECT_TRUE(messages().empty());
}

TEST_F(RebootReplace, RestoreWithoutSavedCopyChangesNothing) {
    for (const bool initrd : {true, false}) {
        start(initrd);
        // Without reboot.bak, restore prints -1 and touches nothing, for both kinds of system.
        EXPECT_EQ("-1\n", call({"restore"}));
        EXPECT_EQ(kInitialSbin, sbinState());
        EXPECT_EQ(std::vector<std::string>{"updater_reboot:N backup file does not exist."},
                  messages());
    }
}

TEST_F(RebootReplace, SecondReplacementKeepsTheOriginal) {
    for (const bool initrd : {true, false}) {
        start(initrd);
        EXPECT_EQ("0\n", call({"replace"}));
        // A second replace must not overwrite reboot.bak with the updater copy that /sbin/reboot
        // now holds.
        EXPECT_EQ("0\n", call({"replace"}));
        EXPECT_EQ(std::string(initrd ? "halt=original poweroff=original"
                                     : "halt->/sbin/reboot poweroff->/sbin/reboot") +
                      " reboot=updater reboot.bak=original",
                  sbinState());
        EXPECT_EQ("0\n", call({"restore"}));
        EXPECT_EQ(kInitialSbin, sbinState());
    }
}

TEST_F(RebootReplace, ReplaceFailuresStopWhereTheyHappen) {
    start(true);
    appliance_->remove("/work/updater");
    // cp's exit status is the result; the steps before it stay done.
    EXPECT_EQ("1\n", call({"replace"}));
    // The backup and the halt and poweroff copies are already done. Only the copy of the updater
    // into reboot is missing.
    EXPECT_EQ("halt=original poweroff=original reboot:missing reboot.bak=original", sbinState());
    EXPECT_EQ(std::vector<std::string>{"updater_reboot:N failed to create new reboot."},
              messages());

    start(true);
    appliance_->remove("/sbin/reboot");
    // Without /sbin/reboot the backup step fails first, and the result is -1 rather than a cp exit
    // status.
    EXPECT_EQ("-1\n", call({"replace"}));
    EXPECT_EQ(std::vector<std::string>{"updater_reboot:N failed to backup reboot binary."},
              messages());
}

TEST_F(RebootReplace, RestoreAfterAFailedReplacementPutsTheOriginalBack) {
    for (const bool initrd : {true, false}) {
        start(initrd);
        // The last step fails: "/sbin/reboot" is gone, the original waits in the saved copy.
        appliance_->remove("/work/updater");
        EXPECT_EQ("1\n", call({"replace"}));
        EXPECT_EQ(std::string(initrd ? "halt=original poweroff=original"
                                     : "halt->/sbin/reboot poweroff->/sbin/reboot") +
                      " reboot:missing reboot.bak=original",
                  sbinState());
        EXPECT_EQ("0\n", call({"restore"})) << initrd;
        EXPECT_EQ(kInitialSbin, sbinState()) << initrd;
        // The content is brought back from reboot.bak, not only a file with the right name.
        EXPECT_EQ(kOriginal, appliance_->readFile("/sbin/reboot")) << initrd;
        EXPECT_EQ(std::vector<std::string>{"updater_reboot:N failed to create new reboot."},
                  messages())
            << initrd;
    }
}

TEST_F(RebootReplace, RestoreAfterAReplacementStoppedByAFullSbin) {
    start(true);
    // With no room left in /sbin the copy to poweroff leaves an empty file, and halt is gone.
    appliance_->mustInNamespace(
        "mount -o remount,size=64k \"$ROOT/sbin\" && "
        "{ cat /dev/zero > \"$ROOT/sbin/filler\" 2>/dev/null; true; }");
    EXPECT_EQ("1\n", call({"replace"}));
    // Restore has to rebuild everything from reboot.bak alone.
    EXPECT_EQ("halt:missing poweroff=other(mode) reboot:missing reboot.bak=original", sbinState());
    // Space is freed first, because restore must copy the original back into /sbin.
    appliance_->remove("/sbin/filler");
    EXPECT_EQ("0\n", call({"restore"}));
    EXPECT_EQ(kInitialSbin, sbinState());
    EXPECT_EQ(kOriginal, appliance_->readFile("/sbin/reboot"));
    EXPECT_EQ(std::vector<std::string>{"updater_reboot:N failed to create new poweroff."},
              messages());
}

// The schedule as the device receives it for a power-on at hh:mm every day.
std::vector<std::string> ScheduleFor(const std::string &hhmm) {
    // Two lines are produced: the single daily entry, then a command that carries no data.
    return {"schedule count=1 enabled=1 entries=" + hhmm + "/0x7f rest=zero",
            "command code=0x5700 len=0 data= tail=zero"};
}

TEST_F(RebootReplace, NetworkInstallProgramsFromTheHardwareClock) {
    start(false);
    // Reading the clock as seconds, minutes and hours, the cases add one minute, add another when
    // the seconds reach 30, and the last case wraps from 23:59 to 00:01.
    const std::pair<const char *, const char *> cases[] = {
        {"10:15:10", "10:16"}, {"30:15:10", "10:17"}, {"45:59:23", "00:01"}};
    for (const auto &[clock, powerOn] : cases) {
        BiosEmulator::Options options;
        options.clock = clock;
        startBios(options);
        EXPECT_EQ("0\n", call({"schedule"})) << clock;
        // The network install reads the hardware clock before it writes the schedule.
        std::vector<std::string> expected = {"clock"};
        for (const auto &line : ScheduleFor(powerOn)) expected.push_back(line);
        EXPECT_EQ(expected, bios_->log()) << clock;
    }
    EXPECT_TRUE(messages().empty());
}

// hh:mm of the power-on that the running system programs at time t (UTC).
std::string RunningSystemPowerOn(time_t t) {
    struct tm now;
    gmtime_r(&t, &now);
    uint8_t minute = 0;
    uint8_t hour = 0;
    // This uses the driver's own UPDTNextPowerOnTime, two minutes ahead, on UTC fields. It matches
    // the driver only because call sets TZ=UTC0.
    UPDTNextPowerOnTime(uint8_t(now.tm_sec), uint8_t(now.tm_min), uint8_t(now.tm_hour), 2, &minute,
                        &hour);
    char text[8];
    snprintf(text, sizeof(text), "%02u:%02u", hour, minute);
    return text;
}

TEST_F(RebootReplace, RunningSystemProgramsFromTheLocalTime) {
    start(true);
    startBios();
    // The two times bracket the call, so if a minute boundary passes during it, the power-on
    // computed from either time is accepted.
    const time_t before = time(nullptr);
    EXPECT_EQ("0\n", call({"schedule"}));
    const time_t after = time(nullptr);
    // The clock is not read; the power-on is two minutes (and a half-minute rounding) ahead.
    const auto log = bios_->log();
    const std::set<std::vector<std::string>> allowed = {ScheduleFor(RunningSystemPowerOn(before)),
                                                        ScheduleFor(RunningSystemPowerOn(after))};
    // The log must equal one allowed schedule exactly, so any "clock" line would fail the check.
    EXPECT_TRUE(allowed.count(log) == 1) << (log.empty() ? "" : log[0]);
}

TEST_F(RebootReplace, ScheduleFailuresAreLogged) {
    struct Case {
        bool bios;
        const char *fail;
        std::string message;
    };
    // Without an emulator the device is missing. Otherwise the emulator fails the named step. In
    // each case the driver prints -1 and logs one line.
    const Case cases[] = {
        {false, nullptr, "updater_reboot:N Failed to get device."},
        {true, "clock", "updater_reboot:N Failed to get current time."},
        {true, "schedule", "updater_reboot:N Failed to set next power-on. please do it manually."},
    };
    for (const auto &c : cases) {
        // The network install is used so that the clock step is reached at all.
        start(false);
        if (c.bios) {
            BiosEmulator::Options options;
            options.fails = {c.fail};
            startBios(options);
        }
        EXPECT_EQ("-1\n", call({"schedule"})) << c.message;
        EXPECT_EQ(std::vector<std::string>{c.message}, messages());
    }
}

TEST_F(RebootReplace, DaemonThatEndsDuringTheThirdWaitIsNotKilled) {
    start(true);
    startBios();
    // The daemon lives 2.5 seconds, so the countdown logs 5, 4 and 3, then finds it gone: no
    // fourth wait and no kill.
    ASSERT_GT(startHwctld("2.5"), 0);
    EXPECT_EQ("0\n", call({"schedule"}));
    EXPECT_EQ((std::vector<std::string>{"updater_reboot:N Waiting for hwctld terminatation --- 5",
                                        "updater_reboot:N Waiting for hwctld terminatation --- 4",
                                        "updater_reboot:N Waiting for hwctld terminatation --- 3"}),
              messages());
    // The schedule is still sent after the wait: two entries, and no clock read on the running
    // system.
    EXPECT_EQ(2u, bios_->log().size());
}

TEST_F(RebootReplace, DaemonThatDoesNotEndIsKilled) {
    start(true);
    startBios();
    // Sixty seconds outlives all five waits, so the kill is reached.
    const pid_t pid = startHwctld("60");
    ASSERT_GT(pid, 0);
    EXPECT_EQ("0\n", call({"schedule"}));
    std::vector<std::string> expected;
    for (int n = 5; n >= 1; --n) {
        expected.push_back("updater_reboot:N Waiting for hwctld terminatation --- " +
                           std::to_string(n));
    }
    expected.push_back("updater_reboot:N Send SIGKILL to Hwctld");
    EXPECT_EQ(expected, messages());
    // kill with signal 0 only probes whether the process exists, and ESRCH means it is gone.
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the daemon still runs";
    // This cleans up so that a failed expectation does not leave the 60-second sleep running.
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

TEST_F(RebootReplace, PidFileWithoutANumberMeansNoDaemon) {
    start(true);
    startBios();
    // A pid file without a number means no wait at all: no countdown lines, and the schedule still
    // succeeds.
    appliance_->writeFile("/var/run/hwctld.pid", "none\n");
    EXPECT_EQ("0\n", call({"schedule"}));
    EXPECT_TRUE(messages().empty());
}

TEST_F(RebootReplace, OnlyRebootPowersOff) {
    start(true);
    startBios();
    struct Case {
        const char *path;
        const char *result;
        bool powersOff;
    };
    // Only "reboot" and "/sbin/reboot" power off. "/sbin/halt", "rebooter" and a path with a
    // trailing slash print 1, and "-" is rejected with -1.
    const Case cases[] = {
        {"/sbin/reboot", "0\n", true}, {"reboot", "0\n", true},      {"/sbin/halt", "1\n", false},
        {"rebooter", "1\n", false},    {"/x/reboot/", "1\n", false}, {"-", "-1\n", false},
    };
    for (const auto &c : cases) {
        appliance_->remove("/tmp/power.log");
        bios_->clearLog();
        const size_t before = appliance_->syslogMessages().size();
        EXPECT_EQ(c.result, call({"reboot-or-poweroff", c.path})) << c.path;
        // Powering off runs the original program under the poweroff name, so the log holds
        // "/sbin/poweroff".
        EXPECT_EQ(c.powersOff ? "/sbin/poweroff\n" : "", powerLog()) << c.path;
        // A power-off first programs the power-on, which accounts for the two emulator lines. The
        // other cases touch the emulator not at all.
        EXPECT_EQ(c.powersOff ? ScheduleFor(RunningSystemPowerOn(time(nullptr))).size() : 0u,
                  bios_->log().size())
            << c.path;
        const auto all = messages();
        // Only this call's messages are compared, sliced from the count taken before it.
        EXPECT_EQ(std::string(c.path) == "-"
                      ? std::vector<std::string>{"updater_reboot:N Invalid parameter."}
                      : std::vector<std::string>{},
                  std::vector<std::string>(all.begin() + long(before), all.end()))
            << c.path;
    }
    // No case, whether it powers off or not, changes /sbin.
    EXPECT_EQ(kInitialSbin, sbinState());
}

TEST_F(RebootReplace, NoPowerOffWithoutAPowerOn) {
    start(true);
    BiosEmulator::Options options;
    options.fails = {"schedule"};
    startBios(options);
    // The driver still prints 0, but when the power-on cannot be set the power-off is skipped and
    // only the failure is logged.
    EXPECT_EQ("0\n", call({"reboot-or-poweroff", "/sbin/reboot"}));
    EXPECT_EQ("", powerLog());
    EXPECT_EQ(
        std::vector<std::string>{
            "updater_reboot:N Failed to set next power-on. please do it manually."},
        messages());
}

}  // namespace
