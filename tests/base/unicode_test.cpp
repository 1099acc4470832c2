// Upper-casing and case-insensitive comparison of any script.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vlibc.h"

namespace {

// One upper-casing case: the UTF-8 input and the UTF-8 text expected back, both NUL-terminated.
struct UpperCase {
    const char *input;
    const char *expected;
};

// Each case is checked three ways: into a roomy 64-byte buffer, with a null destination and size 0
// to get the length alone, and into a buffer of exactly length plus one bytes. All three must
// return the result's byte length without its terminator.
TEST(UnicodeUtf8strUpper, UsesFullRootCaseMapping) {
    const UpperCase cases[] = {
        {"abc xyz 09", "ABC XYZ 09"},
        {"stra\u00dfe", "STRASSE"},        // one letter becomes two
        {"\u0250", "\u2c6f"},              // two bytes become three
        {"\u0390", "\u0399\u0308\u0301"},  // one letter becomes three
        {"\ufb03x", "FFIX"},               // ligature
        {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0420\u0418\u0412\u0415\u0422"},
        {"i\u0131", "II"},  // root locale, not Turkish
        {"ALREADY UPPER", "ALREADY UPPER"},
    };
    for (const auto &c : cases) {
        const int expectedLength = static_cast<int>(strlen(c.expected));
        char dst[64];
        // Filling with 'X' first means a missing terminator makes the string comparison fail
        // instead of passing on leftover zero bytes.
        memset(dst, 'X', sizeof(dst));
        EXPECT_EQ(VLIBCUnicodeUtf8strUpper(c.input, dst, sizeof(dst)), expectedLength) << c.input;
        EXPECT_STREQ(dst, c.expected);
        // A null destination is accepted together with size 0; the bad-arguments test below shows
        // a null destination with size 4 is refused.
        EXPECT_EQ(VLIBCUnicodeUtf8strUpper(c.input, nullptr, 0), expectedLength) << c.input;
        // Exactly enough room for the text and its terminator.
        std::string exact(static_cast<size_t>(expectedLength) + 1, 'X');
        EXPECT_EQ(VLIBCUnicodeUtf8strUpper(c.input, exact.data(), expectedLength + 1),
                  expectedLength);
        EXPECT_STREQ(exact.c_str(), c.expected);
    }
}

// The result needs 3 bytes plus the terminator, so 4 bytes, one more than dst holds. The call
// still reports 3, and it leaves an empty string rather than a cut-off prefix.
TEST(UnicodeUtf8strUpper, TooSmallDestinationBecomesEmptyAndLengthIsStillReturned) {
    // U+0250 takes two bytes; its capital U+2C6F takes three.
    char dst[3] = {'X', 'X', 'X'};
    EXPECT_EQ(VLIBCUnicodeUtf8strUpper("\u0250", dst, sizeof(dst)), 3);
    EXPECT_STREQ(dst, "");
}

TEST(UnicodeUtf8strUpper, EmptyInputGivesEmptyText) {
    char dst[4] = {'X', 'X', 'X', 'X'};
    EXPECT_EQ(VLIBCUnicodeUtf8strUpper("", dst, sizeof(dst)), 0);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(VLIBCUnicodeUtf8strUpper("", nullptr, 0), 0);
}

// Each call clears the error state first, so the checked code and name come from that call alone.
// The three calls pass a null source, a negative size, and a null destination with a nonzero size.
TEST(UnicodeUtf8strUpper, RefusesBadArguments) {
    char dst[4];
    struct Call {
        const char *src;
        char *dst;
        int size;
    };
    const Call calls[] = {{nullptr, dst, 4}, {"a", dst, -1}, {"a", nullptr, 4}};
    for (const auto &call : calls) {
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeUtf8strUpper(call.src, call.dst, call.size), -1);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(VLIBCErrorFileGet(), "unicode_utf8str_upper");
    }
}

// Every text is refused by both functions with VLIBC_ERR_UNICODE. The comparison returns -2
// whichever side holds the bad text, and dst is a roomy buffer, so the refusal cannot come from
// lack of space.
TEST(Unicode, IllFormedUtf8IsRefusedNotRepaired) {
    const char *illFormed[] = {"\xc3\x28", "ab\xff", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80"};
    for (const char *text : illFormed) {
        char dst[16] = "untouched";
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeUtf8strUpper(text, dst, sizeof(dst)), -1);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_UNICODE);
        EXPECT_STREQ(VLIBCErrorFileGet(), "unicode_utf8str_upper");
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeUtf8strCaseCmp("a", text), -2);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_UNICODE);
        EXPECT_STREQ(VLIBCErrorFileGet(), "unicode_utf8str_case_cmp");
        EXPECT_EQ(VLIBCUnicodeUtf8strCaseCmp(text, "a"), -2);
    }
}

// Capacity counts UChar units. The result needs 3 units plus a terminator, so capacities 1 to 3
// force the function to replace the buffer through &buf, while 4 and 8 already fit. The test frees
// whatever buf points at afterwards, so the buffer comes from malloc.
TEST(UnicodeUtf16strUpper, GrowsTheBufferWhenTheResultDoesNotFitWithItsTerminator) {
    const UChar src[] = {0x0390, 0};  // upper-cases to three units
    for (const int capacity : {1, 2, 3, 4, 8}) {
        auto *buf = static_cast<UChar *>(malloc(sizeof(UChar) * capacity));
        EXPECT_EQ(VLIBCUnicodeUtf16strUpper(src, &buf, capacity), 3) << capacity;
        EXPECT_EQ(buf[0], 0x0399);
        EXPECT_EQ(buf[1], 0x0308);
        EXPECT_EQ(buf[2], 0x0301);
        EXPECT_EQ(buf[3], 0) << "capacity " << capacity;
        free(buf);
    }
}

// The three calls pass a null source, a null buffer pointer and a zero capacity; each must fail
// alone with its error state cleared beforehand.
TEST(UnicodeUtf16strUpper, RefusesBadArguments) {
    const UChar src[] = {'a', 0};
    auto *buf = static_cast<UChar *>(malloc(sizeof(UChar) * 4));
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCUnicodeUtf16strUpper(nullptr, &buf, 4), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCUnicodeUtf16strUpper(src, nullptr, 4), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCUnicodeUtf16strUpper(src, &buf, 0), -1);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrorFileGet(), "unicode_utf16str_upper");
    free(buf);
}

// expected is -1, 0 or 1, since -2 is the error result.
struct CompareCase {
    const char *s1;
    const char *s2;
    int expected;
};

TEST(UnicodeUtf8strCaseCmp, OrdersUpperCaseFormsByRootCollation) {
    const CompareCase cases[] = {
        {"hello", "HELLO", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"stra\u00dfe", "STRASSE", 0},
        {"\u00e9", "f", -1},  // collation order, not byte order
        {"\u00e9", "E", 1},
        {"", "", 0},
        {"", "a", -1},
        {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0420\u0418\u0412\u0415\u0422", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCUnicodeUtf8strCaseCmp(c.s1, c.s2), c.expected) << c.s1 << " " << c.s2;
    }
}

TEST(UnicodeUtf8strCaseCmp, RefusesNullTexts) {
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCUnicodeUtf8strCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    VLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCUnicodeUtf8strCaseCmp("a", nullptr), -2);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrorFileGet(), "unicode_utf8str_case_cmp");
}

// The second call must return the very same pointer, so the collator is opened once and then kept;
// the test never closes it.
TEST(UnicodeOpenCollator, OpensOnceAndKeepsTheHandle) {
    UCollator *first = VLIBCUnicodeOpenCollator();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VLIBCUnicodeOpenCollator(), first);
}

}  // namespace
