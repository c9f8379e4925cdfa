// Expr against GNU grep's basic expressions (grep -G, C locale) on patterns
// that lie within the common language: anchors, '.', classes, '*', groups and
// back-references, escapes of special units.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "process/child_run.h"
#include "process/temp_dir.h"
#include "runtime/regex/expr.h"

namespace {

// Widens each char to one unit, which is right for ASCII only. The closing zero is needed because
// sstring gets a bare pointer without a length.
sstring Text(const std::string& ascii) {
    std::vector<unsigned short> units(ascii.begin(), ascii.end());
    units.push_back(0);
    return sstring(units.data());
}

// A pattern added here must mean the same to grep -G and to Expr, and grep must accept it, or the
// test stops at that pattern.
const char* const kPatterns[] = {
    "abc", "^abc", "abc$", "^abc$", "a.c", "a*", "^a*$", "x*y", "a.*b", "^.*$", "[abc]", "[^abc]",
    "^[a-z]*$", "[0-9][0-9]*", "[]x]", "[^]x]", "[-a]", "[a-]", "a^b", "a$b", "\\.", "\\*", "\\[",
    "^/cgi-bin/", "\\.html$", "^http://[^/]*/", "\\(ab\\)\\1", "\\(a*\\)b\\1", "\\(a\\)\\1*b",
    "\\([a-c]\\)x\\1", "^\\(.*\\)=\\1$", "**", "^*x", "\\(*a\\)", "[.]", "a\\$", "[\\]",
    "$", "^", "..*", "q[^u]",
};

// The order matters: a subject's place in this table is its line number in grep's output. No
// subject may contain a newline, as that would shift every later number.
const char* const kSubjects[] = {
    "",          "abc",         "xabcx",         "ab",       "aXc",        "aaa",
    "xxy",       "y",           "a--b",          "]",        "x",          "-",
    "a^b",       "a$b",         "file.html",     "filehtml", "a*b",        "[x]",
    "/cgi-bin/run",             "http://host/path?q=1",     "abab",       "abac",
    "b",         "aabaa",       "aaab",          "bxb",      "cxa",        "k=k",
    "k=j",       "*x",          "*a",            "d",        "12345",      "a\\b",
    "Iraq",      "quit",        "ABC",           "e",
};

std::string WriteSubjects(const std::string& dir) {
    const std::string path = dir + "/subjects";
    std::ofstream out(path);
    // The stream is closed when the function returns, so the file is complete before grep opens
    // it.
    for (const char* subject : kSubjects) out << subject << '\n';
    return path;
}

// Line numbers (from 1) of the subjects that grep -G selects.
std::set<int> GrepMatches(const std::string& pattern, const std::string& file, int& exit_status) {
    rez_test::ChildOptions options;
    // In the C locale a range such as [a-z] goes by byte value and not by a language's sorting
    // order.
    options.extra_environment = {"LC_ALL=C"};
    options.timeout_ms = 10000;
    // With -n each selected line starts with its number, and -e marks the next argument as the
    // pattern whatever it begins with.
    const rez_test::ChildResult grep = rez_test::RunChild({"grep", "-G", "-n", "-e", pattern, file}, options);
    exit_status = grep.exit_status;
    const std::string& text = grep.out;
    std::set<int> lines;
    for (std::size_t at = 0; at < text.size();) {
        // atoi stops at the colon, so "3:xabcx" gives 3.
        lines.insert(std::atoi(text.c_str() + at));
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST(ExprAgainstGrep, SelectsTheSameSubjects) {
    const rez_test::TempDir dir;
    const std::string file = WriteSubjects(dir.path());
    for (const char* pattern : kPatterns) {
        SCOPED_TRACE(pattern);
        int status = -1;
        const std::set<int> want = GrepMatches(pattern, file, status);
        // grep exits with 0 when it selected lines, 1 when it selected none and 2 on an error.
        ASSERT_TRUE(status == 0 || status == 1) << "grep refused the pattern";
        const Expr expression(Text(pattern));
        ASSERT_TRUE(expression.isValid());
        std::set<int> got;
        int line = 1;
        for (const char* subject : kSubjects) {
            if (expression == Text(subject)) got.insert(line);
            ++line;
        }
        EXPECT_EQ(got, want);
    }
}

TEST(ExprAgainstGrep, BothRefuseBrokenPatterns) {
    const rez_test::TempDir dir;
    const std::string file = WriteSubjects(dir.path());
    for (const char* pattern : {"[abc", "a\\)", "\\(a", "ab\\"}) {
        SCOPED_TRACE(pattern);
        int status = -1;
        // Only the exit status counts here, so the set of lines is dropped.
        GrepMatches(pattern, file, status);
        EXPECT_EQ(status, 2) << "grep reports an error";
        Expr expression;
        EXPECT_FALSE(expression.setExpr(Text(pattern)));
    }
}

}  // namespace
