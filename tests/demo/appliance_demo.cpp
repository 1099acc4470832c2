// Demo: builds a simulated appliance, runs the updater in it and shows what the device would show.
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "appliance.h"
#include "appliance_disks.h"
#include "flash_emulator.h"
#include "flash_image.h"
#include "progress_recorder.h"
#include "test_support.h"
#include "update_dir.h"

namespace {

// The update directory inside the simulated appliance, and the updater binary installed into it.
constexpr char kUpdateDir[] = "/volume1/upd@te";
constexpr char kUpdater[] = "/volume1/upd@te/updater";
// 0x10000 is 65536 bytes; rd.bin is made half of this larger than its partition.
constexpr uint32_t kEraseBlock = 0x10000;

// Callers pass the message count taken before the run, so only messages logged since then print.
// Trailing newlines are stripped because printf adds one.
void PrintSyslogSince(testsupport::Appliance &appliance, size_t seen) {
    printf("--- syslog\n");
    const auto messages = appliance.syslogMessages();
    for (size_t i = seen; i < messages.size(); ++i) {
        std::string m = messages[i];
        while (!m.empty() && m.back() == '\n') {
            m.pop_back();
        }
        printf("%s\n", m.c_str());
    }
}

// Echoes the command as a shell would and runs it with /volume1/upd@te as working directory. It
// then prints stdout, stderr and the exit status, followed by the new syslog lines and the
// progress, message and log files. The progress file gets an added newline.
void Show(testsupport::Appliance &appliance, const std::vector<std::string> &args) {
    std::string command;
    for (const auto &arg : args) {
        command += arg + " ";
    }
    printf("\n$ %s\n", command.c_str());
    const size_t seen = appliance.syslogMessages().size();
    const auto result = appliance.run(args, "/volume1/upd@te");
    printf("%s%s", result.out.c_str(), result.err.c_str());
    printf("exit status: %d\n", result.exitCode);
    PrintSyslogSince(appliance, seen);
    printf("--- /tmp/update.progress\n%s\n", appliance.readFile("/tmp/update.progress").c_str());
    printf("--- /tmp/update.message\n%s", appliance.readFile("/tmp/update.message").c_str());
    printf("--- /var/log/vexaupdate.log\n%s",
           appliance.readFile("/var/log/vexaupdate.log").c_str());
}

// Keys of a VERSION file in which only the build number varies; UpdateDemo changes buildphase and
// adds more keys to it.
std::map<std::string, std::string> Version(const char *build) {
    return {{"majorversion", "6"},
            {"minorversion", "0"},
            {"buildphase", "1"},
            {"buildnumber", build},
            {"productversion", "6.0"}};
}

// The FIS directory as the flash holds it: one line per entry up to the end record.
void PrintFisDirectory(const testsupport::FlashEmulator &flash, const char *when) {
    // mtd5 is read whole and walked in 256-byte entries. The walk stops at an entry whose first
    // byte is 0xFF, or when fewer than 256 bytes remain.
    printf("--- FIS directory %s\n", when);
    printf("  %-16s %-10s %-10s %-10s\n", "name", "flash", "size", "data");
    const std::string dir = testsupport::ReadFile(flash.device("mtd5"));
    for (size_t off = 0; off + 256 <= dir.size() && dir[off] != '\xFF'; off += 256) {
        uint32_t words[5];
        // memcpy copies the five words from byte 16 of the entry without an unaligned read, in
        // host byte order. Words 0, 2 and 4 go to the flash, size and data columns.
        memcpy(words, dir.data() + off + 16, sizeof(words));
        // %-16.16s prints at most 16 name bytes, so the name needs no terminator inside the entry.
        printf("  %-16.16s 0x%08X 0x%08X 0x%08X\n", dir.data() + off, words[0], words[2], words[4]);
    }
}

// A one-line bar of the progress record, redrawn whenever the record changes.
void DrawBar(const std::string &record) {
    // The last drawn record is kept across calls, so a record repeated by the recorder is not
    // drawn again.
    static std::string shown;
    if (record == shown) {
        return;
    }
    shown = record;
    const size_t colon = record.find(':');
    // The number after the first colon is the value. For example, "x:47" gives 47 and 47 / 5 = 9,
    // so the bar shows 9 '#' and 11 '.'. A record with no colon counts as 0.
    const int value = colon == std::string::npos ? 0 : atoi(record.c_str() + colon + 1);
    // Clamping to 0..100 keeps filled within 0..20, so neither string length goes negative; 100
    // fills all 20.
    const int filled = value < 0 ? 0 : (value > 100 ? 100 : value) / 5;
    // The leading \r returns to the start of the line, so each bar overwrites the last one. The
    // explicit flush is needed because no newline is printed.
    printf("\r  [%s%s] %-8s", std::string(static_cast<size_t>(filled), '#').c_str(),
           std::string(static_cast<size_t>(20 - filled), '.').c_str(), record.c_str());
    fflush(stdout);
}

// Peak resident memory of a process while it runs the updater, from /proc/<pid>/status.
class PeakMemory {
  public:
    // The sampler thread checks the process every 500 microseconds until Stop. It keeps the
    // largest VmHWM value seen in kilobytes; atol skips the spaces after the label.
    void Watch(pid_t pid) {
        thread_ = std::thread([this, pid] {
            const std::string dir = "/proc/" + std::to_string(pid);
            while (!stop_) {
                // Before its exec the child is a copy of this program: only the updater counts.
                if (testsupport::ReadFile(dir + "/comm") == "updater\n") {
                    const std::string status = testsupport::ReadFile(dir + "/status");
                    const size_t at = status.find("VmHWM:");
                    if (at != std::string::npos) {
                        const long kb = atol(status.c_str() + at + 6);
                        if (kb > peakKb_) {
                            peakKb_ = kb;
                        }
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    // After the first join the thread is no longer joinable, so a second call, as from the
    // destructor, just returns the peak.
    long Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return peakKb_;
    }
    ~PeakMemory() { Stop(); }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Atomic because the sampler thread writes these while Stop and the loop read them from other
    // threads.
    std::atomic<long> peakKb_{0};
};

// A full update of a usbcradle model on the flash emulator: the new ramdisk needs one erase block
// more than its partition holds, so the kernel partition gives one up and both move.
// Returns the updater's peak resident memory in kilobytes (0 when it could not be seen).
long UpdateDemo(bool quiet) {
    // The device starts at build 7300 as a usbcradle model, with one disk holding a single
    // partition.
    testsupport::Appliance appliance;
    testsupport::ApplianceDisks disks(appliance);
    disks.installSfdisk();
    disks.addDisk("/dev/sda", 120000, {{1, 2048, 100000, "83"}});
    appliance.writeFile("/etc.defaults/VERSION", testsupport::KeyValueText(Version("7300")));
    appliance.writeFile(
        "/etc.defaults/vexainfo.conf",
        testsupport::KeyValueText(
            {{"unique", "vexa_arm_cradle"}, {"usbcradle", "yes"}, {"supportraid", "no"}}));
    testsupport::FlashEmulator::Options options;
    options.layout = testsupport::ApplianceFlashLayout();
    testsupport::FlashEmulator flash(appliance, options);

    appliance.installBinary("updater", kUpdater);
    auto version = Version("7400");
    version["buildphase"] = "2";
    version["unique"] = "vexa_arm_cradle";
    version["extractsize"] = "1000";
    version["packageextractsize"] = "1000";
    version["indexdbextractsize"] = "10";
    version["vexahdpackimgextractsize"] = "20";
    // parts[2] is the ramdisk partition of the layout. For example, a partition of N erase blocks
    // gets an rd.bin of N blocks plus 0x8000 bytes, which needs N + 1 blocks.
    const uint32_t ramdiskPartition = options.layout.parts[2].size;
    testsupport::UpdateDir update(appliance.host(kUpdateDir));
    update.Version(std::vector<std::pair<std::string, std::string>>(version.begin(), version.end()))
        .Image("zImage", 0x180000, 21)
        .Image("rd.bin", ramdiskPartition + kEraseBlock / 2, 22);

    if (!quiet) {
        printf("=== full update: usbcradle model, build 7300 -> 7400, no hda1.tgz\n");
        printf("rd.bin: %u bytes, partition rd.gz: %u bytes (%u erase blocks of %u)\n",
               ramdiskPartition + kEraseBlock / 2, ramdiskPartition, ramdiskPartition / kEraseBlock,
               kEraseBlock);
        PrintFisDirectory(flash, "before");
        printf("\n$ %s\n", kUpdater);
    }
    // The count is taken before the run so that PrintSyslogSince shows only the updater's
    // messages.
    const size_t seen = appliance.syslogMessages().size();
    PeakMemory peak;
    testsupport::RunResult result;
    {
        // With quiet set no callback is given, so nothing is drawn. The records are read inside
        // this block, while the recorder still exists.
        testsupport::ProgressRecorder progress(appliance,
                                               quiet ? nullptr : DrawBar);  // while it runs
        // The last argument receives the child's pid as it starts, which lets the sampler begin
        // while the updater runs.
        result = appliance.run({kUpdater}, "/", {}, [&peak](pid_t pid) { peak.Watch(pid); });
        const auto records = progress.records();
        if (!quiet) {
            // In order; a record written several times in a row shows once with its count.
            printf("\n--- progress records, in order\n ");
            // Equal neighbouring records are grouped. For example, a, a, a, b prints " a(x3) b";
            // when same is 1 the count argument is passed but unused.
            for (size_t i = 0; i < records.size();) {
                size_t same = 1;
                while (i + same < records.size() && records[i + same] == records[i]) {
                    ++same;
                }
                printf(same > 1 ? " %s(x%zu)" : " %s", records[i].c_str(), same);
                i += same;
            }
            printf("\n");
        }
    }
    // The sampler is joined before the result is used. In quiet mode a failed run gives -1, and a
    // run the sampler never saw gives 0.
    const long peakKb = peak.Stop();
    if (quiet) {
        return result.exitCode == 0 ? peakKb : -1;
    }
    printf("exit status: %d\n", result.exitCode);
    PrintFisDirectory(flash, "after");
    const std::string chip = testsupport::ReadFile(flash.chipImage());
    // Each image counts as written when its partition device begins with the image file's exact
    // bytes.
    for (const auto &[file, partition] :
         {std::pair<const char *, const char *>{"zImage", "mtd1"}, {"rd.bin", "mtd2"}}) {
        const std::string image = testsupport::ReadFile(update.file(file));
        const std::string device = testsupport::ReadFile(flash.device(partition));
        printf("/dev/%s now starts with %s: %s\n", partition, file,
               device.compare(0, image.size(), image) == 0 ? "yes" : "no");
    }
    PrintSyslogSince(appliance, seen);
    printf("--- /tmp/update.message\n%s", appliance.readFile("/tmp/update.message").c_str());
    printf("--- /var/log/vexaupdate.log\n%s",
           appliance.readFile("/var/log/vexaupdate.log").c_str());
    // Reports whether the updater left its b@ckup directory behind after the update.
    printf("b@ckup left in the update directory: %s\n",
           appliance.exists(std::string(kUpdateDir) + "/b@ckup") ? "yes" : "no");
    return peakKb;
}

// The network-install environment with a disk whose system is older than the update: the disk
// check mounts it at "/tmpRoot", applies the version rules and unmounts it again.
void DiskCheckDemo() {
    // An appliance without initrd stands for the network-install environment here.
    testsupport::Appliance appliance(testsupport::Appliance::Options{.initrd = false});
    testsupport::ApplianceDisks disks(appliance);
    appliance.installBinary("updater", kUpdater);
    appliance.writeFile("/volume1/upd@te/VERSION",
                        testsupport::KeyValueText({{"unique", "vexa_board_d1"},
                                                   {"majorversion", "6"},
                                                   {"minorversion", "0"},
                                                   {"buildphase", "2"},
                                                   {"buildnumber", "7400"},
                                                   {"productversion", "6.0"},
                                                   {"extractsize", "1000"},
                                                   {"packageextractsize", "1000"},
                                                   {"indexdbextractsize", "10"},
                                                   {"vexahdpackimgextractsize", "20"}}));
    disks.addDisk("/dev/sda", 120000, {{1, 2048, 100000, "83"}});
    // The disk's own system is the older build 7300 of the same model as the update.
    disks.makeExt4("/dev/sda1", {{"/etc.defaults/VERSION",
                                  testsupport::KeyValueText({{"majorversion", "6"},
                                                             {"minorversion", "0"},
                                                             {"buildphase", "1"},
                                                             {"buildnumber", "7300"},
                                                             {"productversion", "6.0"}})},
                                 {"/etc.defaults/vexainfo.conf", "unique=\"vexa_board_d1\"\n"}});
    printf("\n=== network-install environment, disk with build 7300, update with build 7400\n");
    Show(appliance, {kUpdater, "-d", "/volume1/upd@te"});
    // The disk check must unmount /tmpRoot again, which this line shows.
    printf("/tmpRoot mounted afterwards: %s\n", disks.isMounted("/tmpRoot") ? "yes" : "no");
}

}  // namespace

// Needs root and FUSE. With --peak-memory it prints only the updater's peak memory; with no
// arguments it runs every demo; otherwise it passes the arguments to the updater.
int main(int argc, char *argv[]) {
    if (!testsupport::HaveRoot() || !testsupport::HaveFuse()) {
        fprintf(stderr,
                "appliance-demo: needs root (mount namespace, chroot, loop devices, FUSE)\n");
        return 1;
    }
    try {
        if (argc == 2 && strcmp(argv[1], "--peak-memory") == 0) {
            // The demo's update once more, silently: the updater's peak resident memory.
            const long kb = UpdateDemo(true);
            // Both -1, a failed update, and 0, memory never sampled, count as failure here.
            if (kb <= 0) {
                fprintf(stderr, "appliance-demo: the update failed or was not seen running\n");
                return 1;
            }
            printf("%ld\n", kb);
            return 0;
        }
        if (argc == 1) {
            UpdateDemo(false);
            testsupport::Appliance appliance;
            appliance.installBinary("updater", kUpdater);
            printf("\n=== running system\n");
            Show(appliance, {kUpdater, "-h"});
            Show(appliance, {kUpdater, "-k", "sideways"});
            DiskCheckDemo();
            return 0;
        }
        testsupport::Appliance appliance;
        appliance.installBinary("updater", kUpdater);
        std::vector<std::string> args = {kUpdater};
        for (int i = 1; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        Show(appliance, args);
    } catch (const std::exception &e) {
        fprintf(stderr, "appliance-demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
