// Reading the installed system's and the update's version records from temporary directories.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "test_support.h"
#include "updater.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Key=value lines from a base set with some keys replaced or (value nullopt) left out.
using Keys = std::map<std::string, std::optional<std::string>>;

// Builds a file body. keys is taken by value, so the changes land on a copy and the base tables
// stay intact. A change replaces or adds its key. A nullopt drops the key, while an empty string
// still writes "key=". Lines come out sorted by key, because std::map iterates in key order. For
// example, Lines(kSysConf, {{"os_name", std::nullopt}}) gives "unique=vexa_board_a1x\n".
std::string Lines(Keys keys, const Keys &changes) {
    for (const auto &[key, value] : changes) {
        keys[key] = value;
    }
    std::string text;
    for (const auto &[key, value] : keys) {
        if (value) {
            text += key + "=" + *value + "\n";
        }
    }
    return text;
}

// A complete installed record: the reader should derive vxmVersion 6 * 100 + 0 % 100 = 600 from
// it.
const Keys kSysConf = {{"unique", "vexa_board_a1x"}, {"os_name", "VXM"}};
const Keys kSysVersion = {{"majorversion", "6"},
                          {"minorversion", "0"},
                          {"buildphase", "3"},
                          {"productversion", "6.0"},
                          {"buildnumber", "7321"}};
// A complete update record. extractsize 5000000000 is above 2147483647, so only a 64-bit field can
// hold it.
const Keys kPatchVersion = {{"unique", "vexa_board_a1x"},  {"majorversion", "6"},
                            {"minorversion", "1"},          {"buildphase", "2"},
                            {"productversion", "6.1"},      {"buildnumber", "8001"},
                            {"extractsize", "5000000000"},  {"packageextractsize", "1024"},
                            {"indexdbextractsize", "2048"}, {"vexahdpackimgextractsize", "3072"}};

class SysInfoTest : public ::testing::Test {
  protected:
    // Each test gets a fresh TempDir. The directory is made here so that WriteFile can place both
    // files in it.
    void SetUp() override { mkdir(dir_.file("etc.defaults").c_str(), 0755); }

    // Writes both files and reads the record; err starts as -7 to show when it is left alone.
    int Read(const Keys &confChanges, const Keys &versionChanges) {
        // The model configuration and the version file are rewritten on every call, so one test
        // can run several cases in turn.
        WriteFile(dir_.file("etc.defaults/vexainfo.conf"), Lines(kSysConf, confChanges));
        WriteFile(dir_.file("etc.defaults/VERSION"), Lines(kSysVersion, versionChanges));
        return ReadOnly();
    }
    int ReadOnly() {
        // Zeroing the record lets a test tell which fields the reader wrote from those it never
        // touched.
        memset(&info_, 0, sizeof(info_));
        err_ = -7;
        return UPDTGetSysInfo(dir_.path().c_str(), &info_, &err_);
    }

    TempDir dir_;
    // Filled by the reader through ReadOnly; tests inspect it after each call.
    SysVersionInfo info_;
    int err_ = -7;
};

// A full valid record: the call returns 0 and err_ keeps -7. os_name is replaced to show osName
// comes from the configuration and not the default.
TEST_F(SysInfoTest, ReadsEveryFieldAndDerivesTheVxmVersion) {
    ASSERT_EQ(Read({{"os_name", "VXM-Lite"}}, {}), 0);
    EXPECT_EQ(err_, -7);
    EXPECT_EQ(info_.majorVersion, 6);
    EXPECT_EQ(info_.minorVersion, 0);
    EXPECT_EQ(info_.vxmVersion, 600);
    EXPECT_EQ(info_.buildNumber, 7321);
    EXPECT_EQ(info_.buildPhase, 3);
    EXPECT_STREQ(info_.productVersion, "6.0");
    EXPECT_STREQ(info_.unique, "vexa_board_a1x");
    EXPECT_STREQ(info_.osName, "VXM-Lite");
}

// Both files are written by hand rather than through Lines, so duplicates and key order can be
// controlled.
TEST_F(SysInfoTest, RootSlashAndKeyOrderAndDuplicates) {
    // Keys in another order, blanks and quotes around values, the first of two lines wins.
    WriteFile(dir_.file("etc.defaults/vexainfo.conf"), "unique = \"id_1\"\nunique=id_2\n");
    WriteFile(dir_.file("etc.defaults/VERSION"),
              "buildnumber=\"4242\"\nbuildphase=1\nminorversion=2\nmajorversion = 5\n"
              "majorversion=9\n");
    memset(&info_, 0, sizeof(info_));
    // The root is given with a trailing '/', which must still find "etc.defaults".
    ASSERT_EQ(UPDTGetSysInfo((dir_.path() + "/").c_str(), &info_, &err_), 0);
    // The first majorversion line, 5, wins over the second, 9, and minorversion is 2: 5 * 100 + 2
    // = 502.
    EXPECT_EQ(info_.vxmVersion, 502);
    EXPECT_EQ(info_.buildNumber, 4242);
    EXPECT_STREQ(info_.unique, "id_1");
    // os_name is absent, so the default "VXM" stands; productversion is absent, so the field stays
    // empty.
    EXPECT_STREQ(info_.osName, "VXM");
    EXPECT_STREQ(info_.productVersion, "");
}

TEST_F(SysInfoTest, FieldLimitsAndConversions) {
    struct Case {
        const char *name;
        Keys conf;
        Keys version;
        int ret;
        int err;
        int32_t vxm;  // checked when the record was written
        int32_t build;
        int32_t phase;
    };
    const std::string unique128(128, 'u');
    const std::string unique129(129, 'u');
    // Failures about unique give error 8 and leave every checked field 0; failures about a version
    // key give error 6. A value read without error but then rejected still lands in the record:
    // "abc" and "0" both store build 0 yet return -1. " +42x7" reads as 42, skipping the blank and
    // sign and dropping the tail. Sixteen nines saturate at 2147483647. Negative minor: 6 * 100 +
    // (-5 % 100) = 595, since C++ keeps the sign of %. Minor 123: 5 * 100 + 23 = 523.
    const Case cases[] = {
        {"unique of 128 characters", {{"unique", unique128}}, {}, 0, -7, 600, 7321, 3},
        {"unique of 129 characters", {{"unique", unique129}}, {}, -1, 8, 0, 0, 0},
        {"unique absent", {{"unique", std::nullopt}}, {}, -1, 8, 0, 0, 0},
        {"unique without value", {{"unique", ""}}, {}, -1, 8, 0, 0, 0},
        {"major absent", {}, {{"majorversion", std::nullopt}}, -1, 6, 0, 0, 0},
        {"major of five digits", {}, {{"majorversion", "10000"}}, -1, 6, 0, 0, 0},
        {"major of four digits", {}, {{"majorversion", "1000"}}, 0, -7, 100000, 7321, 3},
        {"minor absent", {}, {{"minorversion", std::nullopt}}, -1, 6, 0, 0, 0},
        {"buildphase absent", {}, {{"buildphase", std::nullopt}}, -1, 6, 0, 0, 0},
        {"buildphase of 17 characters", {}, {{"buildphase", std::string(17, '1')}}, -1, 6, 0, 0, 0},
        {"buildphase saturates",
         {},
         {{"buildphase", std::string(16, '9')}},
         0,
         -7,
         600,
         7321,
         2147483647},
        {"buildnumber absent", {}, {{"buildnumber", std::nullopt}}, -1, 6, 0, 0, 0},
        {"buildnumber of nine digits", {}, {{"buildnumber", "123456789"}}, -1, 6, 0, 0, 0},
        {"buildnumber of eight digits", {}, {{"buildnumber", "12345678"}}, 0, -7, 600, 12345678, 3},
        {"buildnumber of letters", {}, {{"buildnumber", "abc"}}, -1, 6, 600, 0, 3},
        {"buildnumber with a tail", {}, {{"buildnumber", " +42x7"}}, 0, -7, 600, 42, 3},
        {"buildnumber 0", {}, {{"buildnumber", "0"}}, -1, 6, 600, 0, 3},
        {"major 0 minor 99",
         {},
         {{"majorversion", "0"}, {"minorversion", "99"}},
         -1,
         6,
         99,
         7321,
         3},
        {"major 1 minor 0", {}, {{"majorversion", "1"}}, 0, -7, 100, 7321, 3},
        {"minor 123", {}, {{"majorversion", "5"}, {"minorversion", "123"}}, 0, -7, 523, 7321, 3},
        {"negative minor", {}, {{"minorversion", "-5"}}, 0, -7, 595, 7321, 3},
        {"product of 33 characters",
         {},
         {{"productversion", std::string(33, 'p')}},
         0,
         -7,
         600,
         7321,
         3},
    };
    // Read resets the record and err_ before each case, so no case sees the one before it.
    // SCOPED_TRACE names the failing case in the output.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.conf, c.version), c.ret);
        EXPECT_EQ(err_, c.err);
        EXPECT_EQ(info_.vxmVersion, c.vxm);
        EXPECT_EQ(info_.buildNumber, c.build);
        EXPECT_EQ(info_.buildPhase, c.phase);
    }
}

// Limits of the optional text fields, which fall back instead of failing. 128 characters fill
// unique's 129 bytes with the terminator. os_name needs 9 characters plus a terminator in 9 bytes,
// so it falls back; a 33-character product version does not fit 33 bytes either.
TEST_F(SysInfoTest, OptionalFieldsFallBack) {
    ASSERT_EQ(Read({{"unique", std::string(128, 'u')}, {"os_name", "VXM-Light"}},
                   {{"productversion", std::string(33, 'p')}}),
              0);
    // unique is a char array here, so EXPECT_EQ compares by content through std::string.
    EXPECT_EQ(info_.unique, std::string(128, 'u'));
    EXPECT_STREQ(info_.osName, "VXM");  // 9 characters do not fit
    EXPECT_STREQ(info_.productVersion, "");
    // Eight characters of os_name and 32 of productversion exactly fill their buffers, so both are
    // kept.
    ASSERT_EQ(Read({{"os_name", "12345678"}}, {{"productversion", std::string(32, 'p')}}), 0);
    EXPECT_STREQ(info_.osName, "12345678");
    EXPECT_EQ(info_.productVersion, std::string(32, 'p'));
}

// Checks which error number each missing or unusable file gives.
TEST_F(SysInfoTest, UnreadableFiles) {
    // No model configuration at all: the identifier is the first thing read.
    EXPECT_EQ(ReadOnly(), -1);
    EXPECT_EQ(err_, 8);

    // The configuration now reads, so the failure moves to the version file and the error changes
    // from 8 to 6.
    WriteFile(dir_.file("etc.defaults/vexainfo.conf"), Lines(kSysConf, {}));
    EXPECT_EQ(ReadOnly(), -1);  // no version file
    EXPECT_EQ(err_, 6);

    // An empty version file lacks every key, so it fails like a missing one.
    WriteFile(dir_.file("etc.defaults/VERSION"), "");
    EXPECT_EQ(ReadOnly(), -1);
    EXPECT_EQ(err_, 6);

    ASSERT_EQ(unlink(dir_.file("etc.defaults/VERSION").c_str()), 0);
    // A directory in place of the version file must also be refused with 6.
    ASSERT_EQ(mkdir(dir_.file("etc.defaults/VERSION").c_str(), 0755), 0);
    EXPECT_EQ(ReadOnly(), -1);
    EXPECT_EQ(err_, 6);
    EXPECT_EQ(info_.buildNumber, 0);  // nothing written before every key was read
}

TEST_F(SysInfoTest, RootTooLongForThePathBufferReadsNothing) {
    // The path is cut to 127 characters, so a deep root names no file.
    std::string deep = dir_.path();
    // Each pass adds "/d", making a real directory chain, until the root is at least 130
    // characters.
    while (deep.size() < 130) {
        deep += "/d";
        mkdir(deep.c_str(), 0755);
    }
    mkdir((deep + "/etc.defaults").c_str(), 0755);
    WriteFile(deep + "/etc.defaults/vexainfo.conf", Lines(kSysConf, {}));
    WriteFile(deep + "/etc.defaults/VERSION", Lines(kSysVersion, {}));
    // The configuration is read first and its path no longer names the file, so the error is 8.
    EXPECT_EQ(UPDTGetSysInfo(deep.c_str(), &info_, &err_), -1);
    EXPECT_EQ(err_, 8);
}

// With any null argument both readers return -1 without touching err.
TEST(VersionReaders, NullArgumentsLeaveTheErrorNumberAlone) {
    SysVersionInfo sys{};
    PatchVersionInfo patch{};
    int err = -7;
    EXPECT_EQ(UPDTGetSysInfo(nullptr, &sys, &err), -1);
    EXPECT_EQ(UPDTGetSysInfo("/", nullptr, &err), -1);
    EXPECT_EQ(UPDTGetSysInfo("/", &sys, nullptr), -1);
    EXPECT_EQ(UPDTGetPatchInfo(nullptr, &patch, &err), -1);
    EXPECT_EQ(UPDTGetPatchInfo("/", nullptr, &err), -1);
    EXPECT_EQ(UPDTGetPatchInfo("/", &patch, nullptr), -1);
    EXPECT_EQ(err, -7);
}

// No SetUp is needed: the update's VERSION sits directly in the temporary directory.
class PatchInfoTest : public ::testing::Test {
  protected:
    int Read(const Keys &changes) {
        WriteFile(dir_.file("VERSION"), Lines(kPatchVersion, changes));
        return ReadOnly();
    }
    int ReadOnly() {
        // As in SysInfoTest, zeroing and the -7 marker show what the reader wrote.
        memset(&info_, 0, sizeof(info_));
        err_ = -7;
        return UPDTGetPatchInfo(dir_.path().c_str(), &info_, &err_);
    }

    TempDir dir_;
    PatchVersionInfo info_;
    int err_ = -7;
};

// vxmVersion is 6 * 100 + 1 = 601. extractSize checks that a value above 32 bits is kept whole.
TEST_F(PatchInfoTest, ReadsEveryFieldWithSixtyFourBitSizes) {
    ASSERT_EQ(Read({}), 0);
    EXPECT_EQ(err_, -7);
    EXPECT_STREQ(info_.unique, "vexa_board_a1x");
    EXPECT_STREQ(info_.productVersion, "6.1");
    EXPECT_EQ(info_.majorVersion, 6);
    EXPECT_EQ(info_.minorVersion, 1);
    EXPECT_EQ(info_.vxmVersion, 601);
    EXPECT_EQ(info_.buildPhase, 2);
    EXPECT_EQ(info_.buildNumber, 8001);
    EXPECT_EQ(info_.extractSize, 5000000000LL);
    EXPECT_EQ(info_.packageExtractSize, 1024);
    EXPECT_EQ(info_.indexdbExtractSize, 2048);
    EXPECT_EQ(info_.vexahdpackImgExtractSize, 3072);
}

TEST_F(PatchInfoTest, FieldLimitsAndMissingKeys) {
    struct Case {
        const char *name;
        Keys changes;
        int ret;
        int err;
    };
    // unique failures give 9 and every other key failure gives 7. A missing or 33-character
    // productversion is optional and still returns 0.
    const Case cases[] = {
        {"unique of 128 characters", {{"unique", std::string(128, 'u')}}, 0, -7},
        {"unique of 129 characters", {{"unique", std::string(129, 'u')}}, -1, 9},
        {"unique absent", {{"unique", std::nullopt}}, -1, 9},
        {"major absent", {{"majorversion", std::nullopt}}, -1, 7},
        {"major of five digits", {{"majorversion", "60000"}}, -1, 7},
        {"minor absent", {{"minorversion", std::nullopt}}, -1, 7},
        {"buildphase absent", {{"buildphase", std::nullopt}}, -1, 7},
        {"product absent", {{"productversion", std::nullopt}}, 0, -7},
        {"product of 33 characters", {{"productversion", std::string(33, 'p')}}, 0, -7},
        {"buildnumber absent", {{"buildnumber", std::nullopt}}, -1, 7},
        {"buildnumber of nine digits", {{"buildnumber", "800100000"}}, -1, 7},
        {"extractsize absent", {{"extractsize", std::nullopt}}, -1, 7},
        {"extractsize of 128 characters", {{"extractsize", std::string(128, '1')}}, -1, 7},
        {"packageextractsize absent", {{"packageextractsize", std::nullopt}}, -1, 7},
        {"indexdbextractsize absent", {{"indexdbextractsize", std::nullopt}}, -1, 7},
        {"vexahdpackimgextractsize absent", {{"vexahdpackimgextractsize", std::nullopt}}, -1, 7},
        {"buildnumber of letters", {{"buildnumber", "new"}}, -1, 7},
        {"major 0 minor 99", {{"majorversion", "0"}, {"minorversion", "99"}}, -1, 7},
    };
    // Each case rewrites VERSION from the base table with its changes, so the cases are
    // independent.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.changes), c.ret);
        EXPECT_EQ(err_, c.err);
    }
}

// Rejection with 7 comes after filling. vxmVersion is 0 * 100 + 99 = 99, the build and unique are
// stored, and "x" parses to extractSize 0.
TEST_F(PatchInfoTest, InvalidRecordIsStillFilled) {
    EXPECT_EQ(Read({{"majorversion", "0"}, {"minorversion", "99"}, {"extractsize", "x"}}), -1);
    EXPECT_EQ(err_, 7);
    EXPECT_EQ(info_.vxmVersion, 99);
    EXPECT_EQ(info_.buildNumber, 8001);
    EXPECT_EQ(info_.extractSize, 0);  // no digits
    EXPECT_STREQ(info_.unique, "vexa_board_a1x");
}

TEST_F(PatchInfoTest, OptionalProductVersionIsEmpty) {
    // 33 characters do not fit productVersion's 33 bytes, so the field is left empty and the call
    // still succeeds; 32 characters fit.
    ASSERT_EQ(Read({{"productversion", std::string(33, 'p')}}), 0);
    EXPECT_STREQ(info_.productVersion, "");
    ASSERT_EQ(Read({{"productversion", std::string(32, 'p')}}), 0);
    EXPECT_EQ(info_.productVersion, std::string(32, 'p'));
}

TEST_F(PatchInfoTest, VersionFileMustBeAReadableNonEmptyRegularFile) {
    // No VERSION exists yet in the fresh directory.
    EXPECT_EQ(ReadOnly(), -1);  // missing
    EXPECT_EQ(err_, 7);

    // An empty file is refused like a missing one.
    WriteFile(dir_.file("VERSION"), "");
    EXPECT_EQ(ReadOnly(), -1);
    EXPECT_EQ(err_, 7);

    // Without the owner-read bit the file is refused before any key is read, even for root.
    WriteFile(dir_.file("VERSION"), Lines(kPatchVersion, {{"unique", std::nullopt}}), 0044);
    // unique is left out, so reaching any key would give 9. Getting 7 shows the refusal happened
    // first.
    EXPECT_EQ(ReadOnly(), -1);
    EXPECT_EQ(err_, 7);

    ASSERT_EQ(unlink(dir_.file("VERSION").c_str()), 0);
    // A directory named VERSION is not a regular file. buildNumber 0 then shows no key was stored.
    ASSERT_EQ(mkdir(dir_.file("VERSION").c_str(), 0755), 0);
    EXPECT_EQ(ReadOnly(), -1);
    EXPECT_EQ(err_, 7);
    EXPECT_EQ(info_.buildNumber, 0);
}

TEST_F(PatchInfoTest, LinkToARegularFileIsAccepted) {
    WriteFile(dir_.file("real"), Lines(kPatchVersion, {}));
    // The relative target "real" resolves against the link's own directory, so VERSION leads to
    // the full record and the build 8001 is read through it.
    ASSERT_EQ(symlink("real", dir_.file("VERSION").c_str()), 0);
    EXPECT_EQ(ReadOnly(), 0);
    EXPECT_EQ(info_.buildNumber, 8001);
}

}  // namespace
