// Guard for tests that need root: they skip outside CI and fail in CI (CI=true) without it.
#ifndef REQUIRE_ROOT_H
#define REQUIRE_ROOT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace testsupport {
inline bool InCi() {
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}
}  // namespace testsupport

// Use at the top of a test body.
#define REQUIRE_ROOT()                                                      \
    do {                                                                    \
        if (geteuid() != 0) {                                               \
            if (testsupport::InCi()) {                                      \
                FAIL() << "this test needs root, and CI runs as root";      \
            }                                                               \
            GTEST_SKIP() << "this test needs root; run it as root to check"; \
        }                                                                   \
    } while (0)

#endif  // REQUIRE_ROOT_H
