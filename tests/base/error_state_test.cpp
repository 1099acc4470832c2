// Error state and error-log append.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "vlibc.h"

namespace {

TEST(ErrorState, KeepsLastFailureUntilTheNextOne) {
    // The state is process-wide, so this test checks the start values only when it runs first.
    if (VLIBCErrorGet() == 0) {
        EXPECT_EQ(VLIBCErrorFileGet(), nullptr);
        EXPECT_EQ(VLIBCErrorLineGet(), 0);
    }
    // Static arrays keep their addresses for the whole run; the checks after the second
    // VLIBCErrorSet compare addresses, so the state must hold the caller's pointer itself.
    static const char kFirst[] = "first_source";
    static const char kSecond[] = "second_source";
    VLIBCErrorSet(VLIBC_ERR_OPEN_FAILED, kFirst, 10);
    // A successful call records nothing.
    testsupport::TempDir dir;
    // A call that succeeds leaves the recorded code, file and line as they were.
    ASSERT_EQ(VLIBCErrorLogSet(dir.file("log").c_str(), "x"), 0);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_OPEN_FAILED);
    EXPECT_STREQ(VLIBCErrorFileGet(), kFirst);
    EXPECT_EQ(VLIBCErrorLineGet(), 10);
    VLIBCErrorSet(VLIBC_ERR_SYSTEM, kSecond, 20);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_SYSTEM);
    EXPECT_EQ(VLIBCErrorFileGet(), kSecond);
    EXPECT_EQ(VLIBCErrorLineGet(), 20);
}

TEST(ErrorLogSet, CreatesThenAppendsLinesVerbatim) {
    testsupport::TempDir dir;
    const std::string path = dir.file("sub.log");
    // The text is written as given, with no format expansion; an empty text adds an empty line,
    // and every call appends one line feed.
    ASSERT_EQ(VLIBCErrorLogSet(path.c_str(), "100% done %s"), 0);
    ASSERT_EQ(VLIBCErrorLogSet(path.c_str(), ""), 0);
    ASSERT_EQ(VLIBCErrorLogSet(path.c_str(), "last"), 0);
    EXPECT_EQ(testsupport::ReadFile(path), "100% done %s\n\nlast\n");
}

TEST(ErrorLogSet, RefusesNullArgumentsWithoutWriting) {
    testsupport::TempDir dir;
    const std::string path = dir.file("log");
    // The state is cleared before each call so the check sees only that call's code.
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCErrorLogSet(nullptr, "text"), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCErrorLogSet(path.c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    // A refused call does not create the file.
    EXPECT_FALSE(testsupport::Exists(path));
}

TEST(ErrorLogSet, UnopenablePathRecordsOpenFailure) {
    testsupport::TempDir dir;
    // Missing parent directories are not created, and the recorded file name is the function's own
    // tag, not the path.
    EXPECT_EQ(VLIBCErrorLogSet(dir.file("missing/dir/log").c_str(), "x"), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_OPEN_FAILED);
    EXPECT_STREQ(VLIBCErrorFileGet(), "error_log_set");
}

}  // namespace
