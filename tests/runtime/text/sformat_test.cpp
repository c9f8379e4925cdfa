/*
 * Checks printf-style building of strings: text is formatted by a constructor or by a later format
 * call on the same object, then read back as UTF-16 units through Text and compared. The fixture
 * makes code page 932 the default, which decides how %s bytes turn into units. Further cases cover
 * the output limit, what an object holds after a failed format, and formats taken from the object
 * being written.
 */
#include "runtime/text/sformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "runtime/core/deru_error.h"
#include "string_test_support.h"

namespace {

using namespace text_test;  // the string tests' shared vocabulary

using Sformat = StringTest;

U16 Ascii(const std::string& text) { return U16(text.begin(), text.end()); }

TEST_F(Sformat, FormatsWithLibcConversions) {
    EXPECT_EQ(Text(sformat("%ld", 2147483647L)), W(u"2147483647"));
    EXPECT_EQ(Text(sformat("%ld", LONG_MIN)), Ascii(std::to_string(LONG_MIN)));
    EXPECT_EQ(Text(sformat("%s=%d", "key", -3)), W(u"key=-3"));
    EXPECT_EQ(Text(sformat("%5.2f|%-3s|%x", 3.14159, "a", 255u)), W(u" 3.14|a  |ff"));
    EXPECT_EQ(Text(sformat("%p", reinterpret_cast<void*>(0x123456789ABCull))), W(u"0x123456789abc"));
    // %s arguments are 8-bit text in the default LOCALE's code page.
    EXPECT_EQ(Text(sformat("[%s]", "\x93\xfa")), W(u"[日]"));
    EXPECT_EQ(Text(sformat(W(u"%d-%s").c_str(), 5, "x")), W(u"5-x"));
    EXPECT_EQ(Text(sformat(reinterpret_cast<const unsigned char*>("%c"), 'q')), W(u"q"));
}

TEST_F(Sformat, ReformatsInPlace) {
    sformat text("%d", 1);
    text.format("%s and %s", "this", "that");
    EXPECT_EQ(Text(text), W(u"this and that"));
    text.format(W(u"%03d").c_str(), 7);
    EXPECT_EQ(Text(text), W(u"007"));
    // A format that is the string's own 8-bit view.
    text.format("%%d");
    // The call above leaves "%d" in the string, since %% prints one percent sign. This call reads
    // that as its format while replacing the same string, so writing the result before the format
    // is fully read would break it.
    text.format(text.getAnsi(), 9);
    EXPECT_EQ(Text(text), W(u"9"));
}

TEST_F(Sformat, OutputLimitIsTheBufferCapacity) {
    // With its terminator this makes 2080 units, so 2079 is the longest output and one more raises
    // code 7.
    const std::string fits(2079, 'a');
    EXPECT_EQ(sformat("%s", fits.c_str()).getLength(), 2079u);
    const std::string one_too_many(2080, 'b');
    try {
        sformat too_long("%s", one_too_many.c_str());
        ADD_FAILURE() << "no error";
    } catch (const deruError& error) {
        EXPECT_EQ(error.code, 7);
        EXPECT_EQ(error.text.getLength(), 0u);
    }
}

TEST_F(Sformat, TooLongOutputKeepsTheOldText) {
    sformat text("%s", "old");
    const std::string huge(3000, 'x');
    EXPECT_THROW(text.format("%s", huge.c_str()), deruError);
    EXPECT_EQ(Text(text), W(u"old"));
    text.format("%s", "new");
    EXPECT_EQ(Text(text), W(u"new"));
}

// Hands its arguments to vformat with a string as the format.
void FormatWith(sformat& target, const sstring& format, ...) {
    va_list arguments;
    va_start(arguments, format);
    target.vformat(format, arguments);
    va_end(arguments);
}

TEST_F(Sformat, FormatStringMayBeAStringAndEvenItself) {
    sformat text("%s", "unused");
    FormatWith(text, sstring("%s|%d"), "\x93\xfa", 12);
    EXPECT_EQ(Text(text), W(u"日|12"));
    text.format("<%%s>");
    FormatWith(text, text, "x");
    EXPECT_EQ(Text(text), W(u"<x>"));
}

TEST_F(Sformat, NullFormatGivesTheEmptyText) {
    sformat text("%s", "something");
    // The cast picks the const char* overload; a bare nullptr would be ambiguous.
    text.format(static_cast<const char*>(nullptr));
    EXPECT_EQ(text.getLength(), 0u);
}

}  // namespace
