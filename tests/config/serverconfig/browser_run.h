#pragma once
// The outside clients the configuration programs' tests and benchmarks run:
// headless Chromium (a private profile in the given folder) and wrk.

#include <string>
#include <vector>

#include "process/child_run.h"

namespace serverconfig_test {

// chromium --headless with the arguments, then the URL (120 s at most).
rez_test::ChildResult RunChromium(const std::vector<std::string> &arguments, const std::string &url,
                                  const std::string &profile_folder);

// wrk -t2 -c4 -d10s against the URL; its requests per second, 0 when it failed.
double WrkRequestsPerSecond(const std::string &url);

}  // namespace serverconfig_test
