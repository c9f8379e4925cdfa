// Encoding detection and decoding of text streams over real files made with iconv.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/deru_error.h"
#include "runtime/streams/datastream.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/locales.h"
#include "stream_test_support.h"

namespace {

// Each of these 17 characters takes two bytes in Shift_JIS, which the block boundary test relies
// on.
const std::string kJapanese = "こんにちは、世界。日本語のテキスト";
// The accented letters all exist in ISO-8859-1; with a character outside it, iconv would fail and
// WriteConverted would throw.
const std::string kMixed = "Grüße aus Köln, naïve café";

std::u16string ReadAll(textstream& stream) { return UnitsOf(stream.toString()); }

// Reads one character at a time, the way the markup parser does.
std::u16string ReadByCharacter(textstream& stream) {
    std::u16string out;
    // A zero unit ends the loop, so this helper suits only text without U+0000.
    for (unsigned short unit = stream.pop(); unit != 0; unit = stream.pop()) out.push_back(unit);
    return out;
}

// Returns 0 when nothing is thrown, so a case that expects another code fails if the call
// succeeds. The action is a plain function pointer: the lambdas passed in cannot capture, and the
// stream has to reach them as an argument.
int ErrorCodeOf(void (*action)(textstream&), textstream& stream) {
    try {
        action(stream);
    } catch (const deruError& error) {
        EXPECT_EQ(error.text.getLength(), 0u);
        return error.code;
    }
    return 0;
}

class TextStreamFiles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so tests can reuse file names. Within
    // one test, a loop that asks for the same name writes over the previous case's file.
    rez_test::TempDir directory;
};

TEST_F(TextStreamFiles, DetectsEncodingFromMarkAndDeclaration) {
    const std::string html = "<html><head><meta charset=shift_jis></head><body>" + kJapanese +
                             "</body></html>";
    const std::string latin = "<meta http-equiv=\"Content-Type\" content=\"text/html; "
                              "charset=ISO-8859-1\">" + kMixed;
    const struct {
        const char* name;
        std::string text;
        const char* encoding;
        std::string prefix;
        unsigned int wantEncoding;
        unsigned int wantMark;
    } cases[] = {
        {"UTF-16LE with mark", kJapanese, "UTF-16LE", "\xFF\xFE", textstream::Utf16LittleEndian, 2},
        {"UTF-16BE with mark", kJapanese, "UTF-16BE", "\xFE\xFF", textstream::Utf16BigEndian, 2},
        {"UTF-8 with mark", kJapanese + kMixed, "UTF-8", "\xEF\xBB\xBF", textstream::EightBit, 3},
        {"Shift_JIS declared by meta", html, "SHIFT_JIS", "", textstream::EightBit, 0},
        {"Latin-1 declared by http-equiv", latin, "ISO-8859-1", "", textstream::EightBit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = directory.File("fixture");
        WriteConverted(path, c.text, c.encoding, c.prefix);
        textstream stream{sstring(path.c_str())};
        EXPECT_EQ(stream.getEncoding(), c.wantEncoding);
        EXPECT_EQ(stream.getMarkLength(), c.wantMark);
        // The position's first number already stands past the mark: the UTF-8 case expects "3 0",
        // the unmarked cases "0 0".
        EXPECT_EQ(UnitsOf(stream.getPos().getText()), Utf16(std::to_string(c.wantMark) + " 0"));
        EXPECT_EQ(ReadAll(stream), Utf16(c.text));
        // Rewinding has to return to the start of the text, not of the mark: the second read
        // expects the same characters with no U+FEFF in front. It also checks the character path
        // against the whole-text path on one stream.
        stream.rewind();
        EXPECT_EQ(ReadByCharacter(stream), Utf16(c.text));
    }
}

TEST_F(TextStreamFiles, DoubleByteCharacterOnTheBlockBoundaryArrivesWhole) {
    // 16,383 ASCII bytes, then Japanese text whose first character spans bytes
    // 16,383 and 16,384: the first block must give that character back whole.
    const std::string head = "<meta charset=\"Shift_JIS\">";
    // The declaration is 26 bytes long, so the padding is 16,384 - 1 - 26 = 16,357 bytes and one
    // byte of the first block is left for the Japanese text.
    const std::string padding(textstream::kBlockCharacters - 1 - head.size(), 'a');
    // The second Japanese run starts at byte 16,383 + 34 + 40,000 = 56,417, so decoding must still
    // be in step several blocks after the split character.
    const std::string text = head + padding + kJapanese + std::string(40000, 'b') + kJapanese;
    const std::string path = directory.File("boundary.sjis");
    WriteConverted(path, text, "SHIFT_JIS");
    // 0x82 is the lead byte of the first kana in Shift_JIS. Without this check, a fixture with
    // shifted bytes could let the test pass without a split character.
    ASSERT_EQ(static_cast<unsigned char>(rez_test::ReadWholeFile(path)[textstream::kBlockCharacters - 1]), 0x82);

    textstream whole{sstring(path.c_str())};
    EXPECT_EQ(ReadAll(whole), Utf16(text));
    textstream byCharacter{sstring(path.c_str())};
    EXPECT_EQ(ReadByCharacter(byCharacter), Utf16(text));
    // The code set is reported as the declaration spells it, without the quotes.
    EXPECT_EQ(byCharacter.getCodeset(), "Shift_JIS");
}

TEST_F(TextStreamFiles, UtfSixteenSourcesSpanBlocks) {
    std::string text;
    // The limit counts UTF-8 bytes. It gives 1,806 lines, or about 38,600 UTF-16 units, which is
    // more than two blocks of kBlockCharacters units. The running number makes every line
    // different, so a lost, repeated or misplaced block shows up in the comparison.
    for (int i = 0; text.size() < 100000; ++i) text += std::to_string(i) + kJapanese + "\n";
    for (const auto& [encoding, mark] : {std::pair<const char*, std::string>{"UTF-16LE", "\xFF\xFE"},
                                         {"UTF-16BE", "\xFE\xFF"}}) {
        SCOPED_TRACE(encoding);
        const std::string path = directory.File("wide");
        WriteConverted(path, text, encoding, mark);
        textstream byCharacter{sstring(path.c_str())};
        EXPECT_EQ(ReadByCharacter(byCharacter), Utf16(text));
        textstream whole{sstring(path.c_str())};
        EXPECT_EQ(ReadAll(whole), Utf16(text));
    }
}

TEST_F(TextStreamFiles, FullEightBitBlockLosesNothing) {
    const struct {
        const char* name;
        std::size_t length;
    } cases[] = {
        {"exactly one block", textstream::kBlockCharacters},
        {"one block and one character", textstream::kBlockCharacters + 1},
        {"two blocks exactly", 2 * textstream::kBlockCharacters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler letter follows from its index: the declaration takes 25 characters, so the
        // filler starts with 'z' and goes on with 'a'. One lost or doubled character at a block's
        // end therefore puts the rest out of step.
        std::string text = "<meta charset=iso-8859-1>";
        while (text.size() < c.length) text.push_back(static_cast<char>('a' + text.size() % 26));
        const std::string path = directory.File("ascii");
        rez_test::WriteWholeFile(path, text);
        textstream stream{sstring(path.c_str())};
        EXPECT_EQ(ReadAll(stream), Utf16(text));
    }
}

TEST_F(TextStreamFiles, SmallAndOddSources) {
    const struct {
        const char* name;
        // Sources with zero bytes pass their length to std::string, since a bare literal would
        // stop at the first zero. The 7-byte case is two mark bytes, two whole units and a single
        // byte left over.
        std::string bytes;
        unsigned int wantEncoding;
        std::u16string wantText;
    } cases[] = {
        {"empty file", "", textstream::EightBit, u""},
        {"only a UTF-16LE mark", "\xFF\xFE", textstream::Utf16LittleEndian, u""},
        // "iso-8859-1" names the en_US locale, whose code page is 850.
        {"a lone FF byte is 8-bit text", "\xFF", textstream::EightBit, u"\u00A0"},
        {"odd UTF-16 length drops the last byte", std::string("\xFF\xFE" "A\0B\0C", 7),
         textstream::Utf16LittleEndian, u"AB"},
        {"big-endian units arrive in machine order", std::string("\xFE\xFF\x30\x42\x00Z", 6),
         textstream::Utf16BigEndian, u"\u3042Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = directory.File("small");
        rez_test::WriteWholeFile(path, c.bytes);
        textstream stream{sstring(path.c_str())};
        // A known single-byte code set, so the lone byte does not depend on the
        // machine's locale.
        LOCALE* latin = Locale_Create("iso-8859-1");
        // The caller's LOCALE is destroyed before anything is read, so the stream must not depend
        // on that record after setLocale returns.
        stream.setLocale(latin);
        Locale_Destroy(latin);
        EXPECT_EQ(stream.getEncoding(), c.wantEncoding);
        // On an empty source, peek and pop give 0 and the position stays at "0 0": reaching the
        // end does not count as a character.
        if (c.bytes.empty()) {
            EXPECT_EQ(stream.peek(), 0);
            EXPECT_EQ(stream.pop(), 0);
            EXPECT_EQ(UnitsOf(stream.getPos().getText()), u"0 0");
        }
        EXPECT_EQ(ReadAll(stream), c.wantText);
        // Reading past the end is allowed and gives 0 again.
        EXPECT_EQ(stream.pop(), 0);
    }
}

TEST_F(TextStreamFiles, UtfEightMarkOutranksTheLocale) {
    // Without the mark this text would go through the locale's code set.
    const std::string path = directory.File("bom.txt");
    WriteConverted(path, kMixed, "UTF-8", "\xEF\xBB\xBF");
    textstream stream{sstring(path.c_str())};
    // This LOCALE's code set is single-byte. If it won over the mark, the two UTF-8 bytes of "ü",
    // C3 BC, would come out as two characters.
    LOCALE* latin = Locale_Create("iso-8859-1");
    stream.setLocale(latin);
    Locale_Destroy(latin);
    EXPECT_EQ(ReadAll(stream), Utf16(kMixed));
    EXPECT_EQ(stream.getCodeset(), "UTF-8");
}

TEST_F(TextStreamFiles, LocaleSetBeforeReadingDecidesTheCodeSet) {
    // The declaration names UTF-8, but a locale set first switches the search off.
    const std::string text = "<meta charset=utf-8>" + kJapanese;
    const std::string path = directory.File("japanese");
    WriteConverted(path, text, "SHIFT_JIS");
    textstream stream{sstring(path.c_str())};
    LOCALE* japanese = Locale_Create("ja_JP");
    stream.setLocale(japanese);
    Locale_Destroy(japanese);
    EXPECT_EQ(ReadAll(stream), Utf16(text));
}

TEST_F(TextStreamFiles, OnlyTheFirstBlockIsSearchedForADeclaration) {
    // The 20,000 spaces push the declaration beyond the first 16,384 bytes.
    const std::string text = std::string(20000, ' ') + "<meta charset=utf-8>" + kMixed;
    const std::string path = directory.File("late");
    WriteConverted(path, text, "UTF-8");
    textstream stream{sstring(path.c_str())};
    // Reading everything takes the stream past the late declaration before the code set is
    // checked. What is used instead depends on the machine's locale, so the test only says what it
    // must not be.
    const sstring all = stream.toString();
    EXPECT_NE(stream.getCodeset(), "utf-8");
}

TEST_F(TextStreamFiles, OpeningErrors) {
    const std::string missing = directory.File("missing.html");
    try {
        textstream stream{sstring(missing.c_str())};
        FAIL() << "a missing file opened";
    } catch (const deruError& error) {
        EXPECT_EQ(error.code, ENOENT);
        EXPECT_EQ(error.text.getLength(), 0u);
    }

    // A missing file is reported in two ways: the constructor throws, while open returns 0 and
    // leaves the stream closed.
    textstream unopened;
    EXPECT_EQ(unopened.open(sstring(missing.c_str())), 0);
    EXPECT_EQ(unopened.isOpen(), 0);

    const std::string present = directory.File("present");
    rez_test::WriteWholeFile(present, "abc");
    textstream stream{sstring(present.c_str())};
    // The stream already has a file open, so a second open throws instead of returning 0.
    EXPECT_EQ(ErrorCodeOf([](textstream& s) { s.open(reinterpret_cast<const unsigned char*>("x")); },
                          stream),
              16);
    stream.close();
    EXPECT_EQ(ErrorCodeOf([](textstream& s) { (void)s.getPos(); }, stream), 9);
    EXPECT_EQ(ErrorCodeOf([](textstream& s) { s.rewind(); }, stream), 9);
    EXPECT_EQ(ErrorCodeOf([](textstream& s) { (void)s.advance(1); }, stream), 9);
    EXPECT_EQ(ErrorCodeOf([](textstream& s) {
                  unsigned short out[4];
                  (void)s.pop(out, 3);
              },
                          stream),
              9);
    // On the closed stream popPos reports 22, not the 9 that the calls above give.
    EXPECT_EQ(ErrorCodeOf([](textstream& s) { s.popPos(); }, stream), 22);
}

TEST(TextStreamMemory, ReadsBuffersAndReleasesOwnedOnes) {
    const std::string text = "\xFF\xFEh\0i\0";
    unsigned char* owned = static_cast<unsigned char*>(std::malloc(6));
    std::memcpy(owned, "\xFF\xFEh\0i\0", 6);
    // The last argument, 1, hands the malloc'ed buffer to the stream, so the test must not free it
    // as well.
    textstream ownedStream(owned, 6, 1);  // freed by the stream; ASan checks it
    EXPECT_EQ(UnitsOf(ownedStream.toString()), u"hi");

    unsigned char borrowed[] = {'a', 'b', 'c'};
    // With 0 the buffer stays the caller's. It is a stack array, so the stream must not free it,
    // and it has to outlive the stream, which still reads from it after close.
    textstream borrowedStream(borrowed, 3, 0);
    EXPECT_EQ(borrowedStream.pop(), 'a');
    borrowedStream.close();
    // A closed memory stream still reads its source, as the single-unit forms do
    // not check the open flag.
    EXPECT_EQ(borrowedStream.pop(), 'b');
}

TEST(DataStream, DeliversTheStringsUnitsUnconverted) {
    // A leading U+FEFF is ordinary text here: the mark length is 0 and the unit comes back in the
    // output.
    sstring text(reinterpret_cast<const unsigned short*>(u"\uFEFFmark stays, \u3042 too"));
    datastream stream(text);
    EXPECT_EQ(stream.isOpen(), 1);
    EXPECT_EQ(stream.getMarkLength(), 0u);
    text.set(reinterpret_cast<const unsigned short*>(u"changed"));  // the stream has its own copy
    EXPECT_EQ(UnitsOf(stream.toString()), u"\uFEFFmark stays, \u3042 too");

    sstring empty;
    // An empty string still makes an open stream; it is simply at its end from the start.
    datastream nothing(empty);
    EXPECT_EQ(nothing.isOpen(), 1);
    EXPECT_EQ(nothing.peek(), 0);
    EXPECT_EQ(nothing.toString().getLength(), 0u);
}

}  // namespace
