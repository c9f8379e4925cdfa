/*
 * Exercises the operators and searches of sstring, and of istring, which ignores case, on text
 * built by S from UTF-16 literals. Many cases are tables: a row holds input and expected result,
 * and a trace identifies the row that failed. The fixture sets code page 932 as default, so an
 * 8-bit operand such as "\x93\xfa" counts as one unit, 日, when it is joined, compared or replaced.
 * Some operators write to their left operand, as += and * do, while + leaves it alone.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runtime/text/istring.h"
#include "runtime/text/sstring.h"
#include "string_test_support.h"

namespace {

using namespace text_test;  // the string tests' shared vocabulary

using StringOperations = StringTest;

sstring S(const char16_t* text) { return sstring(W(text).c_str()); }

TEST_F(StringOperations, AppendsEveryKindOfValue) {
    sstring text = S(u"a");
    text += S(u"b");
    text += "c";
    text += reinterpret_cast<const unsigned char*>("d");
    text += W(u"e").c_str();
    text += 'f';
    // The argument's type picks the meaning: an unsigned short is appended as one code unit, here
    // 日, while the int 12 below becomes the digits "12".
    text += static_cast<unsigned short>(0x65E5);
    text += 12;
    text.append(" ").append(-3);
    text += "\x96\x7b";  // 本 in code page 932
    EXPECT_EQ(Text(text), W(u"abcdef日12 -3本"));
    // A pointer is written as 0x and at least eight uppercase hex digits, so 0xFF gives
    // 0x000000FF.
    text.append(reinterpret_cast<const void*>(0xFF));
    EXPECT_EQ(Text(text), W(u"abcdef日12 -3本0x000000FF"));
}

TEST_F(StringOperations, ConcatenationLeavesOperandsAlone) {
    const sstring left = S(u"abc");
    const sstring right = S(u"def");
    EXPECT_EQ(Text(left + right), W(u"abcdef"));
    EXPECT_EQ(Text(left + "x"), W(u"abcx"));
    EXPECT_EQ(Text(left + W(u"y").c_str()), W(u"abcy"));
    EXPECT_EQ(Text(left + 'z'), W(u"abcz"));
    EXPECT_EQ(Text(left + 7), W(u"abc7"));
    EXPECT_EQ(Text("x" + left), W(u"xabc"));
    EXPECT_EQ(Text(W(u"w").c_str() + left), W(u"wabc"));
    EXPECT_EQ(Text(left), W(u"abc"));
    EXPECT_EQ(Text(right), W(u"def"));
}

// The factor counts the copies added, not the final number: "ab" * 3 holds four, and zero or a
// negative factor leaves the text alone. The operator changes its left operand and returns it,
// which the address comparison proves.
TEST_F(StringOperations, RepetitionAddsCopies) {
    const struct { int times; const char16_t* want; } cases[] = {
        {3, u"abababab"}, {1, u"abab"}, {0, u"ab"}, {-1, u"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.times);
        sstring text = S(u"ab");
        EXPECT_EQ(&(text * c.times), &text);
        EXPECT_EQ(Text(text), W(c.want));
    }
}

// % returns the text from the first match to the end and ^ from the last: the l's of "hello" sit
// at 2 and 3, giving "llo" and "lo". A needle that is absent or empty gives empty text.
TEST_F(StringOperations, TailsFromFirstAndLastOccurrence) {
    const sstring hello = S(u"hello");
    EXPECT_EQ(Text(hello % 'l'), W(u"llo"));
    EXPECT_EQ(Text(hello ^ 'l'), W(u"lo"));
    EXPECT_EQ(Text(hello % 'z'), U16());
    EXPECT_EQ(Text(hello % "el"), W(u"ello"));
    EXPECT_EQ(Text(hello ^ S(u"l")), W(u"lo"));
    EXPECT_EQ(Text(hello % W(u"lo").c_str()), W(u"lo"));
    EXPECT_EQ(Text(hello % ""), U16());
    EXPECT_EQ(Text(hello ^ ""), U16());
    EXPECT_EQ(Text(hello % hello), W(u"hello"));
    InspectedString tail(hello % 'e');
    EXPECT_FALSE(tail.hasOwnLocale());
}

TEST_F(StringOperations, SubStringCopiesTheLocale) {
    LOCALE* korean = Locale_Create("ko_KR");
    sstring text = S(u"abcdef");
    text.setLocale(korean);
    Locale_Destroy(korean);
    const InspectedString part(text.subString(2, 3));
    EXPECT_EQ(Text(part), W(u"cde"));
    EXPECT_TRUE(part.hasOwnLocale());
    EXPECT_EQ(Text(text.subString(4)), W(u"ef"));
}

TEST_F(StringOperations, SearchesByIndex) {
    const sstring hello = S(u"hello");
    const unsigned int npos = sstring::npos;
    // The searches run while this table is built, so the loop merely compares stored results. A
    // start index is inclusive, and the limit of a backward search is the highest index at which a
    // match may begin: "aa" in "aaaa" is found at 2, or at 1 with limit 1. Searching for unit 0
    // finds the terminator, at index 5 for "hello".
    const struct { const char* what; unsigned int got; unsigned int want; } cases[] = {
        {"find l", hello.find('l'), 2},
        {"find l from 3", hello.find('l', 3), 3},
        {"find z", hello.find('z'), npos},
        {"find 0", hello.find(static_cast<unsigned short>(0)), 5},
        {"find text", hello.find(S(u"lo")), 3},
        {"find text from 4", hello.find(S(u"l"), 4), npos},
        {"rfind l limit 2", hello.rfind('l', 2), 2},
        {"rfind l", hello.rfind('l'), 3},
        {"rfind l limit 1", hello.rfind('l', 1), npos},
        {"rfind 0", hello.rfind(static_cast<unsigned short>(0)), 5},
        {"rfind aa in aaaa", S(u"aaaa").rfind(S(u"aa")), 2},
        {"rfind aa limit 1", S(u"aaaa").rfind(S(u"aa"), 1), 1},
        {"rfind text absent", hello.rfind(S(u"xy")), npos},
        {"find_any", hello.find_any(S(u"ol")), 2},
        {"find_none he", hello.find_none(S(u"he")), 2},
        {"find_none all", hello.find_none(S(u"helo")), npos},
        {"rfind_any", hello.rfind_any(S(u"he")), 1},
        {"rfind_none lo", hello.rfind_none(S(u"lo")), 1},
        {"rfind_none limit", hello.rfind_none(S(u"h"), 0), npos},
        {"find in empty", sstring().find('a'), npos},
        {"rfind in empty", sstring().rfind('a'), npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST_F(StringOperations, SearchesByPointer) {
    const sstring text = S(u"abcabc");
    // Results are pointers into the string's own buffer, so they are compared with base plus an
    // index. base stays valid because text is const and not written here.
    const unsigned short* base = text.getUnicode();
    EXPECT_EQ(text.strstr(W(u"bc").c_str()), base + 1);
    EXPECT_EQ(text.strstr(W(u"bcX").c_str(), 2), base + 1);  // only the first two units
    EXPECT_EQ(text.strrstr(W(u"bc").c_str()), base + 4);
    EXPECT_EQ(text.strstr(reinterpret_cast<const unsigned char*>("ca")), base + 2);
    EXPECT_EQ(text.strrstr(reinterpret_cast<const unsigned char*>("ab")), base + 3);
    EXPECT_EQ(text.strstr(W(u"abcabcabc").c_str()), nullptr);
    EXPECT_EQ(text.strchr('c'), base + 2);
    EXPECT_EQ(text.strrchr('a'), base + 3);
    EXPECT_EQ(text.strchr(0), base + 6);
    EXPECT_EQ(text.strrchr(0), base + 6);
    EXPECT_EQ(text.strchr('z'), nullptr);
}

TEST_F(StringOperations, ComparesExactlyOrIgnoringCase) {
    const sstring lower = S(u"abc");
    const sstring upper = S(u"ABC");
    const istring upper_i(W(u"ABC").c_str());
    EXPECT_TRUE(upper_i == lower);
    EXPECT_TRUE(lower == upper_i);
    EXPECT_FALSE(lower == upper);
    EXPECT_TRUE(lower != upper);
    EXPECT_TRUE(upper_i == "abc");
    EXPECT_TRUE(upper_i == W(u"aBc").c_str());
    EXPECT_FALSE(lower == "ABC");
    EXPECT_TRUE(lower == "abc");
    EXPECT_TRUE(lower < S(u"abd"));
    EXPECT_TRUE(lower > upper);
    EXPECT_TRUE(lower <= "abc");
    EXPECT_TRUE(lower >= W(u"abc").c_str());
    EXPECT_TRUE(upper_i < S(u"abd"));  // ignoring case, 'c' < 'd'
    // Exact comparison would make this true, as 'A' (0x41) sorts below 'a' (0x61). It is false
    // because an istring on either side makes the comparison ignore case, and "abd" is not below
    // "abc".
    EXPECT_FALSE(sstring(S(u"ABD")) < istring(W(u"abc").c_str()));
    EXPECT_EQ(lower.compare(W(u"abX").c_str(), 2), 0);
    EXPECT_EQ(upper.comparei("abc"), 0);
    EXPECT_NE(upper.compare("abc"), 0);
    // 8-bit comparison converts through the string's LOCALE.
    EXPECT_TRUE(S(u"日本") == "\x93\xfa\x96\x7b");
}

TEST_F(StringOperations, ComparesWithNumbers) {
    // The text is read as a number from its start: a leading blank and a sign are accepted,
    // reading stops at the first non-digit, and text without digits counts as 0.
    const struct { const char16_t* text; int number; bool equal; } cases[] = {
        {u"42", 42, true}, {u"42abc", 42, true}, {u"abc", 0, true}, {u" -5", -5, true}, {u"7", 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(S(c.text) == c.number, c.equal);
        EXPECT_EQ(S(c.text) != c.number, !c.equal);
    }
    // As text "10" sorts before "9", so this holds only for a numeric comparison.
    EXPECT_TRUE(S(u"10") > 9);
    EXPECT_TRUE(S(u"10") <= 10);
    EXPECT_EQ(static_cast<int>(S(u"123")), 123);
}

TEST_F(StringOperations, ReplacesOccurrences) {
    // The search goes on behind the inserted text: "aba" with a replaced by aa gives "aabaa",
    // where rescanning the new a's would never end. An empty search text changes nothing, and the
    // return value is the new length.
    const struct {
        const char16_t* text; const char16_t* what; const char16_t* with;
        sstring::ReplaceHowMany how; const char16_t* want;
    } cases[] = {
        {u"aba", u"a", u"aa", sstring::ReplaceAll, u"aabaa"},
        {u"aaa", u"a", u"aa", sstring::ReplaceAll, u"aaaaaa"},
        {u"aaa", u"a", u"aa", sstring::ReplaceFirst, u"aaaa"},
        {u"hello", u"", u"x", sstring::ReplaceAll, u"hello"},
        {u"a.b.c", u".", u"", sstring::ReplaceAll, u"abc"},
        {u"path/to/x", u"/", u"\\\\", sstring::ReplaceAll, u"path\\\\to\\\\x"},
        {u"none", u"z", u"y", sstring::ReplaceAll, u"none"},
        {u"xyz", u"xyz", u"", sstring::ReplaceAll, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        sstring text = S(c.text);
        const unsigned int length = text.replace(W(c.what).c_str(), W(c.with).c_str(), c.how);
        EXPECT_EQ(Text(text), W(c.want));
        EXPECT_EQ(length, text.getLength());
    }
    sstring grows = S(u"x");
    grows.replace(S(u"x"), sstring(U16(100, 'y').c_str()));
    EXPECT_EQ(Text(grows), U16(100, 'y'));
    sstring bytes = S(u"a-b");
    bytes.replace(reinterpret_cast<const unsigned char*>("-"), reinterpret_cast<const unsigned char*>("\x93\xfa"));
    EXPECT_EQ(Text(bytes), W(u"a日b"));
    sstring self = S(u"ab");
    // The search text is the target itself, so it must still be readable when the target is
    // rewritten.
    self.replace(self, S(u"[ab]"));
    EXPECT_EQ(Text(self), W(u"[ab]"));
}

TEST_F(StringOperations, ReplacesByPosition) {
    // Removes count units at position and inserts the new text there: 1, 2, "XY" cuts "el" from
    // "hello" and gives "hXYlo". A count of 0 only inserts, position 5 appends, and a count past
    // the end is cut to what remains.
    const struct { unsigned int position; unsigned int count; const char16_t* with; const char16_t* want; } cases[] = {
        {1, 2, u"XY", u"hXYlo"}, {1, 2, u"", u"hlo"}, {0, 0, u">", u">hello"},
        {5, 0, u"!", u"hello!"}, {2, 100, u"", u"he"}, {1, 3, u"ippo", u"hippoo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        sstring text = S(u"hello");
        EXPECT_EQ(text.replace(c.position, c.count, S(c.with)), W(c.want).size());
        EXPECT_EQ(Text(text), W(c.want));
    }
}

TEST_F(StringOperations, PrintsTheEightBitForm) {
    std::ostringstream out;
    out << S(u"日本") << '|' << S(u"ok");
    EXPECT_EQ(out.str(), "\x93\xfa\x96\x7b|ok");
}

TEST_F(StringOperations, IstringBuildsLikeSstring) {
    const istring from_bytes("abc", 1);
    EXPECT_EQ(Text(from_bytes), W(u"bc"));
    const istring from_units(W(u"hello").c_str(), 1, 3);
    EXPECT_EQ(Text(from_units), W(u"ell"));
    LOCALE* korean = Locale_Create("ko_KR");
    sstring source = S(u"Mixed");
    source.setLocale(korean);
    Locale_Destroy(korean);
    const istring copy(source);
    EXPECT_STREQ(copy.getLocale()->name, "ko_KR");
    EXPECT_TRUE(copy == "MIXED");
    EXPECT_EQ(copy.compare(W(u"mIxEd").c_str()), 0);
}

}  // namespace
