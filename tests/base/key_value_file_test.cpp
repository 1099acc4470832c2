// Reading and rewriting keys of key=value files.
#include <ctype.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_run.h"
#include "private_mounts.h"
#include "test_support.h"
#include "vlibc.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::vector<std::string> DirNames(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct GetCase {
    const char *content;
    const char *key;
    int len;
    int flags;
    int result;
    const char *value;  // expected buf; null: buf untouched
    uint32_t code;      // expected error code; 0: none recorded
};

// Each row writes its content afresh, so rows cannot affect one another. A found value returns its
// length plus one for the terminating NUL: "x y" gives 4, and the 22-character last line gives 23.
// A key line whose value is nothing after '=' counts as not found and returns 0. A blank or quoted
// empty value is found and returns 1. Without the last-match flag, the first line naming the key
// decides, even when it has no value or no '='.
TEST(FileGetKeyValue, ReadsValuesAsTheFileFormatDefines) {
    constexpr int kLast = VLIBC_FILE_LAST_MATCH;
    constexpr uint32_t kNotFound = VLIBC_ERR_KEY_NOT_FOUND;
    constexpr uint32_t kTooLong = VLIBC_ERR_VALUE_TOO_LONG;
    // A 10000-character value checks two things: that long lines do not disturb the lines after
    // them, and that a buffer of exactly length plus one (10001) is enough.
    const std::string longValue(10000, 'v');
    const std::string longLines = "x=" + longValue + "\nlong=" + longValue + "\na=ok\n";
    const GetCase cases[] = {
        {"a=1\na=2\n", "a", 16, 0, 2, "1", 0},
        {"a=1\na=2\n", "a", 16, kLast, 2, "2", 0},
        {"a=\na=2\n", "a", 16, 0, 0, nullptr, kNotFound},
        {"a=\na=2\n", "a", 16, kLast, 2, "2", 0},
        {"a=1\na=\n", "a", 16, kLast, 2, "1", 0},
        {"a=\n", "a", 16, 0, 0, nullptr, kNotFound},
        {"a=", "a", 16, 0, 0, nullptr, kNotFound},
        {"a= \n", "a", 16, 0, 1, "", 0},
        {"a=\r\n", "a", 16, 0, 1, "", 0},
        {"a=\"\"\n", "a", 16, 0, 1, "", 0},
        {"  a  =  \"x y\"  \n", "a", 16, 0, 4, "x y", 0},
        {"a=b=c\n", "a", 16, 0, 4, "b=c", 0},
        {"==a=b\n", "a", 16, 0, 2, "b", 0},
        {"#a=1\n", "a", 16, 0, 0, nullptr, kNotFound},
        {";a=1\n", "a", 16, 0, 0, nullptr, kNotFound},
        {" #a=1\n", "#a", 16, 0, 2, "1", 0},
        {"\"a\"=1\n", "a", 16, 0, 2, "1", 0},
        {"ab=1\nA=2\na =3\n", "a", 16, 0, 2, "3", 0},
        {"a=1\n", " a", 16, 0, 0, nullptr, kNotFound},
        {"a\na=2\n", "a", 16, 0, 0, nullptr, kNotFound},  // a line of the key without '='
        {"a\na=2\n", "a", 16, kLast, 2, "2", 0},
        {"x=1\na=last line without feed", "a", 64, 0, 23, "last line without feed", 0},
        {"a=\vx\n", "a", 16, 0, 3, "\vx", 0},
        {"a=xyz\n", "a", 4, 0, 4, "xyz", 0},
        {"a=xyz\n", "a", 3, 0, -1, nullptr, kTooLong},
        {"a=1\na=123456\n", "a", 4, kLast, -1, "1", kTooLong},
        {"a=123456\na=1\n", "a", 4, kLast, 2, "1", 0},
        {"b=1\n", "a", 16, 0, 0, nullptr, kNotFound},
        {"", "a", 16, 0, 0, nullptr, kNotFound},
        {longLines.c_str(), "a", 16, 0, 3, "ok", 0},
        {longLines.c_str(), "long", 10001, 0, 10001, longValue.c_str(), 0},
    };
    // One directory and file serve every row, because WriteFile replaces the whole content each
    // time.
    TempDir dir;
    const std::string path = dir.file("conf");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("content '") + c.content + "' key '" + c.key + "'");
        WriteFile(path, c.content);
        // The buffer is filled with '#' so that an untouched buffer can be told apart from one
        // holding an empty value. Its size is exactly the len passed in, so a value of 3
        // characters fits in 4 but not in 3.
        std::string buf(static_cast<size_t>(c.len), '#');
        // Clearing the recorded error first lets rows that expect code 0 prove that nothing was
        // recorded during this call.
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, buf.data(), c.len, c.flags), c.result);
        if (c.value != nullptr) {
            // The comparison reads only up to the first NUL, because the bytes after the
            // terminator keep their '#' fill.
            EXPECT_EQ(std::string(buf.c_str()), c.value);
        } else {
            // The whole buffer must still be '#'. This shows that a not-found or too-long result
            // writes no partial value. The last-match row with "1" then "123456" is the exception:
            // it keeps the earlier "1" while still returning -1.
            EXPECT_EQ(buf, std::string(static_cast<size_t>(c.len), '#'));
        }
        EXPECT_EQ(VLIBCErrorGet(), c.code);
        if (c.code != 0) {
            // Every recorded failure names its source as "file_get_key_value", and the fault tests
            // rely on this exact text.
            EXPECT_STREQ(VLIBCErrorFileGet(), "file_get_key_value");
        }
    }
}

// A null buffer with length 0 acts as a size query. For "xyz" it returns 4, the room the value
// needs. A null buffer with any other length is a bad parameter.
TEST(FileGetKeyValue, NullBufferMeasuresOnlyWithLengthZero) {
    TempDir dir;
    const std::string path = dir.file("conf");
    WriteFile(path, "a=xyz\n");
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "a", nullptr, 0, 0), 4);
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "a", nullptr, 5, 0), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
}

TEST(FileGetKeyValue, RefusesBadArgumentsAndMissingFile) {
    TempDir dir;
    const std::string path = dir.file("conf");
    WriteFile(path, "a=1\n");
    char buf[8];
    struct Call {
        const char *path;
        const char *key;
        int flags;
        uint32_t code;
    };
    const std::string missing = dir.file("missing");
    const Call calls[] = {
        {nullptr, "a", 0, VLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), nullptr, 0, VLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), "a", -1, VLIBC_ERR_BAD_PARAMETER},
        {missing.c_str(), "a", 0, VLIBC_ERR_OPEN_FAILED},
    };
    for (const auto &call : calls) {
        VLIBCErrorSet(0, nullptr, 0);
        // Every refused call returns -1, whether the cause is a null path, a null key, a negative
        // flag word or an open failure.
        EXPECT_EQ(VLIBCFileGetKeyValue(call.path, call.key, buf, sizeof(buf), call.flags), -1);
        EXPECT_EQ(VLIBCErrorGet(), call.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_get_key_value");
    }
}

// fmt holds the line format. A null fmt produces "key=value" and a newline, as the expected texts
// show.
struct SetCase {
    const char *before;  // null: no file
    const char *key;
    const char *value;
    const char *fmt;
    const char *after;
};

TEST(FileSetKeyValue, RewritesTheKeyAndKeepsEverythingElse) {
    const std::string longLine = "x=" + std::string(9000, 'l') + "\n";
    const std::string longBefore = longLine + "a=1\n";
    const std::string longAfter = longLine + "a=v\n";
    // Each row expects the following. The first line naming the key is rewritten and later
    // duplicates are dropped. Lines starting with '#' or ';' never match, so the key is appended
    // after them. A last line with no newline gets one before the appended key. The rewritten line
    // keeps its own text up to '=' and loses any "\r". Other lines, blank lines and long lines
    // stay byte for byte.
    const SetCase cases[] = {
        {nullptr, "a", "v", nullptr, "a=v\n"},
        {nullptr, "a", "v", "%s=\"%s\"\n", "a=\"v\"\n"},
        {"x=1\n#a=0\na=old\na=older\n", "a", "new", nullptr, "x=1\n#a=0\na=new\n"},
        {"b=1\na=2\nc=3\na=4\nd=5\n", "a", "v", nullptr, "b=1\na=v\nc=3\nd=5\n"},
        {"x=1", "a", "v", nullptr, "x=1\na=v\n"},
        {"x=1\n\n", "a", "v", nullptr, "x=1\n\na=v\n"},
        {"", "a", "v", nullptr, "a=v\n"},
        {"  a = 1\n", "a", "new", "%s=\"%s\"\n", "  a =\"new\"\n"},
        {"  Key = old\n", "Key", "new", nullptr, "  Key =new\n"},
        {"\"a\" = 1\n", "a", "v", nullptr, "\"a\" =v\n"},
        {"a=1\r\nb=2\r\n", "a", "v", nullptr, "a=v\nb=2\r\n"},
        {";a=1\n#a=2\n", "a", "v", nullptr, ";a=1\n#a=2\na=v\n"},
        {"a=1", "a", "v", nullptr, "a=v\n"},
        {"a=1\n", "a", "", nullptr, "a=\n"},
        // Lines of the key whose own text before '=' would not name it.
        {"x=1\na\ny=2\n", "a", "v", nullptr, "x=1\na=v\ny=2\n"},
        {"==a=1\n", "a", "v", nullptr, "a=v\n"},
        {longBefore.c_str(), "a", "v", nullptr, longAfter.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("before '") + (c.before ? c.before : "(none)") + "'");
        // A fresh directory per row lets rows with a null "before" really start with no file.
        TempDir dir;
        const std::string path = dir.file("conf");
        if (c.before != nullptr) {
            WriteFile(path, c.before);
        }
        // Success is 1, whether the key was replaced, appended or written into a new file.
        EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), c.key, c.value, c.fmt), 1);
        EXPECT_EQ(ReadFile(path), c.after);
        // "conf" being the only entry shows that any temporary file used for the rewrite was
        // renamed or removed.
        EXPECT_EQ(DirNames(dir.path()), std::vector<std::string>{"conf"});
        // Read back; "a=" written for an empty value reads as a key without a value.
        char buf[16] = {};
        // Writing an empty value leaves "a=", which reads back as not found (0). Other values read
        // back as their length plus one, for example "new" gives 4.
        const int expected = c.value[0] == '\0' ? 0 : static_cast<int>(strlen(c.value)) + 1;
        EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, buf, sizeof(buf), 0), expected);
        // buf starts zeroed, so the empty-value row still compares equal to "".
        EXPECT_STREQ(buf, c.value);
    }
}

// Root is needed to chown to arbitrary ids. The modes include set-id and sticky bits (07751,
// 01604), and all twelve low mode bits plus owner and group must survive each rewrite.
TEST(FileSetKeyValue, KeepsOwnerGroupAndAllModeBits) {
    REQUIRE_ROOT();
    TempDir dir;
    const std::string path = dir.file("conf");
    WriteFile(path, "a=1\n");
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    for (const mode_t mode : {07751, 0600, 01604}) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "a", "2", nullptr), 1);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask 07777 drops the file-type bits so only permission and special bits are
        // compared.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(ReadFile(path), "a=2\n");
}

// A null path, key or value is a bad parameter. A path that is a directory, or whose parent is
// missing, fails at open.
TEST(FileSetKeyValue, RefusesBadArgumentsAndDirectories) {
    TempDir dir;
    const std::string path = dir.file("conf");
    struct Call {
        const char *path;
        const char *key;
        const char *value;
        uint32_t code;
    };
    const std::string missingDir = dir.file("missing/conf");
    const Call calls[] = {
        {nullptr, "a", "v", VLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), nullptr, "v", VLIBC_ERR_BAD_PARAMETER},
        {path.c_str(), "a", nullptr, VLIBC_ERR_BAD_PARAMETER},
        {dir.path().c_str(), "a", "v", VLIBC_ERR_OPEN_FAILED},
        {missingDir.c_str(), "a", "v", VLIBC_ERR_OPEN_FAILED},
    };
    for (const auto &call : calls) {
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileSetKeyValue(call.path, call.key, call.value, nullptr), -1);
        EXPECT_EQ(VLIBCErrorGet(), call.code);
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_set_key_value");
    }
    // After all five failures the directory must still be empty: no "conf" was created and no
    // temporary file was left.
    EXPECT_EQ(DirNames(dir.path()), std::vector<std::string>{});
}

struct CheckCase {
    const char *content;
    const char *expected;
    int dflt;
    int result;
};

// A missing key gives the default unchanged, including an arbitrary value such as 7. A differing
// value gives 0 rather than the default. The first line of the key decides, so an empty first "k="
// falls back to the default even though a later line says yes.
TEST(FileCheckKeyValue, ComparesIgnoringAsciiCaseOrGivesTheDefault) {
    // A value of 511 characters still compares. The row with 512 characters expects 0 even with
    // default 1, so an over-long value counts as a mismatch.
    const std::string longValue(511, 'y');
    const std::string tooLong(512, 'y');
    const std::string fits = "k=" + longValue + "\n";
    const std::string doesNotFit = "k=" + tooLong + "\n";
    const CheckCase cases[] = {
        {"k=yes\n", "YES", 0, 1},
        {"k=\"Yes\"\n", "yes", 0, 1},
        {"k=no\n", "yes", 1, 0},
        {"x=1\n", "yes", 1, 1},
        {"x=1\n", "yes", 0, 0},
        {"x=1\n", "yes", 7, 7},
        {"k=\nk=yes\n", "yes", 5, 5},  // the first line of the key decides
        {"k= \n", "yes", 5, 0},        // an empty value is a value
        {"k= \n", "", 5, 1},
        {"k=\u00e9\n", "\u00c9", 0, 0},  // only ASCII letters ignore case
        {fits.c_str(), longValue.c_str(), 0, 1},
        {doesNotFit.c_str(), tooLong.c_str(), 1, 0},
    };
    TempDir dir;
    const std::string path = dir.file("conf");
    for (const auto &c : cases) {
        WriteFile(path, c.content);
        EXPECT_EQ(VLIBCFileCheckKeyValue(path.c_str(), "k", c.expected, c.dflt), c.result)
            << c.content;
    }
}

TEST(FileCheckKeyValue, RefusesNullArguments) {
    TempDir dir;
    const std::string path = dir.file("conf");
    WriteFile(path, "k=yes\n");
    const struct {
        const char *path;
        const char *key;
        const char *expected;
    } calls[] = {
        {nullptr, "k", "yes"}, {path.c_str(), nullptr, "yes"}, {path.c_str(), "k", nullptr}};
    for (const auto &call : calls) {
        VLIBCErrorSet(0, nullptr, 0);
        // A null argument yields 0, not the default of 1, and records a bad parameter under
        // "file_check_key_value".
        EXPECT_EQ(VLIBCFileCheckKeyValue(call.path, call.key, call.expected, 1), 0);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(VLIBCErrorFileGet(), "file_check_key_value");
    }
}

// Root and a child process are used so that syslog output can be captured. The missing file must
// yield 0 instead of the default 1 and leave exactly one debug-level entry.
TEST(FileCheckKeyValue, MissingFileGivesZeroNotTheDefaultAndLogsAtDebug) {
    REQUIRE_ROOT();
    TempDir dir;
    const std::string missing = dir.file("missing");
    testsupport::ChildOptions options;
    options.syslog = true;
    const auto result = testsupport::RunInChild(
        [&] { return VLIBCFileCheckKeyValue(missing.c_str(), "k", "yes", 1) == 0 ? 0 : 1; },
        options);
    EXPECT_EQ(result.status, 0) << "the result must be 0, not the default";
    ASSERT_EQ(result.syslog.size(), 1u);
    EXPECT_EQ(result.syslog[0].priority, LOG_USER | LOG_DEBUG);
    // LineNumbersAsN replaces source line numbers with N, so the expected text does not depend on
    // where the logging call sits.
    EXPECT_EQ(testsupport::LineNumbersAsN(result.syslog[0].message),
              "file_check_key_value:N VLIBCFileGetKeyValue(k) failed [0x0900 "
              "file_get_key_value:N]");
}

// What a failed rewrite left behind, as text the parent can compare.
std::string Outcome(int result, const std::string &path, const std::string &dir) {
    // The result, error code, error source, file content and sorted directory entries are packed
    // into one string. This is the only thing the private-mount child hands back, so the parent
    // can compare a whole outcome at once.
    std::string text = "result " + std::to_string(result);
    char code[16];
    // " 0x%04X " pads to at least four hex digits. Even a full 32-bit code, " 0xFFFFFFFF " (12
    // characters), fits in 16 bytes with its NUL.
    snprintf(code, sizeof(code), " 0x%04X ", VLIBCErrorGet());
    text += code;
    text += VLIBCErrorFileGet() != nullptr ? VLIBCErrorFileGet() : "(none)";
    // For the row where "conf" never existed, the matching Expected text carries empty content.
    text += "\ncontent: " + ReadFile(path) + "\nentries:";
    for (const auto &name : DirNames(dir)) {
        text += " " + name;
    }
    return text;
}

// Builds the same shape of text as Outcome for a failed set: result -1, the given code, source
// "file_set_key_value", the content and the names in the given order.
std::string Expected(uint32_t code, const std::string &content,
                     const std::vector<std::string> &names) {
    char codeText[16];
    snprintf(codeText, sizeof(codeText), " 0x%04X ", code);
    std::string text = std::string("result -1") + codeText +
                       "file_set_key_value\ncontent: " + content + "\nentries:";
    for (const auto &name : names) {
        text += " " + name;
    }
    return text;
}

// Fills the file system that holds dir until writing fails.
void FillFileSystem(const std::string &dir) {
    // Writes 4096-byte blocks until write returns 0 or -1. The "filler" file stays behind, which
    // is why the full-disk rows list it among the entries.
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

struct RewriteFailure {
    const char *name;
    // When existing is false the set has to create "conf", so the row tests that a half-written
    // new file is removed.
    bool existing;  // whether "conf" is there before the set
    // Prepares the directory so that the set fails.
    std::function<void(const std::string &dir)> setUp;
    uint32_t code;
    // entries must be sorted, because Outcome lists the directory through DirNames.
    std::vector<std::string> entries;  // what the directory holds afterwards
};

// Each row forces a failure at a different stage of the rewrite: open, write, or the final rename.
// Every row expects the old content and no extra directory entry afterwards.
TEST(FileSetKeyValue, FailedRewriteLeavesOldFileAndNoTemporaryFile) {
    REQUIRE_ROOT();
    const std::string content = "# settings\na=1\nb=2\n";
    const RewriteFailure failures[] = {
        {"read-only directory",
         true,
         [](const std::string &dir) {
             // Binding the directory onto itself creates a mount of its own. The next call can
             // then remount just that mount read-only, so creating any file inside it fails.
             mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr);
             mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
         },
         VLIBC_ERR_OPEN_FAILED,
         {"conf"}},
        {"file system full",
         true,
         [](const std::string &dir) { FillFileSystem(dir); },
         VLIBC_ERR_WRITE_FAILED,
         {"conf", "filler"}},
        // A new file that cannot be written whole is not left behind half written.
        {"file system full, file missing",
         false,
         [](const std::string &dir) { FillFileSystem(dir); },
         VLIBC_ERR_WRITE_FAILED,
         {"filler"}},
        {"target busy as a mount point",
         true,
         [](const std::string &dir) {
             const std::string conf = dir + "/conf";
             // Binding "conf" onto itself makes it a mount point, and renaming another file over a
             // mount point fails. Only the last step of the rewrite is refused this way.
             mount(conf.c_str(), conf.c_str(), nullptr, MS_BIND, nullptr);
         },
         VLIBC_ERR_RENAME_FAILED,
         {"conf"}},
    };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.name);
        // Each row gets a new base and mount point, so the tmpfs, bind mounts and filler of one
        // row cannot reach the next.
        TempDir base;
        const std::string dir = base.file("mnt");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        // The lambda runs with its own private mounts, and its return value arrives as
        // outcome.report. The mounts made inside it are gone when it ends.
        const auto outcome = testsupport::RunInPrivateMounts([&]() -> std::string {
            // A small file system of its own, so that filling it harms nothing else.
            if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
                return "cannot mount tmpfs";
            }
            if (failure.existing) {
                // The old file is written before setUp runs, so it exists even on the read-only or
                // full file system.
                WriteFile(dir + "/conf", content, 0640);
            }
            failure.setUp(dir);
            VLIBCErrorSet(0, nullptr, 0);
            const int result = VLIBCFileSetKeyValue((dir + "/conf").c_str(), "a",
                                                    std::string(100, 'v').c_str(), nullptr);
            return Outcome(result, dir + "/conf", dir);
        });
        // A child that crashed or did not exit leaves no report to compare, so the row stops here.
        ASSERT_TRUE(outcome.exited) << outcome.report;
        EXPECT_EQ(outcome.report,
                  Expected(failure.code, failure.existing ? content : "", failure.entries));
    }
}

TEST(FileSetKeyValue, UnreadableExistingFileIsLeftAlone) {
    REQUIRE_ROOT();
    TempDir dir;
    const std::string path = dir.file("conf");
    // The file belongs to root with mode 0600, so the unprivileged ids used below cannot open it
    // for reading.
    WriteFile(path, "a=1\n", 0600);
    // Everyone may create files beside it, so only the unreadable old file can stop the set.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const auto outcome = testsupport::RunInPrivateMounts([&]() -> std::string {
        // The group is dropped before the user, because after giving up root uid the process could
        // no longer change its gids.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            return "cannot drop root";
        }
        VLIBCErrorSet(0, nullptr, 0);
        const int result = VLIBCFileSetKeyValue(path.c_str(), "a", "2", nullptr);
        // Only the result and code are reported. The file itself is checked by the parent, which
        // is still root, after the child ends.
        return std::to_string(result) + " " + std::to_string(VLIBCErrorGet());
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    EXPECT_EQ(outcome.report, "-1 " + std::to_string(VLIBC_ERR_OPEN_FAILED));
    // Both the old content and a directory holding only "conf" must remain, which shows no
    // replacement file was created beside it.
    EXPECT_EQ(ReadFile(path), "a=1\n");
    EXPECT_EQ(DirNames(dir.path()), std::vector<std::string>{"conf"});
}

}  // namespace
