/*
 * Checks the conversions between UTF-16 units and 8-bit code sets, taking the expected results for
 * the sample texts from the iconv and uconv programs, run as child processes. A sample starts as
 * UTF-8, is encoded by the tools, then goes through the library both ways; UTF-16LE bytes from the
 * tools become units through FromUtf16le. Other cases cover failure, fallback, null pointers,
 * per-thread result buffers and converter reuse. Tests that set a default LOCALE clear it before
 * destroying that LOCALE, so the default does not outlive its object.
 */
#include "runtime/text/unicode_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text/char_strings.h"
#include "runtime/text/locales.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using U16 = std::basic_string<unsigned short>;

U16 FromUtf16le(const std::string& bytes) {
    U16 units;
    // Low byte first: E5 65 becomes 0x65E5. The unsigned char casts keep a byte such as 0xE5 from
    // being sign-extended into the high half, and an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<unsigned short>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

// The inverse of FromUtf16le: 0x65E5 becomes E5 65. No byte order mark is written, which suits a
// tool told UTF-16LE.
std::string ToUtf16le(const U16& units) {
    std::string bytes;
    for (unsigned short unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

const unsigned char* B(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

class Conversion : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a default left set by an aborted test does not reach the
    // next one.
    void TearDown() override { Locale_SetDefault(nullptr); }

    // Converts a file with a tool and returns its output.
    std::string Tool(const std::vector<std::string>& argv, const std::string& input) {
        rez_test::ChildOptions options;
        // A running number gives each call its own input file, so one test can run the tools many
        // times in the same folder.
        options.input_path = dir.File("in-" + std::to_string(serial++));
        rez_test::WriteWholeFile(options.input_path, input);
        const rez_test::ChildResult converted = rez_test::RunChild(argv, options);
        EXPECT_EQ(converted.exit_status, 0) << argv[0] << ": " << converted.err;
        return converted.out;
    }

    std::string Iconv(const std::string& from, const std::string& to, const std::string& input) {
        return Tool({"iconv", "-f", from, "-t", to}, input);
    }

    std::string Uconv(const std::string& from, const std::string& to, const std::string& input) {
        // The substitute callback makes uconv replace what it cannot convert rather than stop,
        // which lets malformed input have an expected result.
        return Tool({"uconv", "--callback", "substitute", "-f", from, "-t", to}, input);
    }

    rez_test::TempDir dir;
    int serial = 0;
};

// One text under the names it needs: codeset goes to the library and uconv, iconv_name to iconv,
// which is given EUC-KR where the others get ksc_5601. A null locale skips the LOCALE half of the
// test.
struct Sample {
    const char* codeset;    // our converter name
    const char* iconv_name;  // glibc's name of the same code page
    const char* locale;     // a locale that selects it, or null
    const char* utf8_text;
};

// The texts are UTF-8. A literal is split where the next letter could be read as a hex digit:
// "\x9F" "e" would otherwise become one overlong escape. The UTF-8 row includes characters beyond
// 0xFFFF, which take surrogate pairs in UTF-16.
const Sample kSamples[] = {
    {"cp850", "CP850", "de_DE", "Gr\xC3\xBC\xC3\x9F" "e, \xC3\x91" "and\xC3\xBA \xC2\xBD \xE2\x95\x94"},
    {"cp932", "CP932", "ja_JP",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 "
     "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85 abc"},
    {"ksc_5601", "EUC-KR", "ko_KR",
     "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8 \xE6\xBC\xA2\xE5\xAD\x97"},
    {"BIG5", "BIG5", "zh_TW", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87\xE6\xB8\xAC\xE8\xA9\xA6 x"},
    {"GBK", "GBK", "zh_CN", "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95"},
    {"UTF-8", "UTF-8", nullptr,
     "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xF0\x90\x8D\x88"},
};

TEST_F(Conversion, AgreesWithIconvAndUconvOnSampleFiles) {
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.codeset);
        const std::string encoded = Iconv("UTF-8", sample.iconv_name, sample.utf8_text);
        ASSERT_FALSE(encoded.empty());
        EXPECT_EQ(Uconv("UTF-8", sample.codeset, sample.utf8_text), encoded);
        const U16 units = FromUtf16le(Iconv("UTF-8", "UTF-16LE", sample.utf8_text));

        // Four slots a unit plus spare, so the conversion cannot run out of room. The non-zero
        // fill means that a missing terminator shows up as wrong text instead of being hidden by
        // zeros.
        std::vector<unsigned short> wide(units.size() * 4 + 4, 0xAAAA);
        EXPECT_TRUE(ConvertToUnicode(sample.codeset, wide.data(), encoded.c_str(),
                                     static_cast<unsigned int>(wide.size())));
        EXPECT_EQ(U16(wide.data()), units);

        std::vector<char> narrow(units.size() * 4 + 4, 'Z');
        EXPECT_TRUE(ConvertToOEM(sample.codeset, narrow.data(), units.c_str(),
                                 static_cast<unsigned int>(narrow.size())));
        EXPECT_EQ(std::string(narrow.data()), encoded);

        if (sample.locale == nullptr) continue;
        // The same through a LOCALE naming the language.
        LOCALE* locale = Locale_Create(sample.locale);
        ASSERT_NE(locale, nullptr);
        std::vector<unsigned char> bytes(narrow.size());
        EXPECT_TRUE(UnicodeToAnsi(bytes.data(), units.c_str(), static_cast<unsigned int>(bytes.size()),
                                  static_cast<const LOCALE*>(locale)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data())), encoded);
        // Refilled so that the result of the first conversion cannot pass for that of the second.
        std::fill(wide.begin(), wide.end(), 0xAAAA);
        EXPECT_TRUE(AnsiToUnicode(wide.data(), B(encoded.c_str()), static_cast<unsigned int>(wide.size()),
                                  static_cast<const LOCALE*>(locale)));
        EXPECT_EQ(U16(wide.data()), units);
        Locale_Destroy(locale);
    }
}

TEST_F(Conversion, MalformedInputIsSubstitutedAsUconvDoes) {
    // Invalid and truncated byte sequences, and unpaired surrogates.
    const struct { const char* codeset; std::string bytes; } to_unicode[] = {
        {"UTF-8", "a\xFF" "b\xC3"},
        {"cp932", "x\x81\x20y\x93"},
        {"BIG5", "\xA4\xA4\xFF\xFF"},
    };
    for (const auto& c : to_unicode) {
        SCOPED_TRACE(c.codeset);
        // Bad input still counts as success: 0xFF is not UTF-8 at all, a final 0xC3 or 0x93 lacks
        // its second byte, and 0x20 cannot follow the lead byte 0x81. The replacements must match
        // uconv's.
        const U16 expected = FromUtf16le(Uconv(c.codeset, "UTF-16LE", c.bytes));
        std::vector<unsigned short> wide(c.bytes.size() * 4 + 4);
        EXPECT_TRUE(AnsiToUnicode(wide.data(), B(c.bytes.c_str()), static_cast<unsigned int>(wide.size()),
                                  c.codeset));
        EXPECT_EQ(U16(wide.data()), expected);
    }

    const struct { const char* codeset; U16 units; } from_unicode[] = {
        {"UTF-8", {'a', 0xD800, 'b', 0xDC00, 'c'}},
        {"UTF-8", {'a', 0xD83D}},
        {"cp850", {'a', 0x4E00, 0xDFFF}},
        {"ksc_5601", {0xD55C, 0xD800}},
    };
    for (const auto& c : from_unicode) {
        SCOPED_TRACE(c.codeset);
        const std::string expected = Uconv("UTF-16LE", c.codeset, ToUtf16le(c.units));
        std::vector<unsigned char> narrow(c.units.size() * 4 + 4);
        // For unpaired surrogates and the character cp850 lacks, the test compares the bytes and
        // leaves the return value open.
        UnicodeToAnsi(narrow.data(), c.units.c_str(), static_cast<unsigned int>(narrow.size()), c.codeset);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(narrow.data())), expected);
    }
}

TEST_F(Conversion, PlainAsciiBytesReadAsTheirCodesetSaysInEveryCodeset) {
    // ASCII-compatible code sets take the short way; EBCDIC and the multi-byte
    // ones must still read the same bytes as their own characters.
    const std::string text = "Key=value; <b>x</b> ~\\ 09";
    for (const char* codeset : {"UTF-8", "ISO-8859-1", "US-ASCII", "IBM037", "cp932"}) {
        SCOPED_TRACE(codeset);
        // The expected text comes from uconv because the same byte differs by code set: 0x4B is K
        // in ASCII but a full stop in IBM037.
        const U16 expected = FromUtf16le(Uconv(codeset, "UTF-16LE", text));
        ASSERT_FALSE(expected.empty());
        std::vector<unsigned short> wide(text.size() + 1, 0xAAAA);
        EXPECT_TRUE(ConvertToUnicode(codeset, wide.data(), text.c_str(), static_cast<unsigned int>(wide.size())));
        EXPECT_EQ(U16(wide.data()), expected);
    }
}

TEST_F(Conversion, UnknownCodesetFailsAndFallsBack) {
    unsigned short wide[8];
    std::fill(std::begin(wide), std::end(wide), 0xAAAA);
    // ConvertToUnicode reports failure and leaves the target alone, whereas AnsiToUnicode below
    // also returns false but fills the target by widening each byte: C4 becomes 0x00C4.
    EXPECT_FALSE(ConvertToUnicode("no-such-codeset", wide, "abc", 8));
    EXPECT_EQ(wide[0], 0xAAAA);  // untouched
    EXPECT_FALSE(ConvertToUnicode("", wide, "abc", 8));

    EXPECT_FALSE(AnsiToUnicode(wide, B("\xC4z"), 8, "no-such-codeset"));
    EXPECT_EQ(U16(wide), (U16{0xC4, 'z'}));

    // Low bytes, but a unit whose low byte is 0 must not end the text early.
    const U16 units = {0x4E00, 'A', 0x0141, 0x2000, 'z'};
    unsigned char narrow[8];
    EXPECT_FALSE(UnicodeToAnsi(narrow, units.c_str(), 8, "no-such-codeset"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(narrow)), "?AA?z");
}

TEST_F(Conversion, FullTargetFailsAndFallbackStaysTerminated) {
    unsigned short wide[3];
    // Exactly the text's length: no room for the terminator.
    EXPECT_FALSE(ConvertToUnicode("UTF-8", wide, "abc", 3));
    // This also returns false, but it still writes what fits: two units and the terminator in
    // three slots.
    EXPECT_FALSE(AnsiToUnicode(wide, B("abc"), 3, "UTF-8"));
    EXPECT_EQ(U16(wide), (U16{'a', 'b'}));

    const U16 kanji = {0x65E5, 0x672C};
    unsigned char narrow[4];  // UTF-8 needs 6 bytes plus the terminator
    EXPECT_FALSE(UnicodeToAnsi(narrow, kanji.c_str(), 4, "UTF-8"));
    // 0x65E5 keeps E5 and 0x672C keeps 2C, a comma.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(narrow)), "\xE5,");  // the low bytes

    EXPECT_TRUE(ConvertToUnicode("UTF-8", wide, "ab", 3));
    EXPECT_EQ(U16(wide), (U16{'a', 'b'}));
}

TEST_F(Conversion, NullPointers) {
    unsigned short wide[4] = {'x', 'x', 0, 0};
    // A null source counts as empty text, so the target gets just a terminator and the call
    // succeeds; a null target fails.
    EXPECT_TRUE(ConvertToUnicode("UTF-8", wide, nullptr, 4));
    EXPECT_EQ(wide[0], 0);
    unsigned char narrow[4] = {'x', 0};
    EXPECT_TRUE(UnicodeToAnsi(narrow, nullptr, 4, "UTF-8"));
    EXPECT_EQ(narrow[0], 0);
    EXPECT_FALSE(AnsiToUnicode(nullptr, B("abc"), 4, "UTF-8"));
    EXPECT_FALSE(UnicodeToAnsi(nullptr, wide, 4, nullptr));
    EXPECT_EQ(ToAnsi16(nullptr), nullptr);
    EXPECT_EQ(ToUnicode8(nullptr), nullptr);
}

TEST_F(Conversion, NullCodesetUsesTheDefaultLocale) {
    LOCALE* korean = Locale_Create("ko_KR");
    Locale_SetDefault(korean);
    const std::string utf8 = "\xED\x95\x9C\xEA\xB8\x80";
    const std::string expected = Iconv("UTF-8", "EUC-KR", utf8);
    const U16 units = FromUtf16le(Iconv("UTF-8", "UTF-16LE", utf8));

    char narrow[16];
    EXPECT_TRUE(ConvertToOEM(nullptr, narrow, units.c_str(), sizeof narrow));
    EXPECT_EQ(std::string(narrow), expected);
    unsigned short wide[16];
    EXPECT_TRUE(AnsiToUnicode(wide, B(expected.c_str()), 16, nullptr));
    EXPECT_EQ(U16(wide), units);

    Locale_SetDefault(nullptr);
    Locale_Destroy(korean);
}

TEST_F(Conversion, LibraryBuffersConvertDoubleByteTextWithoutFallback) {
    LOCALE* japanese = Locale_Create("ja_JP");
    Locale_SetDefault(japanese);
    const std::string utf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // three kanji
    const std::string expected = Iconv("UTF-8", "CP932", utf8);
    const U16 units = FromUtf16le(Iconv("UTF-8", "UTF-16LE", utf8));

    const unsigned char* narrow = ToAnsi16(units.c_str());
    ASSERT_NE(narrow, nullptr);
    // A fallback to low bytes would give three bytes; the code page gives six.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(narrow)), expected);
    const unsigned short* wide = ToUnicode8(B(expected.c_str()));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(U16(wide), units);

    Locale_SetDefault(nullptr);
    Locale_Destroy(japanese);
}

TEST_F(Conversion, LibraryBuffersArePerThread) {
    LOCALE* western = Locale_Create("en_US");
    Locale_SetDefault(western);
    const U16 mine = {'m', 'i', 'n', 'e'};
    const unsigned char* narrow = ToAnsi16(mine.c_str());
    const unsigned short* wide = ToUnicode8(B("wide"));

    // The pointers taken above must survive another thread's conversions. Its longer text, 500
    // units, would overwrite or move a shared buffer.
    std::thread other([] {
        const U16 theirs(500, 'x');
        const unsigned char* their_narrow = ToAnsi16(theirs.c_str());
        ASSERT_NE(their_narrow, nullptr);
        EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(their_narrow)), 500u);
        ASSERT_NE(ToUnicode8(B("theirs")), nullptr);
    });
    other.join();

    EXPECT_STREQ(reinterpret_cast<const char*>(narrow), "mine");
    EXPECT_EQ(U16(wide), (U16{'w', 'i', 'd', 'e'}));
    // Also atol16 keeps its hands off the buffer.
    EXPECT_EQ(atol16(U16{'4', '2'}.c_str()), 42);
    EXPECT_STREQ(reinterpret_cast<const char*>(narrow), "mine");

    Locale_SetDefault(nullptr);
    Locale_Destroy(western);
}

TEST_F(Conversion, ReusedConverterStartsFromACleanState) {
    // A stateful code set left mid-way by an overflowing conversion must convert
    // the next text exactly as a fresh converter does.
    const std::string utf8 = "a\xE6\x97\xA5\xE6\x9C\xAC" "b\xE8\xAA\x9E";
    const U16 units = FromUtf16le(Iconv("UTF-8", "UTF-16LE", utf8));
    const std::string expected = Uconv("UTF-8", "ISO-2022-JP", utf8);
    char tiny[5];
    // 'a' takes one byte and the escape to two-byte mode three, so the fifth byte cannot hold a
    // two-byte kanji and the conversion stops in two-byte mode. A converter kept in that mode
    // would spoil the next text.
    EXPECT_FALSE(ConvertToOEM("ISO-2022-JP", tiny, units.c_str(), sizeof tiny));
    char roomy[64];
    ASSERT_TRUE(ConvertToOEM("ISO-2022-JP", roomy, units.c_str(), sizeof roomy));
    EXPECT_EQ(std::string(roomy), expected);

    unsigned short back_tiny[2];
    // Decoding overflows in the same way: 'a' and the first kanji fill both units while the input
    // is in two-byte mode.
    EXPECT_FALSE(ConvertToUnicode("ISO-2022-JP", back_tiny, expected.c_str(), 2));
    unsigned short back[32];
    ASSERT_TRUE(ConvertToUnicode("ISO-2022-JP", back, expected.c_str(), 32));
    EXPECT_EQ(U16(back), units);
}

}  // namespace
