// The checksum tool stand-in: both CRC forms, the output line, devices and FIFOs, and its errors.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "vlibc.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct ToolRun {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs a command line in dir through the shell, capturing both output streams.
ToolRun RunIn(const TempDir &dir, const std::string &command) {
    // The redirections bind to the command after &&, so they capture only the tool's streams, not
    // those of cd.
    const std::string line = "cd " + vlibc::ShellQuote(dir.path()) + " && " + command + " >" +
                             vlibc::ShellQuote(dir.file(".out")) + " 2>" +
                             vlibc::ShellQuote(dir.file(".err"));
    const int raw = testsupport::Shell(line);
    ToolRun r;
    // Death by a signal is reported as -1, which no test expects.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(dir.file(".out"));
    r.err = ReadFile(dir.file(".err"));
    return r;
}

std::string Tool() {
    // Quoted for the shell, since the build directory may hold spaces.
    return vlibc::ShellQuote(testsupport::BinDir() + "/vexa-cksum");
}

// Bit-by-bit reference of the 32-bit CRC that zlib computes (reflected 0xEDB88320).
uint32_t ReferenceZlibCrc(const std::string &data) {
    // Starts from all ones and inverts at the end; for "123456789" this gives 3421780262, the zlib
    // form in the known vectors.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) {
            // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only on a set bit.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Without options the tool prints the POSIX form; "-o 3" selects the zlib form, which for empty
// input is "0 0".
TEST(CksumTool, KnownVectorsInBothForms) {
    struct Case {
        std::string content;
        const char *posix;
        const char *zlib;
    };
    const Case cases[] = {
        {"", "4294967295 0", "0 0"},
        {"a", "1220704766 1", "3904355907 1"},
        {"123456789", "930766865 9", "3421780262 9"},
        {"The quick brown fox jumps over the lazy dog", "2074844392 43", "1095738169 43"},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        WriteFile(tmp.file("f"), c.content);
        ToolRun plain = RunIn(tmp, Tool() + " f");
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.out, std::string(c.posix) + " f\n") << c.content;
        ToolRun zlib = RunIn(tmp, Tool() + " -o 3 f");
        EXPECT_EQ(zlib.status, 0);
        EXPECT_EQ(zlib.out, std::string(c.zlib) + " f\n") << c.content;
    }
}

TEST(CksumTool, LargeFileMatchesHostToolAndReference) {
    // Long and odd-sized, so that the wide steps, the byte tail and a three-byte length all count.
    std::string data(1024 * 1024 + 13, '\0');
    uint32_t x = 12345;
    for (char &c : data) {
        // A fixed linear congruential sequence whose top byte fills each position, so every run
        // sees the same data.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    TempDir tmp;
    WriteFile(tmp.file("big.img"), data);
    // The host's tool is the reference for the POSIX form; the zlib form is compared with
    // ReferenceZlibCrc.
    ToolRun host = RunIn(tmp, "/usr/bin/cksum big.img");
    ASSERT_EQ(host.status, 0) << host.err;
    ToolRun plain = RunIn(tmp, Tool() + " big.img");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, host.out);
    ToolRun zlib = RunIn(tmp, Tool() + " -o 3 big.img");
    EXPECT_EQ(zlib.status, 0);
    EXPECT_EQ(zlib.out, std::to_string(ReferenceZlibCrc(data)) + " " + std::to_string(data.size()) +
                            " big.img\n");
}

TEST(CksumTool, OperandIsPrintedExactlyAsGiven) {
    TempDir tmp;
    WriteFile(tmp.file("x"), "123456789");
    ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
    // Each operand is printed exactly as typed, with no path cleanup, one line per operand.
    ToolRun r = RunIn(tmp, Tool() + " -o 3 ./x sub/../x " + vlibc::ShellQuote(tmp.file("x")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "3421780262 9 ./x\n3421780262 9 sub/../x\n3421780262 9 " + tmp.file("x") + "\n");
}

TEST(CksumTool, ReadsDevicesAndFifosToTheirEnd) {
    TempDir tmp;
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
    // The FIFO reports size 0; only reading to its end finds the nine bytes.
    ToolRun fifo = RunIn(tmp, "(printf 123456789 > fifo &) && " + Tool() + " fifo");
    EXPECT_EQ(fifo.status, 0);
    EXPECT_EQ(fifo.out, "930766865 9 fifo\n");
    ToolRun dev = RunIn(tmp, Tool() + " -o 3 /dev/null");
    EXPECT_EQ(dev.status, 0);
    EXPECT_EQ(dev.out, "0 0 /dev/null\n");
}

TEST(CksumTool, FailuresGiveAMessageAndNonZeroStatus) {
    struct Case {
        const char *args;
        const char *out;
        const char *errMentions;
    };
    // The last row shows that a good operand's line is still printed before a later missing
    // operand makes the status non-zero.
    const Case cases[] = {
        {"missing", "", "missing"},
        {"-o 3 missing", "", "missing"},
        {"dir", "", "dir"},
        {"-x f", "", "-- 'x'"},
        {"-o 2 f", "", "'2'"},
        {"-o", "", "'o'"},
        {"-o 3 f missing", "3421780262 9 f\n", "missing"},
    };
    TempDir tmp;
    WriteFile(tmp.file("f"), "123456789");
    ASSERT_EQ(mkdir(tmp.file("dir").c_str(), 0755), 0);
    for (const Case &c : cases) {
        ToolRun r = RunIn(tmp, Tool() + " " + c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_NE(r.err.find(c.errMentions), std::string::npos) << c.args << ": " << r.err;
    }
}

}  // namespace
