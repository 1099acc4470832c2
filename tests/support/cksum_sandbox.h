// Runs test code where "/usr/bin/cksum" is the checksum tool stand-in and "/tmp" is private.
#ifndef CKSUM_SANDBOX_H
#define CKSUM_SANDBOX_H

#include <functional>
#include <string>

#include "private_mounts.h"

namespace testsupport {

// Forks a child in a private mount namespace (needs root) in which the stand-in from build/bin
// is bind-mounted over "/usr/bin/cksum" and a fresh tmpfs covers "/tmp", so that the fixed
// scratch file "/tmp/cksum.tmp" is the child's own. keepDir, a directory under "/tmp" (such as
// a TempDir), stays reachable at its path. fn runs in the child and reports as text; it must not
// use gtest assertions.
ChildOutcome RunWithChecksumTool(const std::string &keepDir,
                                 const std::function<std::string()> &fn);

}  // namespace testsupport

#endif  // CKSUM_SANDBOX_H
