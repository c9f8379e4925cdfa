/*
 * Pins down the edge behaviour of the 16-bit and 8-bit string functions, from null arguments and
 * searches to tokenising, number parsing and heap copies. Two small helpers turn literals into the
 * unsigned types that these functions take. Where a returned pointer is compared with a position,
 * the searched text sits in a named variable, so both point into the same buffer. Calls that yield
 * a number or null can use temporaries, which live until the end of the full expression.
 */
#include "runtime/text/char_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using U16 = std::basic_string<unsigned short>;

U16 W(const char16_t* text) {
    U16 out;
    for (; *text != 0; ++text) out.push_back(static_cast<unsigned short>(*text));
    return out;
}

const unsigned char* B(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

TEST(CharStrings, NullTextsAreHandledWhereAllowed) {
    EXPECT_EQ(strlen16(nullptr), 0u);
    EXPECT_EQ(strlen8(nullptr), 0u);
    const U16 abc = W(u"abc");
    // A null on either side gives -1, so the result does not flip when the arguments are swapped.
    // Code that sorts has to deal with nulls before it calls these functions.
    EXPECT_EQ(strcmp16(nullptr, abc.c_str()), -1);
    EXPECT_EQ(strcmp16(abc.c_str(), nullptr), -1);
    EXPECT_EQ(strcmp8(nullptr, B("a")), -1);
    unsigned short target[4] = {'x', 0};
    // A null source leaves the target as it was; it does not empty it.
    EXPECT_EQ(strcpy16(target, nullptr), target);
    EXPECT_EQ(target[0], 'x');
    EXPECT_EQ(atol16(nullptr), 0);
    EXPECT_EQ(atof16(nullptr), 0.0);
    free16(nullptr);
    free8(nullptr);
}

TEST(CharStrings, ComparesByUnsignedDifference) {
    // As a signed 16-bit value 0xFFFF would be -1 and sort before 'a'; the last case expects it
    // after.
    const struct { const char16_t* left; const char16_t* right; int sign; } cases[] = {
        {u"abc", u"abc", 0}, {u"abc", u"abd", -1}, {u"b", u"a", 1},
        {u"ab", u"abc", -1}, {u"\u00e9", u"e", 1}, {u"\uffff", u"a", 1},
    };
    for (const auto& c : cases) {
        // The trace gives the index in the table, worked out from the element's address, in place
        // of the 16-bit text.
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        const int result = strcmp16(W(c.left).c_str(), W(c.right).c_str());
        // Reduces the result to -1, 0 or 1, because callers may rely on its sign but not on its
        // size.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    // Bytes compare as unsigned: 0xE9 sorts after 'e'.
    EXPECT_GT(strcmp8(B("\xE9"), B("e")), 0);
    // The limit of 2 stops before the units that differ, and a limit of 0 makes any two texts
    // equal.
    EXPECT_EQ(strncmp16(W(u"abX").c_str(), W(u"abY").c_str(), 2), 0);
    EXPECT_EQ(strncmp16(W(u"a").c_str(), W(u"b").c_str(), 0), 0);
    EXPECT_LT(stricmp16(W(u"ABC").c_str(), W(u"abd").c_str()), 0);
    EXPECT_EQ(stricmp16(W(u"HeLLo").c_str(), W(u"hello").c_str()), 0);
    EXPECT_EQ(strnicmp8(B("ABCx"), B("abcy"), 3), 0);
}

TEST(CharStrings, FindsUnitsAndTexts) {
    const U16 hello = W(u"hello");
    EXPECT_EQ(strchr16(hello.c_str(), 'l'), hello.c_str() + 2);
    EXPECT_EQ(strchr16(hello.c_str(), 0), hello.c_str() + 5);  // the terminator
    EXPECT_EQ(strchr16(hello.c_str(), 'z'), nullptr);
    EXPECT_EQ(strrchr16(hello.c_str(), 'l'), hello.c_str() + 3);
    // Unlike strchr16, the backward search does not find the terminator.
    EXPECT_EQ(strrchr16(hello.c_str(), 0), nullptr);

    const U16 empty;
    const U16 ll = W(u"ll");
    EXPECT_EQ(strstr16(hello.c_str(), ll.c_str()), hello.c_str() + 2);
    EXPECT_EQ(strstr16(hello.c_str(), empty.c_str()), hello.c_str());
    // An empty search text matches at the start of "hello", but within an empty text it gives
    // null.
    EXPECT_EQ(strstr16(empty.c_str(), empty.c_str()), nullptr);
    EXPECT_EQ(strstr16(W(u"he").c_str(), hello.c_str()), nullptr);
    // Searching backwards, an empty search text matches at the terminator.
    EXPECT_EQ(strrstr16(hello.c_str(), empty.c_str()), hello.c_str() + 5);
    EXPECT_EQ(strrstr16(hello.c_str(), W(u"l").c_str()), hello.c_str() + 3);
    const U16 aaaa = W(u"aaaa");
    // Matches may overlap: "aa" starts at 0, 1 and 2 in "aaaa", and the last start is wanted.
    EXPECT_EQ(strrstr16(aaaa.c_str(), W(u"aa").c_str()), aaaa.c_str() + 2);
    EXPECT_EQ(strrstr16(W(u"ab").c_str(), W(u"abc").c_str()), nullptr);

    const unsigned char* text = B("path/to/file");
    EXPECT_EQ(strstr8(text, B("to")), text + 5);
    EXPECT_EQ(strrstr8(text, B("/")), text + 7);
    EXPECT_EQ(strrchr8(text, '/'), text + 7);
}

TEST(CharStrings, SpansAndSets) {
    const U16 text = W(u"  \tword rest");
    const U16 blanks = W(u" \t");
    EXPECT_EQ(strspn16(text.c_str(), blanks.c_str()), 3u);
    // The first unit from the set is the 'r' of "word", at index 5, after three blanks, 'w' and
    // 'o'.
    EXPECT_EQ(strcspn16(text.c_str(), W(u"dr").c_str()), 5u);
    EXPECT_EQ(strpbrk16(text.c_str(), W(u"xo").c_str()), text.c_str() + 4);
    EXPECT_EQ(strpbrk16(text.c_str(), W(u"XYZ").c_str()), nullptr);
    EXPECT_EQ(strspn8(B("abcabcX"), B("abc")), 6u);
    EXPECT_EQ(strcspn8(B("abc"), B("xyz")), 3u);
}

TEST(CharStrings, BoundedCopyLeavesNoPaddingAndMayLeaveNoTerminator) {
    const U16 abc = W(u"abc");
    unsigned short target[8];
    // The filler makes units that were not written recognisable, which a zeroed buffer would not.
    std::fill(std::begin(target), std::end(target), 0xAAAA);
    strncpy16(target, abc.c_str(), 2);
    EXPECT_EQ(target[0], 'a');
    EXPECT_EQ(target[1], 'b');
    EXPECT_EQ(target[2], 0xAAAA);  // no terminator written

    std::fill(std::begin(target), std::end(target), 0xAAAA);
    strncpy16(target, abc.c_str(), 5);
    EXPECT_EQ(U16(target), abc);
    EXPECT_EQ(target[4], 0xAAAA);  // one terminator, no padding

    unsigned short joined[8] = {'x', 0, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    // The copy starts on the old terminator at index 1 and writes just two units. The result has
    // no terminator, unlike that of the standard strncat, so it cannot be passed on as a string.
    strncat16(joined, abc.c_str(), 2);
    EXPECT_EQ(joined[1], 'a');
    EXPECT_EQ(joined[2], 'b');
    EXPECT_EQ(joined[3], 0xAAAA);

    unsigned char bytes[8] = "ab";
    strcat8(bytes, B("cd"));
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "abcd");
}

TEST(CharStrings, TokensFollowTheContinuationRules) {
    // By this table, empty text between two delimiters is a token, but an empty rest at the end is
    // not: "a,," gives "a" and "", while "a," gives only "a". One delimiter at the very start
    // yields nothing, so ",," gives a single empty token.
    const struct { const char* text; std::vector<std::string> tokens; } cases[] = {
        {"a,b", {"a", "b"}},
        {"a,,", {"a", ""}},
        {"a,", {"a"}},
        {",a", {"a"}},
        {",,", {""}},
        {"", {}},
        {"one, two;three", {"one", " two", "three"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Tokenising needs a writable buffer, so every case builds its own copy, and the 8-bit run
        // below gets another.
        U16 text;
        for (const char* p = c.text; *p != 0; ++p) text.push_back(static_cast<unsigned char>(*p));
        const U16 delimiters = W(u",;");
        std::vector<std::string> seen;
        for (unsigned short* token = strtok16(text.data(), delimiters.c_str()); token != nullptr;
             token = strtok16(nullptr, delimiters.c_str())) {
            std::string narrow;
            for (unsigned short* p = token; *p != 0; ++p) narrow.push_back(static_cast<char>(*p));
            seen.push_back(narrow);
            // Stops the test if the tokeniser keeps returning tokens without end.
            ASSERT_LE(seen.size(), 8u);
        }
        EXPECT_EQ(seen, c.tokens);

        std::string bytes = c.text;
        seen.clear();
        for (unsigned char* token = strtok8(reinterpret_cast<unsigned char*>(bytes.data()), B(",;"));
             token != nullptr; token = strtok8(nullptr, B(",;"))) {
            seen.emplace_back(reinterpret_cast<char*>(token));
            ASSERT_LE(seen.size(), 8u);
        }
        EXPECT_EQ(seen, c.tokens);
    }
}

TEST(CharStrings, TokenisingOnOneThreadDoesNotDisturbAnother) {
    U16 mine = W(u"a b c");
    const U16 blank = W(u" ");
    // Leaves this thread's tokenising unfinished, with "b c" still to come.
    ASSERT_NE(strtok16(mine.data(), blank.c_str()), nullptr);  // "a"

    std::thread other([] {
        U16 theirs = W(u"x y");
        const U16 space = W(u" ");
        int count = 0;
        for (unsigned short* token = strtok16(theirs.data(), space.c_str()); token != nullptr;
             token = strtok16(nullptr, space.c_str()))
            ++count;
        EXPECT_EQ(count, 2);
    });
    // Joining here puts the other thread's whole run between two calls of this one, so shared
    // state would show up on every run.
    other.join();

    unsigned short* next = strtok16(nullptr, blank.c_str());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(*next, 'b');
}

TEST(CharStrings, CaseMappingStopsAboveLatin1) {
    EXPECT_EQ(tolower16(0x41), 0x61);
    EXPECT_EQ(toupper16(0x61), 0x41);
    // U+0141 does have a lower-case form in Unicode, U+0142, but these functions leave units above
    // 0xFF alone.
    EXPECT_EQ(tolower16(0x141), 0x141);
    EXPECT_EQ(toupper16(0x3B1), 0x3B1);
    U16 text = W(u"MiXeD\u0141");
    strlwr16(text.data());
    EXPECT_EQ(text, W(u"mixed\u0141"));
    strupr16(text.data());
    EXPECT_EQ(text, W(u"MIXED\u0141"));
}

TEST(CharStrings, DecimalConversions) {
    // Leading blanks and one sign are accepted, and parsing stops at the first unit that is not a
    // digit. The largest value fits in 32 bits, so the cast to int below loses nothing.
    const struct { const char16_t* text; long value; } cases[] = {
        {u" -42x", -42}, {u"+17", 17}, {u"abc", 0}, {u"", 0}, {u"2147483647", 2147483647L},
        {u"12\u4e00", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(atol16(W(c.text).c_str()), c.value);
        EXPECT_EQ(atoi16(W(c.text).c_str()), static_cast<int>(c.value));
    }
    EXPECT_DOUBLE_EQ(atof16(W(u" 2.5e3").c_str()), 2500.0);
    EXPECT_EQ(atol8(B("  99 bottles")), 99);
    EXPECT_DOUBLE_EQ(atof8(B("-0.25")), -0.25);
}

TEST(CharStrings, DuplicatesAndAllocatesOnTheHeap) {
    const U16 text = W(u"copy me");
    unsigned short* copy = strdup16(text.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(U16(copy), text);
    EXPECT_NE(copy, text.c_str());
    free16(copy);

    // A null source gives an empty string on the heap, not null, and the caller has to free it
    // too.
    unsigned short* empty = strdup16(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    free16(empty);

    unsigned short* block = malloc16(3);
    ASSERT_NE(block, nullptr);
    block[3] = 0;  // n units plus one
    free16(block);
    // A size of 0 still gives one writable byte, for the terminator.
    unsigned char* bytes = malloc8(0);
    ASSERT_NE(bytes, nullptr);
    bytes[0] = 0;
    free8(bytes);
}

}  // namespace
