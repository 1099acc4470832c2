// Token splitting, trimming and the key test of single key=value lines.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "vlibc.h"

namespace {

// Takes text by value because VLIBCStrSep writes NULs into it. It collects tokens until a null
// token comes back, and at that point the cursor must be null too.
std::vector<std::string> SplitAll(std::string text, const char *delim) {
    std::vector<std::string> tokens;
    char *p = text.data();
    while (char *token = VLIBCStrSep(&p, delim)) {
        tokens.emplace_back(token);
    }
    EXPECT_EQ(p, nullptr);
    return tokens;
}

// Unlike the standard strsep, runs of delimiters produce no empty tokens. "==a=b" gives only "a"
// and "b", and "===" gives nothing.
TEST(StrSep, PassesOverEmptyTokens) {
    EXPECT_EQ(SplitAll("==a=b", "="), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitAll(" ,a,, b ,", ", "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitAll("===", "="), std::vector<std::string>{});
    EXPECT_EQ(SplitAll("", "="), std::vector<std::string>{});
}

TEST(StrSep, NullArgumentsGiveNull) {
    char text[] = "a=b";
    char *p = text;
    char *nullText = nullptr;
    EXPECT_EQ(VLIBCStrSep(nullptr, "="), nullptr);
    EXPECT_EQ(VLIBCStrSep(&nullText, "="), nullptr);
    EXPECT_EQ(VLIBCStrSep(&p, nullptr), nullptr);
    // A refused call with a null delimiter leaves the cursor where it was.
    EXPECT_EQ(p, text);
}

struct TrimCase {
    const char *input;
    const char *expected;
};

// Spaces, tabs, CR and LF are trimmed from both ends. Then one pair of double quotes is removed,
// but only when both ends carry one and at least two characters are left. So "\"\"\"" becomes
// "\"", and single quotes stay. The return value is the length of the result.
TEST(StringTrimSpace, TrimsBlanksThenOnePairOfQuotes) {
    const TrimCase cases[] = {
        {"\"\"", ""},
        {"\"", "\""},
        {"  \" a \"  ", " a "},
        {"\t\r\n ", ""},
        {"", ""},
        {"  key  ", "key"},
        {"value\r\n", "value"},
        {"'a'", "'a'"},
        {"\"a", "\"a"},
        {"\"\"\"", "\""},
        {"\"\"a\"\"", "\"a\""},
        {"\" x\"\n", " x"},
        {"a \\\"b\\\"", "a \\\"b\\\""},
        {"\va\f", "\va\f"},  // vertical tab and form feed are not blanks
    };
    for (const auto &c : cases) {
        const std::string expected = c.expected;
        // In place, with dst null and with dst equal to src.
        std::string inPlace = c.input;
        EXPECT_EQ(VLIBCStringTrimSpace(inPlace.data(), nullptr), static_cast<int>(expected.size()))
            << c.input;
        EXPECT_EQ(std::string(inPlace.c_str()), expected) << c.input;
        std::string same = c.input;
        EXPECT_EQ(VLIBCStringTrimSpace(same.data(), same.data()),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(same.c_str()), expected) << c.input;
        // Into a separate buffer, leaving src alone.
        std::string src = c.input;
        // dst is filled with 'X' and has room for the whole input and its NUL. Only the trimmed
        // text and its terminator are checked.
        std::string dst(src.size() + 1, 'X');
        EXPECT_EQ(VLIBCStringTrimSpace(src.data(), dst.data()), static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(dst.c_str()), expected) << c.input;
        EXPECT_EQ(src, c.input);
    }
}

TEST(StringTrimSpace, RefusesNullSourceAndDestinationInsideSource) {
    char text[] = "  ab  ";
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCStringTrimSpace(nullptr, text), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrorFileGet(), "string_trim_space");
    // dst equal to src is allowed, as the test above shows. A dst further inside src, even at its
    // terminator, is refused with -1, and src is left unchanged.
    for (char *dst : {text + 1, text + 3, text + strlen(text)}) {
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCStringTrimSpace(text, dst), -1);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(text, "  ab  ");
    }
}

struct KeyLineCase {
    const char *line;
    const char *key;
    int expected;
    const char *cutLine;  // what the line reads afterwards
};

// The line is cut in place at the first '=' that follows the key text, but the cut text is not
// trimmed. The key is matched after blanks and quotes are trimmed. A line without '=' keeps its
// newline yet still matches. "#" and ";" lines stay whole and never match. For "==a=b" the cut
// lands at the start, so the line reads empty even though "a" matches.
TEST(FileLineKeyMatch, MatchesTrimmedFirstPieceAndCutsTheLine) {
    const KeyLineCase cases[] = {
        {"a=1\n", "a", 1, "a"},
        {"  Key = old\n", "Key", 1, "  Key "},
        {"  Key = old\n", "key", 0, "  Key "},
        {"\"a\"=1\n", "a", 1, "\"a\""},
        {"==a=b\n", "a", 1, ""},
        {"a\n", "a", 1, "a\n"},
        {"ab=1\n", "a", 0, "ab"},
        {"#a=1\n", "a", 0, "#a=1\n"},
        {";a=1\n", "a", 0, ";a=1\n"},
        {" #a=1\n", "#a", 1, " #a"},
        {"a=1\n", " a", 0, "a"},  // the wanted key is not trimmed
        {"===", "a", 0, ""},
    };
    for (const auto &c : cases) {
        std::string line = c.line;
        EXPECT_EQ(VLIBCFileLineKeyMatch(line.data(), c.key), c.expected) << c.line;
        EXPECT_EQ(std::string(line.c_str()), c.cutLine) << c.line;
    }
}

TEST(FileLineKeyMatch, RefusesNullArguments) {
    char line[] = "a=1";
    VLIBCErrorSet(0, nullptr, 0);
    // Null arguments yield 0 (no match) and record a bad parameter.
    EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "a"), 0);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileLineKeyMatch(line, nullptr), 0);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrorFileGet(), "file_line_key_match");
}

}  // namespace
