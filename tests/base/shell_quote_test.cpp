// Shell quoting: the shell must read back exactly the quoted value.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "vlibc.h"

namespace {

// printf '%s' prints its one argument unchanged with no newline, so the output equals the value
// only when the shell took the quoted text as a single literal word.
std::string EchoThroughShell(const std::string &value) {
    const std::string command = "printf '%s' " + vlibc::ShellQuote(value);
    FILE *fp = popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
        out.append(buf, n);
    }
    pclose(fp);
    return out;
}

TEST(ShellQuote, ShellReadsBackTheExactValue) {
    const std::string cases[] = {
        "plain",
        "",
        "two words",
        "it's",
        "'",
        "a;rm -rf /tmp/x",
        "$(id) `id` $HOME",
        "back\\slash",
        "new\nline",
        "*?[glob]",
        "-n",
        "\"double\"",
    };
    // Cases include empty text, quotes, substitutions, a newline, glob characters and a leading
    // dash.
    for (const auto &value : cases) {
        EXPECT_EQ(EchoThroughShell(value), value) << value;
    }
}

}  // namespace
