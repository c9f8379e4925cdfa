// String toolbox: argument splitting, keyword tests, comparisons, scanners
// and number formatting.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "library/text/strings.h"

namespace {

// Feeds literal text to the string library and checks the strings, counts and signs that come
// back. split serves the parse_args tests: it copies the line into a writable buffer, lets the
// parser fill the argument array, and turns the first count pointers into owning strings before
// that buffer dies. The scanner tests hand over the address of a cursor and call repeatedly, so
// the order of their calls matters. Functions that take a mutable pointer get storage local to the
// test, because they may rewrite it.
std::vector<std::string> split(std::string line, char **slots = nullptr) {
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    char *arguments[HT_PARSE_ARGS_MAX];
    const int count = parse_args(buffer.data(), arguments);
    std::vector<std::string> result(arguments, arguments + count);
    // The array starts uninitialised, so this loop also proves that parse_args fills the slots
    // past the count with empty strings instead of leaving them unset.
    for (int i = count; i < HT_PARSE_ARGS_MAX; ++i) {
        EXPECT_NE(arguments[i], nullptr) << "slot " << i;
        if (arguments[i] != nullptr) {
            EXPECT_STREQ(arguments[i], "") << "slot " << i;
        }
    }
    if (slots != nullptr) *slots = arguments[count];
    return result;
}

// A backslash keeps the next character, while a bare # cuts the line even inside a word or quotes:
// a\#b c#d e gives a#b and c. Blanks after an opening quote are dropped. An unclosed quote at the
// start of a word is ignored, but one inside a word becomes a blank and joins the rest, so ab"cd
// ef is the single argument ab cd ef.
TEST(ParseArgs, SplitsQuotesEscapesAndComments) {
    const struct {
        const char *line;
        std::vector<std::string> want;
    } cases[] = {
        {"alpha beta gamma delta # a comment", {"alpha", "beta", "gamma", "delta"}},
        {"x\\ y \"a b\" z", {"x y", "a b", "z"}},
        {"  \t leading and trailing \t ", {"leading", "and", "trailing"}},
        {"a\\#b c#d e", {"a#b", "c"}},
        {"\"  spaced quote\" next", {"spaced quote", "next"}},
        {"\"quoted # cut\" after", {"quoted "}},
        {"\"unclosed quote here", {"unclosed", "quote", "here"}},
        {"ab\"cd ef", {"ab cd ef"}},
        {"", {}},
        {"# only a comment", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split(c.line), c.want);
    }
}

// Of the sixty words w0 to w59 the last one kept is w49: the surplus is dropped, neither reported
// as a failure nor folded into the last argument.
TEST(ParseArgs, StopsAtFiftyArguments) {
    std::string line;
    for (int i = 0; i < 60; ++i) line += "w" + std::to_string(i) + " ";
    const auto arguments = split(line);
    ASSERT_EQ(arguments.size(), 50u);
    EXPECT_EQ(arguments.back(), "w49");
}

// Letter case, hyphens and underscores do not count. Longer words are not matched by their start
// in general: yesterday and online are not positive, although Never-Mind is negative.
TEST(Keywords, StandardizeBeforeTesting) {
    const struct {
        const char *text;
        int positive, negative, unlimited, is_use;
    } cases[] = {
        {"ENABLED", 1, 0, 0, 0},   {"yes", 1, 0, 0, 0},       {"yesterday", 0, 0, 0, 0},
        {"En-able", 1, 0, 0, 0},   {"Never-Mind", 0, 1, 0, 0}, {"OFF", 0, 1, 0, 0},
        {"no_limit", 0, 0, 1, 0},  {"Unlimited", 0, 0, 1, 0},  {"use-proxy", 0, 0, 0, 1},
        {"on", 1, 0, 0, 0},        {"online", 0, 0, 0, 0},     {"none", 0, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Each predicate takes a mutable pointer, so it gets its own copy and cannot see text that
        // an earlier one rewrote.
        std::string a = c.text, b = c.text, d = c.text, e = c.text;
        EXPECT_EQ(positive(a.data()), c.positive);
        EXPECT_EQ(negative(b.data()), c.negative);
        EXPECT_EQ(unlimited(d.data()), c.unlimited);
        EXPECT_EQ(is_use(e.data()), c.is_use);
    }
    EXPECT_EQ(positive(nullptr), 0);
    std::string text = "Max_Conn-Count";
    EXPECT_STREQ(standardize(text.data()), "maxconncount");
}

TEST(Comparisons, CaseInsensitiveOrderAndPrefixes) {
    EXPECT_EQ(strcasecomp("ab", "AB"), 0);
    EXPECT_LT(strcasecomp("a", "ab"), 0);
    EXPECT_GT(strcasecomp("ab", "a"), 0);
    EXPECT_LT(strcasecomp("abc", "ABD"), 0);
    EXPECT_EQ(strncasecomp("ABC", "abd", 2), 0);
    // A nonzero result here means different, not greater: ab is the shorter text, yet the answer
    // is 1, where strcasecomp returns a negative value for a prefix.
    EXPECT_EQ(strncasecomp("ab", "abc", 3), 1);
    EXPECT_EQ(strncasecomp("ab", "AB", 5), 0);
    EXPECT_EQ(strUcasecomp("Content-Type", "CONTENT-TYPE"), 0);
    // Just the first argument is folded to upper case, so the second must already be upper case; a
    // lower-case second text fails to match even its own spelling.
    EXPECT_EQ(strUcasecomp("Content-Type", "content-type"), 1);
    EXPECT_EQ(strnUcasecomp("Cont", "CONTENT", 7), 1);
    EXPECT_EQ(strnUcasecomp("Content-Length", "CONTENT", 7), 0);

    // Names longer than 64 characters count as different even from themselves: 65 gives 1 and 64
    // gives 0.
    const std::string name65(65, 'h');
    EXPECT_EQ(compare_host_names(name65.c_str(), name65.c_str()), 1);
    const std::string name64(64, 'h');
    EXPECT_EQ(compare_host_names(name64.c_str(), name64.c_str()), 0);
    EXPECT_EQ(compare_host_names("Host.Example", "host.example"), 0);
    EXPECT_EQ(compare_host_names("a.example", "b.example"), 1);
}

TEST(Comparisons, TablesFollowTheLocaleWhenRebuilt) {
    EXPECT_EQ(useToUpperTable('q'), 'Q');
    EXPECT_EQ(useIsDigitTable('7'), 1);
    // The two lookups above run before this test rebuilds the tables, so the same answers are
    // expected on both sides of the call.
    initializeCaseTables();
    EXPECT_EQ(useToUpperTable('q'), 'Q');
    EXPECT_EQ(useToLowerTable('Q'), 'q');
    EXPECT_EQ(useIsSpaceTable('\t'), 1);
    EXPECT_EQ(useIsAlphaTable('1'), 0);
    EXPECT_EQ(useToUpperTable(0xE9), 0xE9);  // the C locale has no upper case for it
}

TEST(HeapStrings, CopyAndConcatenateOwnText) {
    char *text = nullptr;
    EXPECT_STREQ(HTSACopy(&text, "abc"), "abc");
    EXPECT_STREQ(HTSACat(&text, "def"), "abcdef");
    EXPECT_STREQ(HTSACat(&text, text + 3), "abcdefdef");  // its own tail, which realloc may move
    EXPECT_STREQ(HTSACopy(&text, text), "abcdefdef");
    // The source lies inside the string being replaced, so the old text must stay readable until
    // the copy is made. Offset 6 of abcdefdef is def.
    EXPECT_STREQ(HTSACopy(&text, text + 6), "def");
    EXPECT_EQ(HTSACopy(&text, nullptr), nullptr);
    // Appending an empty string to a null pointer leaves it null, while the next line shows that
    // appending x creates a string.
    EXPECT_STREQ(HTSACat(&text, ""), nullptr);
    EXPECT_STREQ(HTSACat(&text, "x"), "x");
    HTSACopy(&text, nullptr);
}

TEST(Scanners, FieldsWordsAndCacheControl) {
    std::string line = "  first \"quoted \\\" field\" last";
    char *cursor = line.data();
    EXPECT_STREQ(HTNextField(&cursor), "first");
    // An escaped quote does not end the field, and its backslash stays in the result; the outer
    // quotes are removed.
    EXPECT_STREQ(HTNextField(&cursor), "quoted \\\" field");
    EXPECT_STREQ(HTNextField(&cursor), "last");
    EXPECT_EQ(HTNextField(&cursor), nullptr);

    std::string words = "one \t two  ";
    cursor = words.data();
    EXPECT_STREQ(get_word(&cursor), "one");
    EXPECT_STREQ(get_word(&cursor), "two");
    // An exhausted get_word returns an empty string, unlike HTNextField, which returns null.
    EXPECT_STREQ(get_word(&cursor), "");
    EXPECT_EQ(get_word(nullptr), nullptr);

    // The comma inside the quotes does not end the directive, and the empty element between the
    // two adjacent commas is skipped.
    std::string cache_control = "no-cache=\"Set-Cookie, X\", max-age=60,,private";
    cursor = cache_control.data();
    EXPECT_STREQ(get_cc_directive(&cursor), "no-cache=\"Set-Cookie, X\"");
    EXPECT_STREQ(get_cc_directive(&cursor), "max-age=60");
    EXPECT_STREQ(get_cc_directive(&cursor), "private");
    EXPECT_STREQ(get_cc_directive(&cursor), "");

    std::string values = " \"Set-Cookie, X\"";
    cursor = values.data();
    // Here the quotes are stripped and the comma does separate, the opposite of get_cc_directive.
    EXPECT_STREQ(get_cc_directive_value(&cursor), "Set-Cookie");
    EXPECT_STREQ(get_cc_directive_value(&cursor), "X");
    EXPECT_STREQ(get_cc_directive_value(&cursor), "");
}

TEST(Edits, TranslateCountLowerAndPaths) {
    std::string text = "a,b,c";
    // The replacement comes before the character it replaces.
    EXPECT_STREQ(translate(text.data(), ';', ','), "a;b;c");
    EXPECT_EQ(count("a;b;c", ';'), 2);
    std::string upper = "MiXeD";
    EXPECT_STREQ(strlwr(upper.data()), "mixed");
    char path[64];
    EXPECT_STREQ(AssemblePathAndFile(path, "/var/log", "x.log"), "/var/log/x.log");
    EXPECT_STREQ(AssemblePathAndFile(path, "/var/log/", "x.log"), "/var/log/x.log");
}

TEST(ElfHash, SignedBytesAndReduction) {
    // The classic ELF hash of "abc", computed by hand: ((97<<4)+98 <<4)+99.
    EXPECT_EQ(ElfHash(0, "abc"), ((97 << 4) + 98) * 16 + 99);
    // The first argument is the modulus, and 0 means no reduction. The full hash is 1650 * 16 + 99
    // = 26499, which leaves 279 modulo 437.
    EXPECT_EQ(ElfHash(437, "abc"), (((97 << 4) + 98) * 16 + 99) % 437);
    // A byte above 0x7F counts as a negative value.
    EXPECT_EQ(ElfHash(0, "\xFF"), 0x0FFFFF0F);
    // The letter a shifts to 1552 and the byte 0xFF adds -1, giving 1551. Alone, that byte gives
    // 0xFFFFFFFF; folding the top four bits down by 24 and clearing them leaves 0x0FFFFF0F.
    EXPECT_EQ(ElfHash(0, "a\xFF"), static_cast<int>((97u * 16u - 1u)));
    EXPECT_EQ(ElfHash(7, ""), 0);
}

TEST(Numbers, FormattingIntoBuffers) {
    char buffer[32];
    int length = 0;
    EXPECT_STREQ(HTitoa(-123, buffer, &length), "-123");
    EXPECT_EQ(length, 4);
    // INT_MIN has no positive counterpart in int, so plain negation would overflow.
    EXPECT_STREQ(HTitoa(INT_MIN, buffer, nullptr), "-2147483648");
    // HTltoa drops the sign, unlike HTitoa, and the length of 2 agrees.
    EXPECT_STREQ(HTltoa(-42, buffer, &length), "42");
    EXPECT_EQ(length, 2);
    EXPECT_STREQ(HTlutoa(4000000000UL, buffer, nullptr), "4000000000");
    EXPECT_STREQ(HTitox(0xBEEF, buffer, nullptr), "BEEF");
    EXPECT_STREQ(HTi0toa(7, 3, buffer, &length), "007");
    EXPECT_EQ(length, 3);
    // The width is a minimum: 7 is padded to 007, but five digits are not cut to three.
    EXPECT_STREQ(HTi0toa(12345, 3, buffer, nullptr), "12345");
    EXPECT_STREQ(HTi0toa(0, 2, buffer, nullptr), "00");
}

// Rows sit on group boundaries: 999 has no comma and 1000 has one. Inner groups keep their zeros,
// so 2000000005 must not shrink to 2,0,5.
TEST(Numbers, PrettyPrintWithoutCatalogues) {
    const struct {
        int value;
        const char *want;
    } cases[] = {
        {1234567, "1,234,567"}, {1000, "1,000"}, {0, "0"},        {999, "999"},
        {-1000001, "-1,000,001"}, {2000000005, "2,000,000,005"}, {INT_MIN, "-2,147,483,648"},
    };
    char buffer[32];
    for (const auto &c : cases) EXPECT_STREQ(PrettyPrintInt(c.value, buffer), c.want) << c.value;
}

}  // namespace
