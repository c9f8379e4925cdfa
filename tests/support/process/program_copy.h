#pragma once
// A program a test runs as another user (nobody) may sit in a checkout that
// user cannot enter (a home folder only its owner opens). The copy lives in a
// folder of the test's choosing, with the build tree's shared objects it loads
// beside it, all readable by everyone.
#include <string>
#include <vector>

namespace rez_test {

struct ProgramCopy {
    std::string program;                   // the copy to run
    std::vector<std::string> environment;  // NAME=value entries that make it load the copied objects
};

// Copies into `folder` (made when missing, mode 0755); throws std::runtime_error
// when the program or its objects cannot be copied.
ProgramCopy CopyForAnyUser(const std::string& program, const std::string& folder);

}  // namespace rez_test
