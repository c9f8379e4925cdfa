// Positions of text streams: look-ahead, bookmarks, the position stack, close and
// reopen.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/core/deru_error.h"
#include "runtime/streams/bookmark.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/locales.h"
#include "stream_test_support.h"

namespace {

std::u16string Pop(textstream& stream, unsigned int n) {
    // One unit more than asked for, because pop writes a zero after the text. Near the end of the
    // stream fewer than n units come back.
    std::vector<unsigned short> out(n + 1);
    const unsigned int got = stream.pop(out.data(), n);
    EXPECT_EQ(out[got], 0);
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), got);
}

std::u16string Peek(textstream& stream, unsigned int n) {
    std::vector<unsigned short> out(n + 1);
    const unsigned int got = stream.peek(out.data(), n);
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), got);
}

std::u16string PositionText(const textstream& stream) { return UnitsOf(stream.getPos().getText()); }

// A UTF-8 file of several blocks whose characters take one to three bytes.
class MultiBlockFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; text.size() < 3 * textstream::kBlockCharacters; ++i)
            text += "line " + std::to_string(i) + ": ä€語\n";
        path = directory.File("blocks.txt");
        // The file starts with a byte order mark that is missing from the expected text, so the
        // stream must not deliver it as a character.
        WriteConverted(path, text, "UTF-8", "\xEF\xBB\xBF");
        expected = Utf16(text);
    }

    rez_test::TempDir directory;
    std::string text;
    std::string path;
    std::u16string expected;
};

TEST_F(MultiBlockFile, PeekAcrossBlocksMatchesTheFollowingPop) {
    textstream stream{sstring(path.c_str())};
    std::u16string read;
    // Windows that straddle every block boundary somewhere along the way.
    for (unsigned int step = 0; read.size() < expected.size(); ++step) {
        // The length grows by one each step, from 997 up to 5996, so the windows do not keep
        // meeting the block boundaries at the same offset.
        const unsigned int n = 997 + step % 5000;
        const std::u16string before = PositionText(stream);
        const std::u16string peeked = Peek(stream, n);
        // Looking ahead must leave the position as it was, even when the next block had to be
        // read.
        EXPECT_EQ(PositionText(stream), before);
        const std::u16string popped = Pop(stream, n);
        ASSERT_EQ(peeked, popped) << "at " << read.size();
        read += popped;
        // A pop that returns nothing before the end would otherwise keep this loop running
        // forever.
        if (popped.empty()) break;
    }
    EXPECT_EQ(read, expected);
}

TEST_F(MultiBlockFile, BookmarksReturnToTheSameCharacter) {
    textstream stream{sstring(path.c_str())};
    // Pairs each bookmark with the number of characters read before it, which is also the index
    // into the expected text.
    std::vector<std::pair<bookmark, std::size_t>> marks;
    std::size_t consumed = 0;
    while (consumed < expected.size()) {
        marks.emplace_back(stream.getPos(), consumed);
        // advance returns how far it really moved, which is less than 3001 at the end of the file.
        consumed += stream.advance(3001);
    }
    // Backwards, so every return lands in a block that is not the current one.
    for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
        stream.setPos(mark->first);
        // Near the end both pop and substr deliver fewer than 50 characters, so the last bookmarks
        // compare as well.
        EXPECT_EQ(Pop(stream, 50), expected.substr(mark->second, 50));
    }
    // A bookmark written as text and read back means the same position.
    stream.setPos(bookmark(marks[2].first.getText()));
    // The third bookmark was taken after two steps of 3001, so it stands at character 6002.
    EXPECT_EQ(Pop(stream, 10), expected.substr(marks[2].second, 10));
}

TEST_F(MultiBlockFile, PositionStackNestsAndRefusesPopWhenEmpty) {
    textstream stream{sstring(path.c_str())};
    stream.advance(100);
    stream.pushPos();
    // The second position is pushed at 100 + 20000 = 20100. The five characters read after it are
    // undone by the first popPos, and the next one goes back to 100.
    stream.advance(20000);
    stream.pushPos();
    stream.advance(5);
    stream.popPos();
    EXPECT_EQ(Pop(stream, 4), expected.substr(20100, 4));
    stream.popPos();
    EXPECT_EQ(Pop(stream, 4), expected.substr(100, 4));
    try {
        stream.popPos();
        FAIL() << "popPos on an empty stack";
    } catch (const deruError& error) {
        EXPECT_EQ(error.code, 22);
    }
}

TEST_F(MultiBlockFile, CloseAndReopenContinueWhereTheStreamStood) {
    textstream stream{sstring(path.c_str())};
    stream.advance(30000);
    stream.pushPos();
    stream.close();  // also empties the position stack
    EXPECT_EQ(stream.isOpen(), 0);
    ASSERT_EQ(stream.reopen(), 1);
    // The position comes back after reopening although the stack does not, so close must keep the
    // two apart.
    EXPECT_EQ(Pop(stream, 20), expected.substr(30000, 20));
    EXPECT_THROW(stream.popPos(), deruError);
    EXPECT_THROW(stream.reopen(), deruError);  // already open
}

TEST(TextStreamPositions, MemoryStreamReopensWhereItWasClosed) {
    unsigned char bytes[] = "abcdefghij";
    // The length of 10 leaves out the literal's closing zero.
    textstream stream(bytes, 10, 0);
    stream.advance(4);
    stream.close();
    ASSERT_EQ(stream.reopen(), 1);
    EXPECT_EQ(Pop(stream, 3), u"efg");
}

TEST(TextStreamPositions, BookmarkWithOneNumberLeavesThePosition) {
    unsigned char bytes[] = "abcdefghij";
    textstream stream(bytes, 10, 0);
    stream.advance(2);
    // The stream stands at "cd", and a text without two numbers must leave it there. The first
    // number is an offset and the second counts characters from it, so "0 7" leads to "hi".
    const struct {
        const char* name;
        const char* text;
        std::u16string want;
    } cases[] = {
        {"one number", "0", u"cd"},
        {"empty", "", u"cd"},
        {"blanks only", "   ", u"cd"},
        {"two numbers, extra blanks", "  0   7 ", u"hi"},
        {"digits then letters, as atol reads them", "0x 1y", u"bc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bookmark before = stream.getPos();
        stream.setPos(bookmark(sstring(c.text)));
        EXPECT_EQ(Peek(stream, 2), c.want);
        // Going back to the start position keeps one case from affecting the next.
        stream.setPos(before);
    }
}

TEST(TextStreamPositions, BookmarkTextsParseOnManyThreadsAtOnce) {
    // Each thread parses its own texts; shared tokenizer state would mix them up.
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the sums are read after the joins, so no lock is
    // needed.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (unsigned int i = 0; i < 20000; ++i) {
                // The first number differs for every thread and round: thread 3 in round 2 parses
                // "19 3". A value taken from another thread's text is therefore noticed.
                const std::string text = std::to_string(i * 8 + t) + " " + std::to_string(t);
                unsigned int offset = 0;
                unsigned int index = 0;
                // The converted text needs a name, because the parser gets a bare pointer into it.
                const std::u16string units = Utf16(text);
                if (!ParseBookmarkText(reinterpret_cast<const unsigned short*>(units.c_str()), offset,
                                       index) ||
                    offset != i * 8 + static_cast<unsigned int>(t) ||
                    index != static_cast<unsigned int>(t))
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : failures) EXPECT_EQ(count, 0);
}

TEST(TextStreamPositions, EightBitPeekAndPopGoThroughTheScratchText) {
    unsigned char bytes[] = "hello world";
    textstream stream(bytes, 11, 0);
    LOCALE* latin = Locale_Create("iso-8859-1");
    stream.setLocale(latin);
    // The caller's locale is destroyed before the first read, and the 8-bit calls below must work
    // all the same.
    Locale_Destroy(latin);
    unsigned char out[64] = {0};
    EXPECT_EQ(stream.peek(out, 5), 5u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "hello");
    // The peek did not move the stream, so this pop begins at the 'h' again.
    EXPECT_EQ(stream.pop(out, 6), 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "hello ");
    // Six of the eleven characters are gone, so a request for 60 gets the last five.
    EXPECT_EQ(stream.pop(out, 60), 5u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "world");
    // At the end the count is 0, but the terminator is still written, which clears the "world"
    // left in the buffer.
    EXPECT_EQ(stream.pop(out, 5), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "");
}

}  // namespace
