// Verification of a directory against its checksum list, with the checksum tool stand-in at
// its fixed path inside a private mount namespace.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cksum_sandbox.h"
#include "test_support.h"
#include "update_dir.h"
#include "vexa.h"

namespace {

using testsupport::ChecksumEntry;
using testsupport::EntryFault;
using testsupport::TempDir;
using testsupport::Trailer;
using testsupport::UpdateDir;
using testsupport::WriteFile;

// One directory to verify: how to build it, and what the verification must answer.
struct Case {
    // Also names the case's subdirectory under the shared temporary directory, so names must
    // differ within one VerifyCases call.
    const char *name;
    // Runs in the test process before the sandbox starts; it only has to leave files behind for
    // the verification to find.
    std::function<void(UpdateDir &)> build;
    // Passed straight through as the second argument of VEXAChecksumListVerifyEx; these cases use
    // 0 or 1.
    int requireTrailer;
    uint32_t expected;
};

// Builds every case in its own directory, verifies them all in one sandbox and checks codes.
void VerifyCases(const std::vector<Case> &cases) {
    TempDir tmp;
    for (const Case &c : cases) {
        UpdateDir dir(tmp.file(c.name));
        c.build(dir);
    }
    // The sandbox hands back only the string the lambda returns, so each case's code travels as a
    // decimal number followed by a space, in case order.
    const auto outcome = testsupport::RunWithChecksumTool(tmp.path(), [&] {
        std::ostringstream codes;
        for (const Case &c : cases) {
            codes << VEXAChecksumListVerifyEx(tmp.file(c.name).c_str(), c.requireTrailer) << " ";
        }
        return codes.str();
    });
    // If the sandboxed run did not exit, its report is shown as the failure message instead of
    // being parsed.
    ASSERT_TRUE(outcome.exited) << outcome.report;
    std::istringstream codes(outcome.report);
    for (const Case &c : cases) {
        uint32_t code = 0xFFFFFFFF;
        // Codes are read back in the same order the lambda wrote them, which is what pairs each
        // number with its case.
        codes >> code;
        // The hex form is added because the error codes are easier to recognise that way in a
        // failure message.
        EXPECT_EQ(code, c.expected) << c.name << " (0x" << std::hex << code << ")";
    }
}

// A directory of images of telling sizes: 1 to 5 bytes around the four-byte window, and a
// large one that crosses the tool's read buffer.
std::vector<ChecksumEntry> Images(UpdateDir &dir, Trailer trailer = Trailer::kNone) {
    // 70000 and 300000 are the large sizes; the small ones run from shorter than the window to one
    // byte past it.
    const std::vector<std::pair<std::string, size_t>> images = {
        {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"zImage", 70000}, {"big", 300000}};
    std::vector<std::pair<std::string, EntryFault>> listed;
    // Each image gets a different seed, 1 through 7 in list order, so no two images are built from
    // the same seed.
    uint32_t seed = 1;
    for (const auto &[name, size] : images) {
        dir.Image(name, size, seed++);
        listed.push_back({name, EntryFault::kNone});
    }
    // The entries come back for callers that rebuild or alter the list text; cases that call
    // Images alone rely on this call having written the list.
    return dir.ChecksumList(listed, trailer);
}

// Lines are joined with no separator, so each Line() must carry its own ending; callers that drop
// the last newline remove the final character.
std::string ListText(const std::vector<ChecksumEntry> &entries) {
    std::string text;
    for (const ChecksumEntry &e : entries) {
        text += e.Line();
    }
    return text;
}

// Flips one byte of a file in place.
void FlipByte(const std::string &path, long at) {
    std::string data = testsupport::ReadFile(path);
    // XOR with the non-zero mask 0x5A always changes the byte; at must lie inside the file.
    data[static_cast<size_t>(at)] = static_cast<char>(data[static_cast<size_t>(at)] ^ 0x5A);
    WriteFile(path, data);
}

// An image far larger than its window, so that a byte outside the window can be changed.
ChecksumEntry OneImage(UpdateDir &dir, EntryFault fault = EntryFault::kNone) {
    // 4096 bytes leave plenty of room on either side of the four-byte window.
    dir.Image("rd.gz", 4096, 42);
    // Only one image is listed, so the returned entry is element 0.
    return dir.ChecksumList({{"rd.gz", fault}})[0];
}

TEST(ChecksumListVerify, GoodDirectoriesAndTheClosingLine) {
    // Root is needed for the private mount namespace the sandbox uses.
    REQUIRE_ROOT();
    // Together these show that a missing trailer only matters when one is required, while a
    // trailer that is present is checked even when it is not required.
    VerifyCases({
        {"plain", [](UpdateDir &d) { Images(d); }, 0, 0},
        {"plain-trailer-required", [](UpdateDir &d) { Images(d); }, 1, VLIBC_ERR_CHECKSUM_MISMATCH},
        {"right-trailer", [](UpdateDir &d) { Images(d, Trailer::kRight); }, 1, 0},
        {"right-trailer-not-required", [](UpdateDir &d) { Images(d, Trailer::kRight); }, 0, 0},
        {"wrong-trailer", [](UpdateDir &d) { Images(d, Trailer::kWrong); }, 0,
         VLIBC_ERR_CHECKSUM_MISMATCH},
        {"last-line-without-newline",
         [](UpdateDir &d) {
             std::string text = ListText(Images(d));
             // Drops the final newline, so the last entry ends at end of file.
             text.pop_back();
             WriteFile(d.file("checksum.vexa"), text);
         },
         0, 0},
        {"last-line-without-newline-trailer-required",
         [](UpdateDir &d) {
             std::string text = ListText(Images(d));
             // Same text as the case before; with a trailer required, a list that has none must
             // fail.
             text.pop_back();
             WriteFile(d.file("checksum.vexa"), text);
         },
         1, VLIBC_ERR_CHECKSUM_MISMATCH},
        {"after-the-trailer-nothing-is-read",
         [](UpdateDir &d) {
             const auto entries = Images(d);
             // The line after the trailer would not parse as an entry, so the expected 0 holds
             // only if nothing after the trailer is read.
             WriteFile(d.file("checksum.vexa"),
                       ListText(entries) + testsupport::TrailerLine(entries) + "\n garbage\n");
         },
         1, 0},
        {"trailer-with-tab-and-no-blank",
         [](UpdateDir &d) {
             const auto entries = Images(d);
             std::string trailer = testsupport::TrailerLine(entries);  // "# Vexacksum ..."
             // Replacing "# " with "#" leaves no blank after the hash, so the trailer reads
             // "#Vexacksum ...".
             trailer.replace(0, 2, "#");
             // After the previous step the first space is the one after the keyword, so
             // "#Vexacksum 0 ..." becomes "#Vexacksum\t0 ...".
             trailer.replace(trailer.find(' '), 1, "\t");
             // The trailer is written with no line ending, so it also ends the file.
             WriteFile(d.file("checksum.vexa"), ListText(entries) + trailer);
         },
         1, 0},
        {"blanks-around-tokens",
         [](UpdateDir &d) {
             const ChecksumEntry e = OneImage(d);
             // Leading blanks, runs of blanks and tabs between fields, and words after the fifth
             // field (crc, size, path, offset field, sum) must all be accepted.
             WriteFile(d.file("checksum.vexa"),
                       " \t" + e.crc + "  " + std::to_string(e.size) + "\t" + e.path + " " +
                           std::to_string(e.offsetField) + " " + std::to_string(e.sum) +
                           " anything after the fifth token\n");
         },
         0, 0},
    });
}

TEST(ChecksumListVerify, EachKindOfCorruptionFails) {
    REQUIRE_ROOT();
    // Most corruptions share this one code; the cases with other codes spell them out.
    constexpr uint32_t kMismatch = VLIBC_ERR_CHECKSUM_MISMATCH;
    VerifyCases({
        {"byte-in-window",
         [](UpdateDir &d) { FlipByte(d.file("rd.gz"), OneImage(d).Offset() + 2); }, 0, kMismatch},
        {"byte-outside-window",
         [](UpdateDir &d) {
             const ChecksumEntry e = OneImage(d);
             // If the window starts below 2048 the byte at 4000 is far past it, otherwise byte 10
             // is far before it; either way only the whole-file checksum can notice.
             FlipByte(d.file("rd.gz"), e.Offset() < 2048 ? 4000 : 10);
         },
         0, kMismatch},
        {"file-grew",
         [](UpdateDir &d) {
             OneImage(d);
             // The list was written before the extra byte, so its size and CRC no longer match.
             WriteFile(d.file("rd.gz"), testsupport::ReadFile(d.file("rd.gz")) + "x");
         },
         0, kMismatch},
        {"wrong-crc", [](UpdateDir &d) { OneImage(d, EntryFault::kWrongCrc); }, 0, kMismatch},
        {"wrong-size", [](UpdateDir &d) { OneImage(d, EntryFault::kWrongSize); }, 0, kMismatch},
        {"wrong-sample", [](UpdateDir &d) { OneImage(d, EntryFault::kWrongSample); }, 0, kMismatch},
        {"missing-file",
         [](UpdateDir &d) {
             OneImage(d);
             // The entry stays in the list after the file is removed, so the lookup of the file
             // fails.
             unlink(d.file("rd.gz").c_str());
         },
         0, VLIBC_ERR_STAT_FAILED},
        {"four-tokens",
         [](UpdateDir &d) {
             const ChecksumEntry e = OneImage(d);
             // The sum field is missing and only blanks follow the offset field; that must not
             // count as a fifth token.
             WriteFile(d.file("checksum.vexa"), e.crc + " " + std::to_string(e.size) + " " +
                                                    e.path + " " + std::to_string(e.offsetField) +
                                                    "   \n");
         },
         0, kMismatch},
        {"empty-line-after-good-ones",
         [](UpdateDir &d) {
             const auto entries = Images(d);
             // Both entries are good on their own; the empty line between them is expected to make
             // the whole list fail.
             WriteFile(d.file("checksum.vexa"), entries[0].Line() + "\n" + entries[1].Line());
         },
         0, kMismatch},
        {"blank-line", [](UpdateDir &d) { WriteFile(d.file("checksum.vexa"), " \t \n"); }, 0,
         kMismatch},
        {"empty-list", [](UpdateDir &d) { WriteFile(d.file("checksum.vexa"), ""); }, 0, kMismatch},
        {"trailer-only",
         [](UpdateDir &d) { WriteFile(d.file("checksum.vexa"), "# Vexacksum 0 0 0\n"); }, 0,
         kMismatch},
        {"misspelt-trailer",
         [](UpdateDir &d) {
             const auto entries = Images(d);
             std::string trailer = testsupport::TrailerLine(entries);
             // Only the case of one letter in the keyword changes, and that alone must fail even
             // with the trailer not required.
             trailer.replace(trailer.find("Vexacksum"), 9, "VexaCksum");
             WriteFile(d.file("checksum.vexa"), ListText(entries) + trailer);
         },
         0, kMismatch},
        {"offset-field-below-size",
         [](UpdateDir &d) {
             ChecksumEntry e = OneImage(d);
             // The offset field is the file size plus the window start (see the sampler's
             // round-trip test), so size - 1 is below any value that names a window.
             e.offsetField = e.size - 1;
             WriteFile(d.file("checksum.vexa"), e.Line());
         },
         0, VLIBC_ERR_BAD_OFFSET},
        {"negative-offset-field",
         [](UpdateDir &d) {
             // All bytes equal: a random offset would find the same sum anywhere.
             d.Image("zeros", std::string(64, '\0'));
             ChecksumEntry e = d.ChecksumList({{"zeros", EntryFault::kNone}})[0];
             // The sampler treats -1 as a request for a random window, but a list line carrying it
             // must still be rejected.
             e.offsetField = -1;
             WriteFile(d.file("checksum.vexa"), e.Line());
         },
         0, VLIBC_ERR_BAD_OFFSET},
        {"tool-fails-on-a-directory",
         [](UpdateDir &d) {
             mkdir(d.file("sub").c_str(), 0755);
             // The offset field is the listed size plus 4, so the line itself is well formed; the
             // expected code is that of the checksum tool failing on a directory.
             WriteFile(d.file("checksum.vexa"), "0 4096 sub 4100 0\n");
         },
         0, VLIBC_ERR_SYSTEM},
        {"no-list", [](UpdateDir &) {}, 0, VLIBC_ERR_OPEN_FAILED},
    });
}

TEST(ChecksumListVerify, DevicesAndLinksAreNotRead) {
    REQUIRE_ROOT();
    VerifyCases({
        {"char-device-and-link",
         [](UpdateDir &d) {
             // Creating a device node needs root; the node is never opened by the verification.
             ASSERT_EQ(mknod(d.file("console").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
             // The target does not exist and is twelve characters long.
             ASSERT_EQ(symlink("twelve-chars", d.file("link").c_str()), 0);
             // Building the list here lets the test inspect the words the helper writes for these
             // two kinds.
             const auto entries = d.ChecksumList(
                 {{"console", EntryFault::kNone}, {"link", EntryFault::kNone}}, Trailer::kRight);
             // The words that stand for content that is never read.
             EXPECT_EQ(entries[0].Line().substr(0, 16), "0 0 console 130 ");
             // A link is listed with crc 0 and the length of its target text, twelve, as its size.
             EXPECT_EQ(entries[1].crc, "0");
             EXPECT_EQ(entries[1].size, 12);
         },
         1, 0},
        {"char-device-any-offset-field-counts",
         [](UpdateDir &d) {
             ASSERT_EQ(mknod(d.file("console").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
             // For a character device any offset field is accepted; the sum stays fixed.
             WriteFile(d.file("checksum.vexa"), "0 0 console 777 1814\n# Vexacksum 0 777 1814\n");
         },
         1, 0},
        {"fixed-samples-take-a-negative-offset-field",
         [](UpdateDir &d) {
             ASSERT_EQ(mknod(d.file("console").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
             WriteFile(d.file("empty"), "");
             // The trailer's last two numbers are the totals of the entries' offset fields and
             // sums: -5 + -1 = -6 and 1814 + 2767 = 4581.
             WriteFile(d.file("checksum.vexa"),
                       "0 0 console -5 1814\n0 0 empty -1 2767\n# Vexacksum 0 -6 4581\n");
         },
         1, 0},
        {"link-with-offset",
         [](UpdateDir &d) {
             ASSERT_EQ(symlink("twelve-chars", d.file("link").c_str()), 0);
             // 19 is the size 12 plus offset 7, and a link's sum equals its offset, so the sum
             // field is 7.
             WriteFile(d.file("checksum.vexa"), "0 12 link 19 7\n");
         },
         0, 0},
    });
}

TEST(ChecksumListVerify, ToolThatCannotStartFailsAndScratchFileHoldsItsOutput) {
    REQUIRE_ROOT();
    TempDir tmp;
    UpdateDir dir(tmp.file("upd"));
    const ChecksumEntry entry = OneImage(dir);
    // Empty and without execute permission, so it cannot be run once it is bound over the tool's
    // path.
    WriteFile(tmp.file("not-a-program"), "", 0644);
    const auto outcome = testsupport::RunWithChecksumTool(tmp.path(), [&] {
        std::ostringstream report;
        report << VEXAChecksumListVerify(dir.path().c_str()) << "|"
               << testsupport::ReadFile("/tmp/cksum.tmp") << "|";
        // The bind affects only the sandbox's mount namespace, so the tool's real path outside is
        // untouched.
        if (mount(tmp.file("not-a-program").c_str(), "/usr/bin/cksum", nullptr, MS_BIND, nullptr) !=
            0) {
            // Returning this text makes the final comparison fail and show why.
            return std::string("bind failed");
        }
        // With the tool unable to start, the verification must report a system error.
        report << VEXAChecksumListVerify(dir.path().c_str());
        return report.str();
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    // The tool ran at its fixed path on the joined path, and its output stays in place.
    EXPECT_EQ(outcome.report, "0|" + entry.crc + " " + std::to_string(entry.size) + " " +
                                  dir.file("rd.gz") + "\n|" + std::to_string(VLIBC_ERR_SYSTEM));
}

TEST(ChecksumListVerify, ToolStartsWithOnlyItsStandardDescriptors) {
    REQUIRE_ROOT();
    TempDir tmp;
    UpdateDir dir(tmp.file("upd"));
    OneImage(dir);
    // A copy beside the update: the sandbox hides the rest of /tmp, where a build may live.
    const std::string probe = tmp.file("fd-probe");
    // The probe binary is copied beside the update so it stays visible inside the sandbox.
    std::filesystem::copy_file(testsupport::BinDir() + "/fd-probe", probe);
    const auto outcome = testsupport::RunWithChecksumTool(tmp.path(), [&] {
        // Whatever this test process inherited is kept from the probe, so that every descriptor
        // it reports was handed on by the verification.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // Returning this text makes the checks below fail and show why.
            return std::string("close_range failed");
        }
        // The probe now answers at the tool's fixed path, so the verification starts it in place
        // of the checksum tool.
        if (mount(probe.c_str(), "/usr/bin/cksum", nullptr, MS_BIND, nullptr) != 0) {
            return std::string("bind failed");
        }
        // The probe's lines are no checksum, so the entry fails; they stay in the scratch file.
        const uint32_t code = VEXAChecksumListVerify(dir.path().c_str());
        // The code and the probe's lines go back in one string, split at the first '|'.
        return std::to_string(code) + "|" + testsupport::ReadFile("/tmp/cksum.tmp");
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    // The code is printed before the first '|'; everything after it is the scratch file.
    const size_t bar = outcome.report.find('|');
    ASSERT_NE(bar, std::string::npos) << outcome.report;
    EXPECT_EQ(outcome.report.substr(0, bar), std::to_string(VLIBC_ERR_CHECKSUM_MISMATCH));
    std::istringstream lines(outcome.report.substr(bar + 1));
    std::string numbers;
    for (std::string line; std::getline(lines, line);) {
        // Each probe line begins with a descriptor number followed by a space, so only that first
        // word is kept.
        numbers += line.substr(0, line.find(' ')) + " ";
    }
    // Standard input and error on "/dev/null", standard output the pipe; nothing else.
    EXPECT_EQ(numbers, "0 1 2 ") << outcome.report;
}

TEST(ChecksumListVerify, PathsLongerThan255AreUsedWhole) {
    REQUIRE_ROOT();
    TempDir tmp;
    // A listed file whose joined path is longer than 255 characters does not exist; cut to 255,
    // the path would name a shorter file that does, and that matches the line.
    UpdateDir entryDir(tmp.file("entry"));
    // The directory path, a slash and this name add up to exactly 255 characters; for a
    // 40-character directory the name is 214 characters.
    const std::string kept(255 - entryDir.path().size() - 1, 'x');
    entryDir.Image(kept, 4096, 7);
    // The entry is made for the file that exists, then its path is lengthened so the joined path
    // reaches 259 characters and names nothing.
    ChecksumEntry listed = testsupport::MakeChecksumEntry(entryDir.path(), kept);
    listed.path = kept + "yyyy";
    testsupport::WriteChecksumList(entryDir.path(), {listed});

    // A directory whose list's path is longer than 255 characters: its list does not match;
    // cut to 255, the path would name "checksum." beside it, which holds a list that does.
    const std::string longName(245 - tmp.path().size() - 1, 'L');
    UpdateDir listDir(tmp.file(longName));
    ASSERT_EQ(245u, listDir.path().size());
    listDir.Image("a", 4096, 8);
    listDir.ChecksumList({{"a", EntryFault::kNone}});
    // The good list is kept under the name a cut path would reach.
    std::filesystem::rename(listDir.file("checksum.vexa"), listDir.file("checksum."));
    // The list at the real path is written with a wrong CRC, so it can only be found by using the
    // whole path.
    listDir.ChecksumList({{"a", EntryFault::kWrongCrc}});

    const auto outcome = testsupport::RunWithChecksumTool(tmp.path(), [&] {
        // Both directories are verified in one sandbox; the codes come back in this order.
        return std::to_string(VEXAChecksumListVerify(entryDir.path().c_str())) + " " +
               std::to_string(VEXAChecksumListVerify(listDir.path().c_str()));
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    EXPECT_EQ(
        std::to_string(VLIBC_ERR_STAT_FAILED) + " " + std::to_string(VLIBC_ERR_CHECKSUM_MISMATCH),
        outcome.report);
}

TEST(ChecksumListVerify, MissingDirectoryArgument) {
    // No sandbox or root is needed: the directory argument is rejected before anything else is
    // done.
    EXPECT_EQ(VEXAChecksumListVerify(nullptr), VLIBC_ERR_NO_DIRECTORY);
    EXPECT_EQ(VEXAChecksumListVerify(""), VLIBC_ERR_NO_DIRECTORY);
}

TEST(ChecksumToolOutputCompare, FirstTwoWordsOfTheFirstLine) {
    REQUIRE_ROOT();
    struct Row {
        const char *saved;  // nullptr: no scratch file
        // The expected CRC and size are passed as text, the same way they appear in the saved tool
        // output.
        const char *crc;
        const char *size;
        uint32_t expected;
    };
    constexpr uint32_t kMismatch = VLIBC_ERR_CHECKSUM_MISMATCH;
    // Only the first two words of the first line count: leading blanks and a missing final newline
    // are accepted, while an empty first line or a lone word fails.
    const Row rows[] = {
        {"3421780262 9 /x/y\n", "3421780262", "9", 0},
        {" \t3421780262\t9\n", "3421780262", "9", 0},
        {"3421780262 9", "3421780262", "9", 0},
        {"3421780262 9 name\nother line\n", "3421780262", "10", kMismatch},
        {"3421780263 9\n", "3421780262", "9", kMismatch},
        {"3421780262\n", "3421780262", "9", kMismatch},
        {"\n3421780262 9\n", "3421780262", "9", kMismatch},
        {"", "3421780262", "9", kMismatch},
        // A word longer than 15 characters goes on as the next word.
        {"1234567890123456 x\n", "123456789012345", "6", 0},
        {nullptr, "0", "0", VLIBC_ERR_OPEN_FAILED},
    };
    // Serves only as the sandbox's root; every row works on the fixed scratch path.
    TempDir tmp;
    const auto outcome = testsupport::RunWithChecksumTool(tmp.path(), [&] {
        std::ostringstream codes;
        for (const Row &row : rows) {
            // Removing the scratch file first keeps one row's output from leaking into the next,
            // and leaves none at all for the nullptr row.
            unlink("/tmp/cksum.tmp");
            if (row.saved != nullptr) {
                WriteFile("/tmp/cksum.tmp", row.saved);
            }
            // Codes go back space-separated in row order, as in VerifyCases.
            codes << VEXAChecksumToolOutputCompare(row.crc, row.size) << " ";
        }
        return codes.str();
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    std::istringstream codes(outcome.report);
    for (const Row &row : rows) {
        uint32_t code = 0xFFFFFFFF;
        codes >> code;
        // The saved text, or "(none)", names the failing row.
        EXPECT_EQ(code, row.expected) << (row.saved ? row.saved : "(none)");
    }
}

}  // namespace
