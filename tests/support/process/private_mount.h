#pragma once
// A fresh tmpfs over a folder of a test's own mount namespace (after
// unshare(CLONE_NEWNS)), without hiding the trees the test runs from: when the
// source or build folder, or the test program, lies under the folder, its top
// entry there is bound back, so the programs and files a test names stay where
// they were (a checkout under /tmp or /opt).
#include <string>

namespace rez_test {

// Empty, or why it failed.
std::string MountTmpfsKeepingTrees(const std::string& folder, const std::string& options);

}  // namespace rez_test
