/*
 * Builds the command lines for Chromium and wrk and runs each as a child process with a time
 * limit.
 */
#include "browser_run.h"

#include <cstdlib>

namespace serverconfig_test {

rez_test::ChildResult RunChromium(const std::vector<std::string> &arguments, const std::string &url,
                                  const std::string &profile_folder) {
    std::vector<std::string> argv = {"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                     "--virtual-time-budget=5000", "--hide-scrollbars",
                                     "--user-data-dir=" + profile_folder};
    // The caller's arguments follow the fixed switches, and the URL goes last.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(url);
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    return rez_test::RunChild(argv, options);
}

double WrkRequestsPerSecond(const std::string &url) {
    rez_test::ChildOptions options;
    options.timeout_ms = 60000;
    const rez_test::ChildResult result = rez_test::RunChild({"wrk", "-t2", "-c4", "-d10s", url}, options);
    const size_t at = result.out.find("Requests/sec:");
    // Skips the 13 characters of "Requests/sec:"; strtod then passes over the blanks, so
    // "Requests/sec:  812.50" gives 812.5.
    return at == std::string::npos ? 0 : std::strtod(result.out.c_str() + at + 13, nullptr);
}

}  // namespace serverconfig_test
