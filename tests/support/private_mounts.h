// Running test code as root in a child with a private mount namespace, whose mounts vanish with it.
#ifndef PRIVATE_MOUNTS_H
#define PRIVATE_MOUNTS_H

#include <functional>
#include <string>

namespace testsupport {

struct ChildOutcome {
    bool exited = false;  // the child returned from fn and exited normally
    std::string report;   // what fn returned, or why the child failed
};

// Forks a child that enters a private mount namespace and runs fn; fn's text comes back as the
// report. fn must not use gtest assertions (they would stay in the child): it describes what it
// saw and the caller checks that.
ChildOutcome RunInPrivateMounts(const std::function<std::string()> &fn);

}  // namespace testsupport

#endif  // PRIVATE_MOUNTS_H
