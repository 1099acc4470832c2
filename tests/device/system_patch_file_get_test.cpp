// Listing of an update directory's extra patch files: exclusions, kinds of entries, slot limit.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "vexa.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Slots are 64 bytes each. The function takes the buffer size in bytes, so 2 * 64 in SlotLimit
// means two slots.
constexpr int kSlots = 32;
constexpr int kBytes = kSlots * 64;

// A set ignores listing order. Because it would also merge duplicates, SlotLimit compares its size
// with count.
std::set<std::string> Listed(char (*slots)[64], int count) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.insert(slots[i]);
    }
    return names;
}

TEST(SystemPatchFileGet, ListsOnlyRegularFilesOutsideTheHandledNames) {
    TempDir tmp;
    // The first five names are excluded only as exact matches. Their .bak forms and the lowercase
    // "redboot.msys" are listed, along with zImage and VERSION.
    for (const char *name :
         {"hda1.tgz", "indexdb.txz", "vexahdpack_img.txz", "checksum.vexa", "RedBoot.msys",
          "checksum.vexa.bak", "RedBoot.msys.bak", "zImage", "VERSION", "redboot.msys"}) {
        WriteFile(tmp.file(name), "x");
    }
    // A directory, a symlink (even one to a listed regular file) and a FIFO are all left out, so
    // only regular files are listed.
    ASSERT_EQ(mkdir(tmp.file("packages").c_str(), 0755), 0);
    ASSERT_EQ(symlink("zImage", tmp.file("link-to-file").c_str()), 0);
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);

    char slots[kSlots][64];
    int count = -1;
    ASSERT_EQ(VEXASystemPatchFileGet(tmp.path().c_str(), slots, kBytes, &count), 0);
    EXPECT_EQ(Listed(slots, count), (std::set<std::string>{"checksum.vexa.bak", "RedBoot.msys.bak",
                                                           "zImage", "VERSION", "redboot.msys"}));
}

TEST(SystemPatchFileGet, DirectoryOfOnlyHandledAndOtherEntriesGivesNone) {
    TempDir tmp;
    WriteFile(tmp.file("hda1.tgz"), "x");
    WriteFile(tmp.file("checksum.vexa"), "x");
    ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("hda1.tgz", tmp.file("l").c_str()), 0);
    char slots[kSlots][64];
    int count = -1;
    ASSERT_EQ(VEXASystemPatchFileGet(tmp.path().c_str(), slots, kBytes, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(SystemPatchFileGet, SlotLimit) {
    struct Case {
        int files;
        int bytes;
        int result;
        int count;
    };
    // Fields: files created, bytes offered, expected result, expected count. Too many files fail
    // with -7 but keep count at the slots filled, for example 33 files in 32 slots give 32, and 3
    // files in 2 slots give 2.
    const Case cases[] = {
        {32, kBytes, 0, 32},
        {33, kBytes, -7, 32},
        {3, 2 * 64, -7, 2},
        {2, 2 * 64, 0, 2},
    };
    for (const Case &c : cases) {
        TempDir tmp;
        std::set<std::string> made;
        for (int i = 0; i < c.files; ++i) {
            made.insert("image" + std::to_string(i));
            WriteFile(tmp.file("image" + std::to_string(i)), "x");
        }
        char slots[kSlots][64];
        int count = -1;
        EXPECT_EQ(VEXASystemPatchFileGet(tmp.path().c_str(), slots, c.bytes, &count), c.result)
            << c.files << " files";
        ASSERT_EQ(count, c.count) << c.files << " files";
        // The names stored before running out of slots stay valid and distinct.
        const std::set<std::string> listed = Listed(slots, count);
        EXPECT_EQ(listed.size(), static_cast<size_t>(count));
        for (const std::string &name : listed) {
            EXPECT_EQ(made.count(name), 1u) << name;
        }
    }
}

TEST(SystemPatchFileGet, NameLongerThanASlotFailsTheListing) {
    TempDir tmp;
    // 63 characters plus the terminator fill a 64-byte slot exactly.
    WriteFile(tmp.file(std::string(63, 'a')), "x");
    char slots[kSlots][64];
    int count = -1;
    ASSERT_EQ(VEXASystemPatchFileGet(tmp.path().c_str(), slots, kBytes, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(slots[0]), std::string(63, 'a'));

    WriteFile(tmp.file(std::string(64, 'b')), "x");
    // A 64-character name cannot fit. Directory order decides whether the 63-character name was
    // stored first, so count is only bounded by 1.
    EXPECT_EQ(VEXASystemPatchFileGet(tmp.path().c_str(), slots, kBytes, &count), -7);
    EXPECT_LE(count, 1);
}

TEST(SystemPatchFileGet, BadArgumentsAndMissingDirectoryLeaveCountAlone) {
    TempDir tmp;
    char slots[kSlots][64];
    // 99 is a sentinel. Argument errors (-1) and a missing directory (-5) must leave it unchanged.
    int count = 99;
    const char *dir = tmp.path().c_str();
    EXPECT_EQ(VEXASystemPatchFileGet(nullptr, slots, kBytes, &count), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(dir, nullptr, kBytes, &count), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(dir, slots, 0, &count), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(dir, slots, kBytes, nullptr), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(tmp.file("missing").c_str(), slots, kBytes, &count), -5);
    EXPECT_EQ(count, 99);
}

}  // namespace
