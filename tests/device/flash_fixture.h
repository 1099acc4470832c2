// A small flash chip served by the emulator, shared by the MTD and emulator tests.
#ifndef TESTS_DEVICE_FLASH_FIXTURE_H
#define TESTS_DEVICE_FLASH_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>
#include <syslog.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "flash_emulator.h"
#include "flash_image.h"
#include "child_run.h"
#include "test_support.h"

namespace flashtest {

constexpr uint32_t kErase = 0x1000;
constexpr uint32_t kChip = 0x20000;
constexpr uint32_t kBootOff = 0x0000, kBootSize = 0x4000;
constexpr uint32_t kKernelOff = 0x4000, kKernelSize = 0x8000;
constexpr uint32_t kDirOff = 0xC000, kDirSize = 0x2000;

// Three partitions with a FIS directory of three entries, plus windows for edge cases:
// "empty" over erased flash (a directory without entries), "noend" over the first two
// directory records only (a directory without an end record) and "odd", whose length is not
// a whole number of erase blocks.
inline testsupport::FlashLayout SmallLayout() {
    testsupport::FlashLayout layout;
    layout.chipSize = kChip;
    layout.eraseSize = kErase;
    layout.parts = {
        {"RedBoot", kBootOff, kBootSize, testsupport::PatternBytes(kBootSize, 1), 0x3000},
        {"zImage", kKernelOff, kKernelSize, testsupport::PatternBytes(0x6000, 2), 0x5abc},
        {"FIS Directory", kDirOff, kDirSize, "", std::nullopt},
    };
    return layout;
}

class FlashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_FUSE();
        testsupport::FlashEmulator::Options options;
        options.layout = SmallLayout();
        options.partitions = {{"mtd0", kBootOff, kBootSize}, {"mtd1", kKernelOff, kKernelSize},
                              {"mtd2", kDirOff, kDirSize},   {"empty", 0x10000, kErase},
                              {"noend", kDirOff, 0x200},     {"odd", 0x11000, 0x1800}};
        options.faults = faults_;
        emu_ = std::make_unique<testsupport::FlashEmulator>(options);
        chip_ = testsupport::ReadFile(emu_->chipImage());
        ASSERT_EQ(chip_.size(), kChip);
    }

    std::string dev(const std::string &file) const { return emu_->device(file); }
    // The chip image's bytes as they are now.
    std::string chipNow(uint32_t offset, uint32_t length) const {
        return testsupport::ReadFile(emu_->chipImage()).substr(offset, length);
    }
    // Log lines that begin with `request`.
    std::vector<std::string> requests(const std::string &request) const {
        std::vector<std::string> out;
        for (const auto &line : emu_->log()) {
            if (line.rfind(request, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    std::vector<std::string> faults_;  // set before SetUp by fixtures that start with faults
    std::unique_ptr<testsupport::FlashEmulator> emu_;
    std::string chip_;  // the chip image at start
};

// pwrite/pread on a device file; the byte count or -errno.
inline ssize_t WriteAt(const std::string &path, const std::string &data, off_t off) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return -errno;
    }
    const ssize_t n = pwrite(fd, data.data(), data.size(), off);
    const ssize_t result = n < 0 ? -errno : n;
    close(fd);
    return result;
}

inline std::string ReadAt(const std::string &path, size_t len, off_t off) {
    std::string out(len, '\0');
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return "";
    }
    const ssize_t n = pread(fd, out.data(), len, off);
    close(fd);
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
}

// What one call returned and logged. The call runs in a child whose "/dev/log" the test owns,
// so its side effects on memory stay there; the flash is shared through the emulator.
struct Logged {
    int result = -99;
    // Its syslog messages, with the source line of "name(123): ..." written as "name(N): ...".
    std::vector<std::string> messages;
};

inline Logged Call(const std::function<int()> &fn) {
    testsupport::ChildOptions options;
    options.syslog = true;
    const auto run = testsupport::RunInChild(
        [&] {
            const std::string text = std::to_string(fn());
            return write(STDOUT_FILENO, text.data(), text.size()) ==
                           static_cast<ssize_t>(text.size())
                       ? 0
                       : 1;
        },
        options);
    Logged out;
    const bool exited = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 && !run.out.empty();
    EXPECT_TRUE(exited) << run.out;
    if (exited) {
        out.result = std::stoi(run.out);
    }
    static const std::regex line(R"(^(\w+)\(\d+\))");
    for (const auto &record : run.syslog) {
        EXPECT_EQ(record.priority & LOG_PRIMASK, LOG_ERR) << record.message;
        out.messages.push_back(std::regex_replace(record.message, line, "$1(N)"));
    }
    return out;
}

using Messages = std::vector<std::string>;

}  // namespace flashtest

#endif  // TESTS_DEVICE_FLASH_FIXTURE_H
