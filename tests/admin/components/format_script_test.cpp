// Format scripts run by the real rez, checked against the C library's printf with
// the format built the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "package_run.h"

using component_test::ExpectCases;
using component_test::PackageRun;

// Each test turns formatNumber calls into script expressions and has ExpectCases compare the text
// of each result with an expected string, quotes included. The first test uses literal
// expectations for defaults, string input, NaN and the width limit. The second builds 9 values x 4
// widths x 4 precisions x 8 flag sets, 1152 calls in all, and takes its expectations from
// snprintf. Both need BASICS_PLUGIN loaded and the prologue line that includes Format.
TEST(FormatScript, PartCases) {
    PackageRun run{{BASICS_PLUGIN}};
    ExpectCases(run, "var Format = include('Format');\n",
                {
                    {"Format.formatNumber(3.14159, 8, 2)", "\"    3.14\""},
                    {"Format.formatNumber(42, 5, 6, false, false, true)", "\"00042\""},
                    {"Format.formatNumber(-7, 4, 0, false, false, false, true)", "\"-7  \""},
                    {"Format.formatNumber(5, 1, 6, true)", "\"+5\""},
                    {"Format.formatNumber('2.5')", "\"2.500000\""},
                    {"Format.formatNumber('17')", "\"17\""},
                    {"Format.formatNumber(7, 40)", "\"                        7\""},  // 25 wide at most
                    {"Format.formatNumber(1.5, 1, -3)", "\"2\""},
                    {"Format.formatNumber()", "\"0\""},
                    {"new Format().formatNumber(9, 3)", "\"  9\""},
                    {"Format.formatNumber('abc')", "\"0\""},
                    {"Format.formatNumber({}, 'x', null)", "\"0\""},
                    {"Format.formatNumber(NaN, 5, 1)", "\"  nan\""},
                });
}

TEST(FormatScript, AgreesWithPrintfForEveryFlagAndWidth) {
    struct Value {
        const char* script;
        // Selects %f over %d for the expectation. The %d branch passes no precision, so the
        // script's precision argument must have no effect on whole numbers, including the string
        // '-19'.
        bool real;
        double number;
    };
    const Value values[] = {{"0", false, 0},          {"42", false, 42},       {"-7", false, -7},
                            {"3.14159", true, 3.14159}, {"-2.5", true, -2.5},   {"1e10", true, 1e10},
                            {"'0.125'", true, 0.125},   {"'-19'", false, -19}, {"2147483647", false, 2147483647}};
    const int widths[] = {0, 1, 8, 30};
    const int precisions[] = {0, 2, 6, 30};
    const char* const flags[] = {"", "-", "+", "0", " ", "+0", "- ", "-+0 "};
    std::vector<std::string> expressions, expected;
    for (const Value& value : values)
        for (int width : widths)
            for (int precision : precisions)
                for (const char* flag : flags) {
                    const std::string f = flag;
                    auto has = [&](char c) { return f.find(c) != std::string::npos; };
                    std::string format = "%";
                    // Contradictory flags are passed on together, since printf settles them: '-'
                    // overrides '0' and '+' overrides ' '. With "-+0 ", 42 at width 8 becomes
                    // "+42" followed by five blanks.
                    if (has('-')) format += "-";
                    if (has('+')) format += "+";
                    if (has('0')) format += "0";
                    if (has(' ')) format += " ";
                    // A requested 30 is held to 25 here, because formatNumber limits both width
                    // and precision to that.
                    const int w = width > 25 ? 25 : width;
                    const int p = precision > 25 ? 25 : precision;
                    char text[128];
                    if (value.real)
                        std::snprintf(text, sizeof text, (format + "*.*f").c_str(), w, p, value.number);
                    else
                        std::snprintf(text, sizeof text, (format + "*d").c_str(), w, static_cast<int>(value.number));
                    expected.push_back("\"" + std::string(text) + "\"");
                    // The argument order after the precision is plus, blank, zero, minus, which
                    // differs from the order in which the format string above is built.
                    expressions.push_back(std::string("Format.formatNumber(") + value.script + ", " +
                                          std::to_string(width) + ", " + std::to_string(precision) + ", " +
                                          (has('+') ? "true" : "false") + ", " + (has(' ') ? "true" : "false") + ", " +
                                          (has('0') ? "true" : "false") + ", " + (has('-') ? "true" : "false") + ")");
                }
    std::vector<component_test::ScriptCase> cases;
    // Pointers are taken only once both vectors are full, as further growth could move the strings
    // and invalidate earlier c_str() results.
    for (std::size_t index = 0; index < expressions.size(); ++index)
        cases.push_back({expressions[index].c_str(), expected[index].c_str()});
    PackageRun run{{BASICS_PLUGIN}};
    ExpectCases(run, "var Format = include('Format');\n", cases);
}
