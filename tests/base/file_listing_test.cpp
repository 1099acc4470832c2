// Line matching, directory listing, the regular-file test and marker files.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_run.h"
#include "source_line.h"
#include "test_support.h"
#include "vlibc.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

struct MatchCase {
    const char *text;
    const char *pattern;
    int flags;
    int expected;
};

// A suffix ignores one trailing line feed; with both flags the prefix alone decides; flags 0
// searches anywhere, and listing flags do not change matching. Texts starting with '#' or ';'
// never match, even an empty pattern. NOCASE compares upper-case forms, so ß matches SS and
// Cyrillic letters match across case.
TEST(FileLineMatch, PrefixSuffixOrAnywhere) {
    constexpr int kPrefix = VLIBC_FILE_MATCH_PREFIX;
    constexpr int kSuffix = VLIBC_FILE_MATCH_SUFFIX;
    constexpr int kNoCase = VLIBC_FILE_MATCH_NOCASE;
    const MatchCase cases[] = {
        {"x.cfg", ".cfg", kSuffix, 1},
        {"x.cfg\n", ".cfg", kSuffix, 1},
        {"x.cfgz", ".cfg", kSuffix, 0},
        {".cfg", ".cfg", kSuffix, 1},
        {"cfg", ".cfg", kSuffix, 0},
        {"a.cfg\nb", ".cfg", kSuffix, 1},  // the text ends at its last line feed
        {"x.cfg", "", kSuffix, 1},
        {"xyz", "x", kPrefix, 1},
        {"axyz", "x", kPrefix, 0},
        {"abc", "", kPrefix, 1},
        {"", "", kPrefix, 1},
        {"ab", "abc", kPrefix, 0},
        {"xab", "x", kPrefix | kSuffix, 1},  // prefix alone decides
        {"abx", "x", kPrefix | kSuffix, 0},
        {"abcdef", "cd", 0, 1},
        {"abcdef", "dc", 0, 0},
        {"abc", "b", VLIBC_FILE_ENUM_DIR | VLIBC_FILE_LAST_MATCH, 1},
        {"#abc", "abc", 0, 0},
        {";abc", "", 0, 0},
        {" #abc", "#", kPrefix, 0},
        {"Config.CFG", ".cfg", kSuffix, 0},
        {"Config.CFG", ".cfg", kSuffix | kNoCase, 1},
        {"\u043f\u0440\u0438\u0432\u0435\u0442.txt", "\u041f\u0420\u0418", kPrefix | kNoCase, 1},
        // Upper-case forms longer than their texts are compared whole.
        {"stra\u00dfe", "STRASSE", kNoCase, 1},
        {"xSSx", "\u00df", kNoCase, 1},
        {"abc", "\u00df", kNoCase, 0},
        {"ab\xff", "ab", kNoCase, 0},  // ill-formed UTF-8 cannot be upper-cased
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCFileLineMatch(c.text, c.pattern, c.flags), c.expected)
            << "'" << c.text << "' '" << c.pattern << "' flags " << c.flags;
    }
}

// Bad arguments give 0, the same result as no match, so only the recorded error code tells them
// apart.
TEST(FileLineMatch, RefusesBadArguments) {
    const struct {
        const char *text;
        const char *pattern;
        int flags;
    } calls[] = {{nullptr, "a", 0}, {"a", nullptr, 0}, {"a", "a", -1}};
    for (const auto &call : calls) {
        // Cleared before each call so a code left by an earlier call cannot satisfy the check.
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileLineMatch(call.text, call.pattern, call.flags), 0);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_line_match");
    }
}

// A directory holding every kind of entry the listing must sort out.
class EnumDirTest : public ::testing::Test {
  protected:
    // The entries cover a '#' name, a directory with a .cfg name, links to a file and to a
    // directory, a dangling link and a FIFO. The expected lists never contain the dangling link or
    // the FIFO, and each link is sorted by its target's kind.
    void SetUp() override {
        WriteFile(dir_.file("a.cfg"), "a");
        WriteFile(dir_.file("b.txt"), "b");
        WriteFile(dir_.file("#c.cfg"), "c");
        ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.file("d.cfg").c_str(), 0755), 0);
        ASSERT_EQ(symlink("a.cfg", dir_.file("link.cfg").c_str()), 0);
        ASSERT_EQ(symlink("sub", dir_.file("linkdir").c_str()), 0);
        ASSERT_EQ(symlink("missing", dir_.file("dangling.cfg").c_str()), 0);
        ASSERT_EQ(mkfifo(dir_.file("fifo.cfg").c_str(), 0644), 0);
        list_ = VLIBCListAlloc(0);
    }
    void TearDown() override { VLIBCListFree(list_); }

    // Sorted because the listing order follows the directory's order, which is not fixed.
    std::vector<std::string> SortedItems() const {
        std::vector<std::string> items;
        for (int i = 0; i < list_->count; ++i) {
            items.emplace_back(VLIBCListGet(list_, i));
        }
        std::sort(items.begin(), items.end());
        return items;
    }

    TempDir dir_;
    VLIBCStrList *list_ = nullptr;
};

struct EnumCase {
    const char *pattern;
    int flags;
    std::vector<std::string> names;  // sorted
};

// Flags 0 and DIR | REG give the same list. Without a pattern "#c.cfg" is listed, but the ".cfg"
// suffix leaves it out, as a line starting with '#' never matches. With REG, ".CFG"
// case-insensitively keeps a.cfg and link.cfg and drops the directory d.cfg.
TEST_F(EnumDirTest, FiltersByKindAndName) {
    constexpr int kDir = VLIBC_FILE_ENUM_DIR;
    constexpr int kReg = VLIBC_FILE_ENUM_REG;
    const EnumCase cases[] = {
        {nullptr, 0, {"#c.cfg", "a.cfg", "b.txt", "d.cfg", "link.cfg", "linkdir", "sub"}},
        {nullptr, kDir | kReg, {"#c.cfg", "a.cfg", "b.txt", "d.cfg", "link.cfg", "linkdir", "sub"}},
        {nullptr, kReg, {"#c.cfg", "a.cfg", "b.txt", "link.cfg"}},
        {nullptr, kDir, {"d.cfg", "linkdir", "sub"}},
        {".cfg", VLIBC_FILE_MATCH_SUFFIX, {"a.cfg", "d.cfg", "link.cfg"}},
        {".CFG", VLIBC_FILE_MATCH_SUFFIX | VLIBC_FILE_MATCH_NOCASE | kReg, {"a.cfg", "link.cfg"}},
        {"l", VLIBC_FILE_MATCH_PREFIX, {"link.cfg", "linkdir"}},
        {"nothing", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("pattern ") + (c.pattern ? c.pattern : "(none)") + " flags " +
                     std::to_string(c.flags));
        // The listing appends, so each case starts from an empty list.
        VLIBCListReset(list_);
        EXPECT_EQ(VLIBCFileEnumDir(dir_.path().c_str(), c.pattern, &list_, c.flags),
                  static_cast<int>(c.names.size()));
        EXPECT_EQ(SortedItems(), c.names);
    }
}

// The result counts the whole list, not only what was added: one earlier item plus the three
// directories gives 4.
TEST_F(EnumDirTest, AppendsToTheListAndCountsWhatWasThere) {
    ASSERT_EQ(VLIBCListInsert(&list_, "zz-before"), 0);
    EXPECT_EQ(VLIBCFileEnumDir(dir_.path().c_str(), nullptr, &list_, VLIBC_FILE_ENUM_DIR), 4);
    // The earlier item keeps its place at the front.
    EXPECT_STREQ(VLIBCListGet(list_, 0), "zz-before");
    // Enough names to make the list grow: the caller's pointer follows.
    TempDir many;
    std::vector<std::string> names;
    // About 150 names of 26 to 28 characters each, enough to grow the list beyond its first size.
    for (int i = 0; i < 150; ++i) {
        names.push_back("file-with-a-longish-name-" + std::to_string(i));
        WriteFile(many.file(names.back()), "");
    }
    VLIBCListReset(list_);
    EXPECT_EQ(VLIBCFileEnumDir(many.path().c_str(), nullptr, &list_, 0), 150);
    // Growing may move the list, which is why the function takes &list_ and updates the caller's
    // pointer.
    EXPECT_GT(list_->size, 512);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(SortedItems(), names);
}

TEST_F(EnumDirTest, DirectoryNamedByANearlyFullPathListsEachEntryByItsKind) {
    // The same directory through "/." steps, 4094 or 4095 characters: joined with any of its
    // entries' names, the path is longer than a path may be.
    std::string alias = dir_.path();
    // Each step adds two characters and stops before 4095 is passed, so the final length depends
    // on the parity of the starting path.
    while (alias.size() + 2 <= 4095) {
        alias += "/.";
    }
    ASSERT_GE(alias.size(), 4094u);
    // The expected lists are the same as for the short path, so each entry's kind must be found
    // even though the joined path is too long.
    const EnumCase cases[] = {
        {nullptr, VLIBC_FILE_ENUM_REG, {"#c.cfg", "a.cfg", "b.txt", "link.cfg"}},
        {nullptr, VLIBC_FILE_ENUM_DIR, {"d.cfg", "linkdir", "sub"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        VLIBCListReset(list_);
        EXPECT_EQ(VLIBCFileEnumDir(alias.c_str(), c.pattern, &list_, c.flags),
                  static_cast<int>(c.names.size()));
        EXPECT_EQ(SortedItems(), c.names);
    }
}

// A null directory, a null list pointer, a pointer to a null list and flags of -1 are refused as
// bad parameters. A missing directory or a regular file fails to open. Each error names
// "file_enum_dir", and the list stays empty.
TEST_F(EnumDirTest, RefusesBadArgumentsAndMissingDirectory) {
    VLIBCStrList *nullList = nullptr;
    const std::string missing = dir_.file("missing");
    const std::string regularFile = dir_.file("a.cfg");
    const struct {
        const char *dir;
        VLIBCStrList **plist;
        int flags;
        uint32_t code;
    } calls[] = {
        {nullptr, &list_, 0, VLIBC_ERR_BAD_PARAMETER},
        {dir_.path().c_str(), nullptr, 0, VLIBC_ERR_BAD_PARAMETER},
        {dir_.path().c_str(), &nullList, 0, VLIBC_ERR_BAD_PARAMETER},
        {dir_.path().c_str(), &list_, -1, VLIBC_ERR_BAD_PARAMETER},
        {missing.c_str(), &list_, 0, VLIBC_ERR_OPEN_FAILED},
        {regularFile.c_str(), &list_, 0, VLIBC_ERR_OPEN_FAILED},
    };
    for (const auto &call : calls) {
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileEnumDir(call.dir, nullptr, call.plist, call.flags), -1);
        EXPECT_EQ(VLIBCErrorGet(), call.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_enum_dir");
    }
    EXPECT_EQ(list_->count, 0);
}

// Links are followed: link.cfg counts as a regular file and the dangling link does not;
// directories, FIFOs, missing paths and null all give 0.
TEST_F(EnumDirTest, FileExistOnlyForRegularFiles) {
    const std::pair<std::string, int> cases[] = {
        {dir_.file("a.cfg"), 1},        {dir_.file("link.cfg"), 1}, {dir_.file("sub"), 0},
        {dir_.file("dangling.cfg"), 0}, {dir_.file("fifo.cfg"), 0}, {dir_.file("missing"), 0},
    };
    for (const auto &[path, expected] : cases) {
        EXPECT_EQ(VLIBCFileExist(path.c_str()), expected) << path;
    }
    EXPECT_EQ(VLIBCFileExist(nullptr), 0);
}

// An existing file keeps its content and even its modification time; a missing one is created
// empty.
TEST(FileTouch, CreatesMissingFileAndLeavesExistingOne) {
    TempDir dir;
    const std::string existing = dir.file("existing");
    WriteFile(existing, "content");
    struct stat before;
    ASSERT_EQ(stat(existing.c_str(), &before), 0);
    EXPECT_EQ(VLIBCFileTouch(existing.c_str()), 0);
    struct stat after;
    ASSERT_EQ(stat(existing.c_str(), &after), 0);
    EXPECT_EQ(testsupport::ReadFile(existing), "content");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const std::string marker = dir.file("marker");
    EXPECT_EQ(VLIBCFileTouch(marker.c_str()), 0);
    EXPECT_EQ(VLIBCFileExist(marker.c_str()), 1);
    EXPECT_EQ(testsupport::ReadFile(marker), "");
}

// Run in a child so its syslog lines can be collected.
TEST(FileTouch, LogsItsFailures) {
    REQUIRE_ROOT();
    TempDir dir;
    testsupport::ChildOptions options;
    options.syslog = true;
    const auto result = testsupport::RunInChild(
        [&] {
            VLIBCErrorSet(0, nullptr, 0);
            const int onDirectory = VLIBCFileTouch(dir.path().c_str());
            const uint32_t codeAfterDirectory = VLIBCErrorGet();
            const int onNull = VLIBCFileTouch(nullptr);
            // Both calls return -1, but the directory failure leaves the code at the cleared 0,
            // while the null path records a code.
            printf("%d 0x%04X %d 0x%04X", onDirectory, codeAfterDirectory, onNull, VLIBCErrorGet());
            return 0;
        },
        options);
    ASSERT_EQ(result.status, 0);
    // The open failure is only logged; the null path is also recorded.
    EXPECT_EQ(result.out, "-1 0x0000 -1 0x0D00");
    // Both failures are logged at LOG_USER | LOG_ERR; the first message carries the path and the
    // errno text, the second "Bad parameters".
    ASSERT_EQ(result.syslog.size(), 2u);
    EXPECT_EQ(result.syslog[0].priority, LOG_USER | LOG_ERR);
    EXPECT_TRUE(
        testsupport::IsSourceLineMessage(result.syslog[0].message, "file_touch",
                                         "file exist: " + dir.path() + ", errno=Is a directory"))
        << result.syslog[0].message;
    EXPECT_EQ(result.syslog[1].priority, LOG_USER | LOG_ERR);
    EXPECT_TRUE(
        testsupport::IsSourceLineMessage(result.syslog[1].message, "file_touch", "Bad parameters"))
        << result.syslog[1].message;
}

}  // namespace
