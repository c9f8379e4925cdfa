// HTParse against Python's urljoin over generated (base, reference) pairs;
// url_oracle.py explains every divergence by a named rule of the library.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "library/url/url.h"
#include "library_support.h"
#include "process/child_run.h"
#include "process/temp_dir.h"

#ifndef WEBLIB_URL_ORACLE
#error "WEBLIB_URL_ORACLE names url_oracle.py"
#endif

namespace {

// Resolves each combination of a base and a reference with HTParse and writes base, reference and
// result as one tab-separated line to a temporary file. A Python child process then judges the
// file, and its exit status and printed pair count decide the test. The bases cross schemes, hosts
// and paths, plus a few irregular ones that do not fit the pattern.
std::vector<std::string> bases() {
    std::vector<std::string> result = {"http://a/b/c/d;p?q"};
    const char *schemes[] = {"http", "https", "ftp", "gopher", "file"};
    const char *hosts[] = {"h", "h:80", "h:8080", "h:443", "h:70", "H"};
    const char *paths[] = {"", "/", "/a", "/a/b/", "/a/b/c;p?q", "/a/./b/../c", "/a\\b/c", "/a//b/c?x/y#f"};
    for (const char *scheme : schemes)
        for (const char *host : hosts)
            for (const char *path : paths) result.push_back(std::string(scheme) + "://" + host + path);
    result.push_back("mailto:");
    result.push_back("relative/base");
    return result;
}

// Mixes relative paths, queries, fragments, backslashes and full URLs with and without ports, so
// that merging and plain parsing are both exercised.
const std::vector<std::string> kReferences = {
    "g", "./g", "../g", "../../g", "../../../g", ".", "..", "./", "../", "g/", "/g", "/./g", "/../g", "//g",
    "//g/x", "//h/x", "?y", "g?y", "g?y/./x", "g?y/../x", "#s", "g#s", "g#s#t", "", ";x", "g;x?y#s", "g\\h",
    "..\\g", "g//h", "http://x/y", "https://h/x", "ftp://h:21/x", "gopher://h:70/1", "file://h:5/p", "http:g",
    "URL:http://q/r", "c:/dir", "HTTP://h/p", "//H/p", "x/./y/../z", "http://h:80", "https://h:443/a/../b",
};

TEST(UrlDifferential, EveryDivergenceFromUrljoinIsANamedRule) {
    weblib_test::ThreadRecord thread;
    rez_test::TempDir dir;
    const std::string pairs_path = dir.File("pairs.tsv");
    std::ofstream pairs(pairs_path, std::ios::binary);
    int count = 0;
    for (const std::string &base : bases())
        for (const std::string &reference : kReferences) {
            const char *ours = HTParse(reference.c_str(), base.c_str(), PARSE_ALL, thread.get());
            pairs << base << '\t' << reference << '\t' << ours << '\n';
            // The result is already written out, so nothing still uses it when the record moves on
            // to its next request.
            if (++count % 200 == 0) thread.NextRequest();
        }
    // Closing flushes the stream; the child could otherwise read a truncated file.
    pairs.close();
    // The lists give 243 bases times 42 references, 10206 pairs; the floor catches a list that has
    // shrunk badly.
    ASSERT_GE(count, 2000);
    const rez_test::ChildResult oracle = rez_test::RunChild({PYTHON3_BINARY, WEBLIB_URL_ORACLE, pairs_path});
    ASSERT_TRUE(oracle.started);
    EXPECT_EQ(oracle.exit_status, 0) << oracle.out << oracle.err;
    // The count in the output shows that the oracle read the whole file.
    EXPECT_NE(oracle.out.find(std::to_string(count) + " pairs"), std::string::npos) << oracle.out;
    std::cout << oracle.out;
}

}  // namespace
