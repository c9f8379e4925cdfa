/*
 * Checks Expr at two levels: the exact units a pattern compiles to, and the subjects the compiled
 * pattern then selects. Text supplies patterns and subjects as zero-terminated units, and a
 * pattern is compiled by the constructor, by setExpr or by assigning a text. Comparing with ==
 * then looks for the pattern anywhere in the subject unless it is anchored. A pattern that fails
 * to compile keeps its text but has an empty program, is not valid and equals no subject, not even
 * its own text.
 */
#include "runtime/regex/expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// UTF-16 text from ASCII, through the units so no code page is involved.
sstring Text(const std::string& ascii) {
    std::vector<unsigned short> units(ascii.begin(), ascii.end());
    units.push_back(0);
    return sstring(units.data());
}

std::vector<unsigned short> Program(std::initializer_list<unsigned short> units) { return units; }

TEST(Expr, CompilesDocumentedPrograms) {
    // Read beside the patterns, 2 precedes a single unit, 3 a starred one, and 0xFFFF with a zero
    // ends each program. A class lists its members after a count that includes itself: [^a-c]
    // gives 8, 4 and three members. A range that runs backwards, [c-a], keeps only its first unit.
    const struct { const char* pattern; bool anchored; std::vector<unsigned short> program; } cases[] = {
        {"ab*", false, Program({2, 'a', 3, 'b', 0xFFFF, 0})},
        {"^x$", true, Program({2, 'x', 0xFFFE, 0xFFFF, 0})},
        {"[^a-c]", false, Program({8, 4, 'a', 'b', 'c', 0xFFFF, 0})},
        {"\\(ab\\)\\1", false, Program({0xFFFC, 0, 2, 'a', 2, 'b', 0xFFFD, 0, 10, 0, 0xFFFF, 0})},
        {"*", false, Program({5, 0xFFFF, 0})},
        {"**a", false, Program({3, '*', 2, 'a', 0xFFFF, 0})},
        {"a**", false, Program({3, 'a', 0xFFFF, 0})},
        {"\\(*\\)", false, Program({0xFFFC, 0, 2, '*', 0xFFFD, 0, 0xFFFF, 0})},
        {"^*", true, Program({2, '*', 0xFFFF, 0})},
        {".\\.\\\\", false, Program({4, 2, '.', 2, '\\', 0xFFFF, 0})},
        {"[]a]*", false, Program({7, 3, ']', 'a', 0xFFFF, 0})},
        {"[-a][a-]", false, Program({6, 3, '-', 'a', 6, 3, 'a', '-', 0xFFFF, 0})},
        {"[c-a]", false, Program({6, 2, 'c', 0xFFFF, 0})},
        {"[\\]", false, Program({6, 2, '\\', 0xFFFF, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Expr expression;
        EXPECT_TRUE(expression.setExpr(Text(c.pattern)));
        EXPECT_TRUE(expression.isValid());
        // A leading '^' adds no unit to the program and shows only in this flag.
        EXPECT_EQ(expression.anchored(), c.anchored);
        EXPECT_EQ(expression.program(), c.program);
    }
}

TEST(Expr, StarAloneMatchesEverythingAndKeepsItsText) {
    // Only a pattern that is nothing but "*" matches everything. After '^' or at the start of a
    // group the star is an ordinary character.
    const Expr everything(Text("*"));
    EXPECT_TRUE(everything == Text(""));
    EXPECT_TRUE(everything == Text("anything at all"));
    EXPECT_EQ(everything.getExpr(), Text("*"));
}

TEST(Expr, MatchesTable) {
    // '^' and '$' are anchors only at the ends of a pattern, so "a$b" finds a real dollar sign. A
    // group may capture nothing: "\\(a*\\)b\\1" matches "b" with an empty group. "\\1" without a
    // group compiles but matches nothing.
    const struct { const char* pattern; const char* subject; bool matches; } cases[] = {
        {"^ab", "abc", true},      {"^ab", "cab", false},     {"ab$", "cab", true},
        {"ab$", "abc", false},     {"a$b", "xa$by", true},    {"a^b", "xa^by", true},
        {"a*", "", true},          {"a*", "zzz", true},       {"x*y", "xxxy", true},
        {"x*y", "y", true},        {"x*y", "xxx", false},     {"[a-c]x", "bx", true},
        {"[^a-c]x", "dx", true},   {"[^a-c]x", "bx", false},  {"[^a-c]", "", false},
        {"[-a]", "-", true},       {"[a-]", "-", true},       {"[]a]", "]", true},
        {"\\(ab\\)\\1", "abab", true}, {"\\(ab\\)\\1", "abac", false},
        {"\\(a*\\)b\\1", "b", true},   {"\\(a\\)\\1*b", "aaab", true},
        {"\\(a\\)\\1*b", "ab", true},  {"\\(a\\)\\1*c", "aab", false},
        {"\\(a\\(b\\)\\)\\2\\1", "abbab", true}, {"\\(a\\(b\\)\\)\\2\\1", "abab", false},
        {"$", "", true},           {"$", "abc", true},        {"^$", "", true},
        {"^$", "a", false},        {".", "", false},          {"a.c", "abc", true},
        {"a.c", "ac", false},      {"\\.html$", "/index.html", true},
        {"\\.html$", "/indexhtml", false}, {"^/cgi-bin/.*\\.pl$", "/cgi-bin/x/y.pl", true},
        {"a\\*b", "a*b", true},    {"a\\*b", "aab", false},   {"\\[x]", "[x]", true},
        {"\\1", "anything", false}, {"ab", "AB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " against " + c.subject);
        const Expr expression(Text(c.pattern));
        ASSERT_TRUE(expression.isValid());
        EXPECT_EQ(expression == Text(c.subject), c.matches);
        EXPECT_EQ(expression != Text(c.subject), !c.matches);
        // The static form takes the pattern as text and must agree with the compiled expression.
        EXPECT_EQ(Expr::Matches(Text(c.pattern), Text(c.subject)), c.matches);
    }
}

TEST(Expr, FailedCompilationMatchesNothing) {
    // By the programs above a plain character costs two units, and the end two more. 255
    // characters thus need 512 units and compile, while 300 would need 602 and are refused.
    const std::string too_long(300, 'a');
    std::string ten_groups;
    // Ten groups are one more than the digits 1 to 9 can name in a back-reference.
    for (int i = 0; i < 10; ++i) ten_groups += "\\(x\\)";
    const std::string longest_fitting(255, 'a');
    const struct { std::string pattern; bool compiles; } cases[] = {
        {"[abc", false},
        {"a\\)", false},
        {"\\(a", false},
        {too_long, false},
        {ten_groups, false},
        {"ab\\", false},
        {"", false},
        {"[\\x01-\\uffff]", true},  // no escapes in a class: the range is 1 to the backslash
        {longest_fitting, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        Expr expression;
        EXPECT_EQ(expression.setExpr(Text(c.pattern)), c.compiles);
        EXPECT_EQ(expression.isValid(), c.compiles);
        // The checks below hold only for patterns that were refused.
        if (c.compiles) continue;
        EXPECT_TRUE(expression.program().empty());
        // "[abc" and "ab\\" are refused patterns themselves, so a fallback to comparing plain text
        // would show up here.
        for (const char* subject : {"", "a", "abc", "[abc", "xxxxxxxxxx", "ab\\"}) {
            EXPECT_FALSE(expression == Text(subject)) << subject;
        }
        EXPECT_EQ(expression.getExpr(), Text(c.pattern)) << "the text is kept even when it failed";
    }
}

TEST(Expr, ClassTooLargeForProgramFails) {
    // Built from units because 0xFFFF is outside what Text can widen. Members of a class are
    // stored one by one, so this range would need 65535 of them.
    std::vector<unsigned short> pattern = {'[', 0x0001, '-', 0xFFFF, ']', 0};
    Expr expression;
    EXPECT_FALSE(expression.setExpr(sstring(pattern.data())));
    EXPECT_FALSE(expression == Text("a"));
}

TEST(Expr, RecompilingReplacesThePreviousPattern) {
    Expr expression(Text("abc"));
    ASSERT_TRUE(expression == Text("xabcx"));
    // Assigning a text compiles it anew, and a failure must not leave the old program in use.
    expression = Text("");
    EXPECT_FALSE(expression == Text("xabcx")) << "an empty pattern matches nothing";
    expression = Text("[unclosed");
    EXPECT_FALSE(expression == Text("[unclosed"));
    expression = Text("^x");
    EXPECT_TRUE(expression == Text("xy"));
    EXPECT_FALSE(expression == Text("yx"));
    EXPECT_EQ(expression.getExpr(), Text("^x"));
}

TEST(Expr, CopiesKeepTheProgram) {
    const Expr original(Text("\\(ab\\)\\1"));
    const Expr copy = original;
    // Matching "abab" but not "abac" needs the group and its back-reference, so both must have
    // survived the copy.
    EXPECT_TRUE(copy == Text("xxabab"));
    EXPECT_FALSE(copy == Text("xxabac"));
}

TEST(Expr, UnitsBeyondAsciiCompareExactly) {
    const std::vector<unsigned short> pattern = {'^', 0x00E9, '[', 0x4E00, '-', 0x4E02, ']', '*', '$', 0};
    const Expr expression{sstring(pattern.data())};
    const std::vector<unsigned short> good = {0x00E9, 0x4E01, 0x4E00, 0};
    // 0x00C9 is the capital form of 0x00E9, so this subject fails only if case is not folded.
    const std::vector<unsigned short> bad = {0x00C9, 0x4E01, 0};
    EXPECT_TRUE(expression == sstring(good.data()));
    EXPECT_FALSE(expression == sstring(bad.data()));
}

TEST(Expr, ManyStarsOnLongSubjectStillAnswer) {
    // From the first position alone, four stars can share out 30 letters in 46376 ways, and
    // without a 'b' each of them fails. The subject is long enough to make a matcher backtrack
    // heavily, yet short enough to finish.
    const Expr expression(Text("a*a*a*a*b"));
    EXPECT_FALSE(expression == Text(std::string(30, 'a')));
    EXPECT_TRUE(expression == Text(std::string(30, 'a') + "b"));
}

}  // namespace
