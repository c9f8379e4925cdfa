// What the receive thread makes of raw bytes: telnet commands, NUL, UTF-8 split
// over reads, and lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/components/sockets/received_text.h"

namespace {

// Takes numbers so that bytes above 127 and NUL can be written without escapes in a literal, where
// a following letter could be read as a hex digit.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

}  // namespace

// A command may be cut at any byte, so the filter has to remember where it stopped. In "command
// split after IAC" the first read gives "one" and holds 255; the next read completes it with 253
// and 3, and only "two" is added.
TEST(ReceivedText, TelnetCommandsAreStrippedAcrossReads) {
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::string data;
    } cases[] = {
        {"option negotiation before a prompt", {Bytes({255, 251, 1}) + "login: "}, "login: "},
        {"NOP and GA", {"a" + Bytes({255, 241}) + "b" + Bytes({255, 249})}, "ab"},
        {"IAC IAC is the data byte 255", {"x" + Bytes({255, 255}) + "y"}, "x" + Bytes({255}) + "y"},
        {"IAC before a byte below 240 stays", {"x" + Bytes({255, 65}) + "y"}, "x" + Bytes({255, 65}) + "y"},
        {"subnegotiation up to IAC SE", {Bytes({255, 250, 24, 1, 255, 255, 7, 255, 240}) + "ok"}, "ok"},
        {"command split after IAC", {"one" + Bytes({255}), Bytes({253, 3}) + "two"}, "onetwo"},
        {"command split before its option", {Bytes({255, 252}), Bytes({31}) + "z"}, "z"},
        {"subnegotiation split over three reads", {Bytes({255, 250}), "ignored", Bytes({255, 240}) + "q"}, "q"},
        {"plain text", {"no commands\r\n"}, "no commands\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One filter serves all reads of a case, and no state passes to the next case.
        TelnetFilter filter;
        std::string data;
        for (const std::string& read : c.reads) data += filter.Filter(read);
        EXPECT_EQ(data, c.data);
    }
}

// The pieces are compared read by read, not joined, as joined text would hide a character handed
// out in halves. "caf" comes out at once, and the held C3 leads the next piece in front of A9.
TEST(ReceivedText, Utf8CharactersCutByAReadAreCarried) {
    const struct {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> pieces;
    } cases[] = {
        {"two-byte character", {"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}},
        {"three-byte character cut twice", {"\xE2", "\x82", "\xAC"}, {"", "", "\xE2\x82\xAC"}},
        {"four-byte character", {"a\xF0\x9F", "\x98\x80"}, {"a", "\xF0\x9F\x98\x80"}},
        {"complete characters pass", {"\xC3\xA9", "x"}, {"\xC3\xA9", "x"}},
        {"a stray continuation byte is not held", {"a\x80"}, {"a\x80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8Carry carry;
        std::vector<std::string> pieces;
        for (const std::string& read : c.reads) pieces.push_back(carry.Complete(read));
        EXPECT_EQ(pieces, c.pieces);
    }
}

TEST(ReceivedText, LinesEndAtCrLfOrCrLf) {
    // CR LF counts as one end here, so no empty line follows "one".
    std::u16string text = u"one\r\ntwo\nthree\rfour";
    std::vector<std::u16string> lines;
    std::u16string line;
    while (ReceivedText_TakeLine(text, line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"one", u"two", u"three"}));
    EXPECT_EQ(text, u"four") << "stays until a line end arrives";
    // The text is now four LF CR five LF: LF ends "four", CR ends an empty line, LF ends "five".
    text += u"\n\rfive\n";
    lines.clear();
    while (ReceivedText_TakeLine(text, line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"four", u"", u"five"})) << "LF CR leaves an empty line";
    EXPECT_TRUE(text.empty());
    // The length 5 is needed: without it the view itself would stop at the NUL and there would be
    // nothing to cut.
    EXPECT_EQ(ReceivedText_CutAtNul(std::string_view("ab\0cd", 5)), "ab");
}
