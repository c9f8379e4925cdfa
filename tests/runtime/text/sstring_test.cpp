/*
 * Pins down how sstring stores and converts text: buffer growth, errors that must leave the text
 * intact, partial writes, the 8-bit view and the LOCALE. InspectedString opens the capacities and
 * tells whether a string owns a LOCALE, so growth can be checked in exact units. 8-bit input is
 * decoded through the string's own LOCALE if it has one, else through the default. The fixture
 * sets that default to Japanese, so tests that need another reading of the bytes bring a Korean or
 * Chinese LOCALE.
 */
#include "runtime/text/sstring.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/core/deru_error.h"
#include "runtime/text/locales.h"
#include "string_test_support.h"

namespace {

using namespace text_test;  // the string tests' shared vocabulary

using SString = StringTest;

TEST_F(SString, EmptyStringOwnsATerminatedBufferOf32Units) {
    InspectedString empty;
    EXPECT_EQ(empty.getLength(), 0u);
    EXPECT_EQ(empty.textCapacity(), 32u);
    EXPECT_EQ(empty.getUnicode()[0], 0);
    EXPECT_STREQ(empty.getAnsi(), "");
    EXPECT_FALSE(empty.hasOwnLocale());
    EXPECT_TRUE(!empty);
}

TEST_F(SString, GrowsInStepsOfTheTextLength) {
    InspectedString text;
    text.setSize(100);
    EXPECT_EQ(text.textCapacity(), 128u);  // 116 rounded to the minimum step of 32
    const U16 hundred(100, 'x');
    text = hundred.c_str();
    ASSERT_EQ(text.getLength(), 100u);
    EXPECT_EQ(text.textCapacity(), 128u);
    text.setSize(112);
    EXPECT_EQ(text.textCapacity(), 128u);  // 128 is not below 112 + 16
    // 130 + 16 = 146 exceeds 128; the step is now the text's own length, 100, so the capacity goes
    // to 200.
    text.setSize(130);
    EXPECT_EQ(text.textCapacity(), 200u);  // two steps of 100
    EXPECT_EQ(Text(text), hundred);

    InspectedString large;
    const U16 three_million(3000000, 'y');
    large = three_million.c_str();
    large.setSize(3100000);
    // The step stops growing at 1048576 units: with the text's 3000000 as the step the capacity
    // would be 6000000, which is not a multiple.
    EXPECT_EQ(large.textCapacity() % 1048576u, 0u);
    EXPECT_GE(large.textCapacity(), 3100016u);
    EXPECT_EQ(Text(large), three_million);
}

TEST_F(SString, GrowthThatCannotBeMetRaisesOutOfMemoryAndKeepsTheText) {
    InspectedString text(W(u"keep me").c_str());
    const unsigned int capacity = text.textCapacity();
    // Adding the 16 spare units to these sizes wraps in 32 bits, to 0 and 15, which would look
    // like a request that already fits.
    for (unsigned int asked : {0xFFFFFFF0u, 0xFFFFFFFFu}) {
        try {
            text.setSize(asked);
            ADD_FAILURE() << "no error for " << asked;
        } catch (const deruError& error) {
            EXPECT_EQ(error.code, 12);
            EXPECT_EQ(error.text.getLength(), 0u);
        }
    }
    EXPECT_THROW(text[-1] = 'x', deruError);
    EXPECT_EQ(text.textCapacity(), capacity);
    EXPECT_EQ(Text(text), W(u"keep me"));
}

TEST_F(SString, HeapRefusalDuringGrowthRaisesOutOfMemoryAndKeepsTheText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own address-space reservations defeat an address-space limit";
#else
    // In a child whose address space is capped, a growth the heap cannot serve.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        sstring text(W(u"keep me").c_str());
        // The limit is set after the fork and so binds just the child; the test process keeps its
        // address space. 512 MB leaves the child room to run but cannot hold the 800 MB buffer.
        const rlimit cap{512u << 20, 512u << 20};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
        // Exit statuses tell the failures apart: 0 is the expected error with the text intact, 1
        // no error, 2 a wrong error or changed text, 3 a limit that could not be set.
        int outcome = 1;
        try {
            text.setSize(400u << 20);  // 800 MB of units
        } catch (const deruError& error) {
            outcome = error.code == 12 && error.text.getLength() == 0 && Text(text) == W(u"keep me") ? 0 : 2;
        }
        // _exit leaves without running exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(SString, ConstructsFromPartsOfText) {
    const U16 hello = W(u"hello");
    EXPECT_EQ(Text(sstring(hello.c_str(), 1, 3)), W(u"ell"));
    EXPECT_EQ(Text(sstring(hello.c_str(), 2)), W(u"llo"));
    EXPECT_EQ(Text(sstring("hello", 1, 2)), W(u"el"));
    const sstring whole(hello.c_str());
    EXPECT_EQ(Text(sstring(whole, 3)), W(u"lo"));
    EXPECT_EQ(Text(sstring(whole, 1, 100)), W(u"ello"));  // a count past the end is clamped
    EXPECT_EQ(Text(sstring(static_cast<const unsigned short*>(nullptr))), U16());
    EXPECT_EQ(Text(sstring(static_cast<const char*>(nullptr))), U16());
}

TEST_F(SString, ConvertsEightBitTextThroughTheDefaultLocale) {
    // "日本語" in code page 932.
    const sstring japanese("\x93\xfa\x96\x7b\x8c\xea");
    EXPECT_EQ(Text(japanese), W(u"日本語"));
    EXPECT_STREQ(japanese.getAnsi(), "\x93\xfa\x96\x7b\x8c\xea");
    EXPECT_STREQ(sstring(W(u"ab日本").c_str()).getAnsiAt(2), "\x93\xfa\x96\x7b");
}

TEST_F(SString, LongMultiByteTextNeverFallsBackToLowBytes) {
    const U16 kanji(3000, 0x65E5);
    const sstring text(kanji.c_str());
    const std::string ansi = text.getAnsi();
    // Each 日 takes two bytes, so 3000 units give 6000; a fallback to low bytes would give 3000.
    ASSERT_EQ(ansi.size(), 6000u);
    EXPECT_EQ(ansi.substr(0, 4), "\x93\xfa\x93\xfa");
    EXPECT_EQ(Text(sstring(ansi.c_str())), kanji);
}

TEST_F(SString, WritesAtPositionsWithPaddingAndInPlace) {
    sstring text(W(u"ab").c_str());
    text.setAt(5, W(u"xy").c_str());
    EXPECT_EQ(Text(text), W(u"ab   xy"));
    EXPECT_EQ(text.getLength(), 7u);

    sstring hello(W(u"hello").c_str());
    // A given count overwrites in place and keeps the tail, "llo"; npos, used next, ends the text
    // after what was written.
    hello.set(W(u"ab").c_str(), 0, 2);
    EXPECT_EQ(Text(hello), W(u"abllo"));
    hello.set(W(u"ab").c_str(), 0, sstring::npos);
    EXPECT_EQ(Text(hello), W(u"ab"));

    sstring longer(W(u"abc").c_str());
    longer.setAt(2, W(u"XYZ").c_str(), 0, 3);
    EXPECT_EQ(Text(longer), W(u"abXYZ"));
    longer.setAt(1, "\x93\xfa\x96\x7b", 1, 1);  // the second converted unit
    EXPECT_EQ(Text(longer), W(u"a本XYZ"));
}

TEST_F(SString, WritingPartOfItsOwnTextIsSafe) {
    sstring text(W(u"abcdef").c_str());
    text.set(text.getUnicode() + 2);  // source inside the target
    EXPECT_EQ(Text(text), W(u"cdef"));
    sstring twice(W(u"ab").c_str());
    twice += twice;
    EXPECT_EQ(Text(twice), W(u"abab"));
    // Self-append past the capacity: the source moves with the buffer.
    sstring big(U16(40, 'q').c_str());
    big += big;
    EXPECT_EQ(Text(big), U16(80, 'q'));
    big = big;
    EXPECT_EQ(Text(big), U16(80, 'q'));
    // 8-bit text taken from the string's own view.
    sstring viewed("\x93\xfa\x96\x7b tail");
    viewed = viewed.getAnsi();
    EXPECT_EQ(Text(viewed), W(u"日本 tail"));
    viewed.set(viewed.getAnsi() + 4);
    EXPECT_EQ(Text(viewed), W(u" tail"));
}

TEST_F(SString, EightBitViewIsRebuiltInTheSameBuffer) {
    sstring text("abc");
    const char* first = text.getAnsi();
    const char* second = text.getAnsi();
    EXPECT_EQ(first, second);
    text = "xyz";
    EXPECT_EQ(text.getAnsi(), first);
    EXPECT_STREQ(first, "xyz");
}

TEST_F(SString, UnitAccessGrowsButDoesNotChangeTheLength) {
    sstring text(W(u"abc").c_str());
    text[1] = 'B';
    EXPECT_EQ(Text(text), W(u"aBc"));
    // Writing beyond the buffer enlarges it, yet the length stays 3: unit writes do not move it,
    // so Text does not show the z.
    text[60] = 'z';
    EXPECT_EQ(text.getLength(), 3u);
    EXPECT_EQ(text[60], 'z');
    EXPECT_EQ(Text(text), W(u"aBc"));
    const sstring& read_only = text;
    EXPECT_EQ(read_only[0u], 'a');
    unsigned short* buffer = text.getBuffer(10);
    buffer[3] = 'd';
    buffer[4] = 0;
    EXPECT_EQ(text.getLength(), 3u);
}

TEST_F(SString, CopyCarriesItsLocaleAndConvertsWithIt) {
    LOCALE* korean = Locale_Create("ko_KR");
    sstring source;
    source.setLocale(korean);
    Locale_Destroy(korean);  // the string holds its own copy
    ASSERT_STREQ(source.getLocale()->name, "ko_KR");

    sstring copy(source);
    // Under the default code page 932 these two bytes would be two half-width katakana, so a
    // single 한 proves that the copy uses the Korean LOCALE.
    copy = "\xc7\xd1";  // 한 in ksc_5601
    EXPECT_EQ(Text(copy), W(u"한"));
    // Distinct addresses show that each string owns a separate LOCALE, so destroying one string
    // leaves the other usable.
    EXPECT_NE(copy.getLocale(), source.getLocale());

    sstring assigned;
    assigned = source;
    EXPECT_STREQ(assigned.getLocale()->name, "ko_KR");

    // 8-bit text plus a string: no LOCALE of its own.
    InspectedString sum("x" + source);
    EXPECT_FALSE(sum.hasOwnLocale());
    InspectedString other_sum(source + "y");
    EXPECT_TRUE(other_sum.hasOwnLocale());
}

TEST_F(SString, WithoutLocaleFollowsTheDefault) {
    InspectedString text;
    // Passing the default LOCALE itself gives the string none of its own, so it follows later
    // changes of the default.
    text.setLocale(Locale_GetDefault());
    EXPECT_FALSE(text.hasOwnLocale());
    EXPECT_EQ(text.getLocale(), japanese);

    LOCALE* chinese = Locale_Create("zh_TW");
    Locale_SetDefault(chinese);
    EXPECT_EQ(text.getLocale(), chinese);
    text = "\xa4\xa4";  // 中 in BIG5
    EXPECT_EQ(Text(text), W(u"中"));
    // The default refers to the LOCALE object itself, as the pointer check above shows, so it is
    // switched back before that object is destroyed.
    Locale_SetDefault(japanese);
    Locale_Destroy(chinese);
}

TEST_F(SString, SettingItsOwnLocaleAgainKeepsItUsable) {
    LOCALE* korean = Locale_Create("ko_KR");
    sstring text;
    text.setLocale(korean);
    Locale_Destroy(korean);
    // The argument is the LOCALE the string already owns; releasing it before copying would read
    // freed memory.
    text.setLocale(text.getLocale());
    EXPECT_STREQ(text.getLocale()->name, "ko_KR");
    text = "\xc7\xd1";
    EXPECT_EQ(Text(text), W(u"한"));
}

TEST_F(SString, TareIsRecordedAndSurvivesAssignment) {
    sstring text;
    EXPECT_FALSE(text.isTared());
    EXPECT_EQ(&text.tare(), &text);
    text = "other";
    EXPECT_TRUE(text.isTared());
    // The flag belongs to the object: assigning new text keeps it, while a copy starts without it.
    EXPECT_FALSE(sstring(text).isTared());
}

TEST_F(SString, NumbersAndPointersUseTheirFullWidth) {
    sstring text;
    text = 42;
    EXPECT_EQ(Text(text), W(u"42"));
    text = -7;
    EXPECT_EQ(Text(text), W(u"-7"));
    text = reinterpret_cast<const void*>(0x1234);
    EXPECT_EQ(Text(text), W(u"0x00001234"));
    text = reinterpret_cast<const void*>(0x123456789ABCull);
    EXPECT_EQ(Text(text), W(u"0x123456789ABC"));
}

}  // namespace
