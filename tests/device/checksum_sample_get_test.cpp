// Sampler of the checksum list: fixed answers by kind, the offset rules and the byte sum.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "update_dir.h"
#include "vexa.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

struct Sample {
    // Every field starts at a value a successful call never leaves behind, so a test can tell
    // which outputs the call did not write.
    uint32_t rc = 0xFFFFFFFF;
    int offset = -7;
    int sum = -7;
    int size = -7;
};

// The offset is both input and output: it goes in as the offset field and comes back as the window
// start.
Sample Take(const std::string &path, int offsetIn) {
    Sample s;
    s.offset = offsetIn;
    s.rc = VEXAChecksumSampleGet(path.c_str(), &s.offset, &s.sum, &s.size);
    return s;
}

// Bytes are taken as unsigned so values from 0x80 up add 128 to 255 rather than a negative amount;
// the window is cut off at the end of the data.
int SumAt(const std::string &data, size_t at, size_t n) {
    int sum = 0;
    for (size_t i = at; i < at + n && i < data.size(); ++i) {
        sum += static_cast<unsigned char>(data[i]);
    }
    return sum;
}

TEST(ChecksumSampleGet, FixedValuesForDevicesFifosAndEmptyFiles) {
    TempDir tmp;
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
    WriteFile(tmp.file("empty"), "");
    struct Case {
        std::string path;
        int offset;
        int sum;
    };
    const Case cases[] = {
        {"/dev/null", 130, 1814},
        {tmp.file("fifo"), 51, 1824},
        {tmp.file("empty"), 0, 2767},
    };
    for (const Case &c : cases) {
        // The same answer for -1, 0 and 5000 shows that the asked field is ignored for these
        // kinds.
        for (int asked : {-1, 0, 5000}) {
            const Sample s = Take(c.path, asked);
            EXPECT_EQ(s.rc, 0u) << c.path;
            EXPECT_EQ(s.size, 0) << c.path;
            EXPECT_EQ(s.offset, c.offset) << c.path << " asked " << asked;
            EXPECT_EQ(s.sum, c.sum) << c.path << " asked " << asked;
        }
    }
}

TEST(ChecksumSampleGet, BlockDeviceNode) {
    // Creating a block device node needs root.
    REQUIRE_ROOT();
    TempDir tmp;
    ASSERT_EQ(mknod(tmp.file("blk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    const Sample s = Take(tmp.file("blk"), 300);
    EXPECT_EQ(s.rc, 0u);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.offset, 117);
    EXPECT_EQ(s.sum, 2552);
}

TEST(ChecksumSampleGet, SymbolicLinkIsNeverReadNorMoved) {
    TempDir tmp;
    // A dangling twelve-character target: reading it would fail.
    ASSERT_EQ(symlink("twelve-chars", tmp.file("link").c_str()), 0);
    for (int k : {0, 5, 11, 40}) {
        // A field of 12 + k gives offset k with sum k: the window is worked out from the link's
        // length alone and no bytes are read.
        const Sample s = Take(tmp.file("link"), 12 + k);
        EXPECT_EQ(s.rc, 0u);
        EXPECT_EQ(s.size, 12);
        EXPECT_EQ(s.offset, k);
        EXPECT_EQ(s.sum, k);
    }
    const Sample random = Take(tmp.file("link"), -1);
    EXPECT_EQ(random.rc, 0u);
    EXPECT_GE(random.offset, 0);
    EXPECT_LT(random.offset, 12);
    EXPECT_EQ(random.sum, random.offset);
    // 11 is below the link's size of 12, so it names no window.
    EXPECT_EQ(Take(tmp.file("link"), 11).rc, VLIBC_ERR_BAD_OFFSET);
}

TEST(ChecksumSampleGet, OffsetFieldPlacesAndMovesTheWindow) {
    struct Case {
        size_t size;
        int field;
        int offset;  // expected, after any move
    };
    // For a 100-byte file, field 197 gives start 97 with only three bytes left (97 to 99), so the
    // window moves back four to 93; field 196 gives 96, where the last four bytes fit.
    const Case cases[] = {
        {100, 150, 50}, {100, 196, 96},  // the last four bytes fit: no move
        {100, 197, 93}, {100, 199, 95},  // fewer than four bytes left: back by four
        {100, 103, 3},  {2, 3, 0},      {3, 5, 0}, {5, 8, 1}, {5, 9, 0},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        const std::string data = testsupport::ImageBytes(c.size, 3);
        WriteFile(tmp.file("f"), data);
        const Sample s = Take(tmp.file("f"), c.field);
        EXPECT_EQ(s.rc, 0u) << c.size << "/" << c.field;
        EXPECT_EQ(s.size, static_cast<int>(c.size));
        EXPECT_EQ(s.offset, c.offset) << c.size << "/" << c.field;
        // The sum must be that of the bytes at the returned offset, so a moved window is checked
        // at its new place.
        EXPECT_EQ(s.sum, SumAt(data, static_cast<size_t>(c.offset), 4)) << c.size << "/" << c.field;
    }
}

TEST(ChecksumSampleGet, RandomOffsetRoundTripsThroughTheOffsetField) {
    TempDir tmp;
    const std::string data = testsupport::ImageBytes(100, 9);
    WriteFile(tmp.file("f"), data);
    for (int i = 0; i < 200; ++i) {
        const Sample first = Take(tmp.file("f"), -1);
        ASSERT_EQ(first.rc, 0u);
        ASSERT_GE(first.offset, 0);
        // 96 is 100 minus the window's four bytes, the last start at which the window fits.
        ASSERT_LE(first.offset, 96);
        ASSERT_EQ(first.sum, SumAt(data, static_cast<size_t>(first.offset), 4));
        // Passing size plus offset back in must select the same window, which is how a list line
        // reproduces a sample taken at random.
        const Sample again = Take(tmp.file("f"), first.size + first.offset);
        ASSERT_EQ(again.offset, first.offset);
        ASSERT_EQ(again.sum, first.sum);
    }
}

// On failure the offset keeps the value passed in, and sum and size keep their -7 starting values.
TEST(ChecksumSampleGet, FailuresLeaveTheOutputsAlone) {
    TempDir tmp;
    WriteFile(tmp.file("f"), std::string(100, 'x'));
    ASSERT_EQ(mkdir(tmp.file("dir").c_str(), 0755), 0);
    struct Case {
        std::string path;
        int field;
        uint32_t rc;
    };
    const Case cases[] = {
        {tmp.file("missing"), -1, VLIBC_ERR_STAT_FAILED},
        {tmp.file("f"), 99, VLIBC_ERR_BAD_OFFSET},
        {tmp.file("f"), 300, VLIBC_ERR_SHORT_READ},  // offset beyond the end
        {tmp.file("dir"), 5000, VLIBC_ERR_SHORT_READ},
    };
    for (const Case &c : cases) {
        const Sample s = Take(c.path, c.field);
        EXPECT_EQ(s.rc, c.rc) << c.path << " " << c.field;
        EXPECT_EQ(s.offset, c.field);
        EXPECT_EQ(s.sum, -7);
        EXPECT_EQ(s.size, -7);
    }
}

}  // namespace
