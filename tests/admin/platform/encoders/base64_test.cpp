/*
 * Checks the base64 functions against fixed vectors, the coreutils base64 program and random data.
 * Encode and Decode wrap the C-style calls: they take the allocated buffer, check the zero after
 * its end, copy it into a std::string and release it with free. A refusal comes back as
 * "<failed>", so tests can compare results as plain strings. Tests that look at out-parameters or
 * at the 16-bit overloads call the library directly and free the buffers themselves.
 */
#include "admin/platform/encoders/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.h"

namespace {

using radiz_test::RandomBytes;

// The marker cannot be mistaken for real output, because '<' is not in the base64 alphabet.
// Reading text[length] relies on the buffer holding one element more than the reported length.
std::string Encode(const std::string& bytes) {
    unsigned char* text = nullptr;
    unsigned long length = 0;
    if (!Base64_Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &text, &length)) {
        return "<failed>";
    }
    EXPECT_EQ(text[length], 0) << "encoded text must end with NUL";
    std::string result(reinterpret_cast<char*>(text), length);
    std::free(text);
    return result;
}

// Decodes with one of the 8-bit forms; "<failed>" when it refuses.
std::string Decode(const std::string& text, bool ignore_blanks = false) {
    unsigned char* data = nullptr;
    unsigned long length = 0;
    const auto* units = reinterpret_cast<const unsigned char*>(text.data());
    const bool ok = ignore_blanks ? Base64_DecodeIgnoreWS(units, text.size(), &data, &length)
                                  : Base64_Decode(units, text.size(), &data, &length);
    if (!ok) return "<failed>";
    EXPECT_EQ(data[length], 0) << "decoded data must be followed by a zero byte";
    std::string result(reinterpret_cast<char*>(data), length);
    std::free(data);
    return result;
}

// Widens unit by unit, which is right only for ASCII such as base64 text; a negative char would be
// sign-extended.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(EncodersBase64, KnownVectorsEncodeAndDecode) {
    // The last case needs an explicit length, since a literal that starts with NUL would give an
    // empty string. Its bytes 00 FF FE split into the 6-bit values 0, 15, 63 and 62, which are A,
    // P, / and +, so both non-alphanumeric characters are covered.
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Encode(c.bytes), c.text);
        EXPECT_EQ(Decode(c.text), c.bytes);
    }
}

TEST(EncodersBase64, RefusesWhatCannotBeCoded) {
    unsigned char* data = nullptr;
    unsigned long length = 0;
    const unsigned char byte = 'x';
    EXPECT_FALSE(Base64_Encode(&byte, 0, &data, &length)) << "zero bytes";
    EXPECT_FALSE(Base64_Encode(nullptr, 1, &data, &length));
    // The cast selects the 8-bit overload; a bare nullptr would fit the 16-bit one equally well.
    EXPECT_FALSE(Base64_Encode(&byte, 1, static_cast<unsigned char**>(nullptr), &length));
    EXPECT_EQ(Decode("Zm9"), "<failed>") << "length not a multiple of 4";
    EXPECT_EQ(Decode(""), "<failed>");
    EXPECT_EQ(Decode(" \t\r\n ", true), "<failed>") << "blanks only";
    // These two checks cover the direct Base64_Encode calls only, as the Decode helper uses
    // variables of its own.
    EXPECT_EQ(data, nullptr) << "out-parameters keep their contents on failure";
    EXPECT_EQ(length, 0u);
}

// Padding shortens only the group it stands in: "Zg==" gives "f" and the following "Zm9v" still
// gives "foo". In the last case no '=' is present, so four zero values yield three full zero
// bytes.
TEST(EncodersBase64, EachGroupDecodesOnItsOwn) {
    EXPECT_EQ(Decode("Zg==Zm9v"), "ffoo") << "padding inside the text";
    EXPECT_EQ(Decode("Zm8=Zg=="), "fof");
    // Characters outside the alphabet count as 0 rather than failing.
    EXPECT_EQ(Decode("A\x80\x80\x80"), std::string(3, '\0'));
}

TEST(EncodersBase64, IgnoresBlanksAnywhere) {
    const std::string bytes = RandomBytes(301, 7);
    const std::string text = Encode(bytes);
    std::string spread;
    for (std::size_t i = 0; i < text.size(); ++i) {
        spread += text[i];
        // Since 7 and 4 have no common factor, the breaks fall at every position within a group of
        // four, the first one right after the first character.
        if (i % 7 == 0) spread += " \t";
        if (i % 19 == 0) spread += "\r\n";
    }
    EXPECT_EQ(Decode(spread, true), bytes);
    // The 404 characters gain 116 and 44 blanks, 564 in all, still a multiple of 4. The length
    // rule therefore does not refuse the text, and the blanks spoil the decoded bytes instead.
    EXPECT_NE(Decode(spread, false), bytes) << "the plain form takes blanks as characters";
}

TEST(EncodersBase64, Utf16FormsMatchTheEightBitForms) {
    const std::string bytes = RandomBytes(1000, 11);
    std::uint16_t* wide = nullptr;
    unsigned long wide_length = 0;
    ASSERT_TRUE(Base64_Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &wide, &wide_length));
    // The length counts 16-bit units, not bytes, and the terminator is a whole unit.
    EXPECT_EQ(wide[wide_length], 0);
    const std::string narrow = Encode(bytes);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide), wide_length), Widen(narrow));

    unsigned char* data = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(Base64_Decode(wide, wide_length, &data, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), bytes);
    // Must be freed here because the next decode overwrites the pointer.
    std::free(data);

    const std::u16string spread = u"  " + Widen(narrow.substr(0, 40)) + u"\n\t" + Widen(narrow.substr(40)) + u"\r\n";
    ASSERT_TRUE(Base64_DecodeIgnoreWS(reinterpret_cast<const std::uint16_t*>(spread.data()), spread.size(), &data,
                                      &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), bytes);
    std::free(data);
    std::free(wide);
}

// The encoder must agree with coreutils on every length class and on random data.
TEST(EncodersBase64, MatchesCoreutilsOnRandomFiles) {
    radiz_test::TempDir dir;
    // The sizes leave remainders 0, 1 and 2 when divided by 3, so each padding form occurs. 57
    // bytes make 76 characters, one full line in the default coreutils output.
    for (const std::size_t size : {1u, 2u, 3u, 4u, 5u, 57u, 1000u, 65537u}) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        const std::string path = dir.File("data");
        radiz_test::WriteWholeFile(path, bytes);
        // Without -w0 the tool breaks its output into lines, and the exact comparison would fail.
        const auto reference = radiz_test::RunProgram({"base64", "-w0", path});
        ASSERT_EQ(reference.exit_status, 0) << reference.standard_error;
        EXPECT_EQ(Encode(bytes), reference.standard_output);
        EXPECT_EQ(Decode(reference.standard_output), bytes);
    }
}

TEST(EncodersBase64, RoundTripsRandomData) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        // The size runs from 1 to 777 and is never 0, which the encoder refuses; seed 60 gives 780
        // % 777 + 1 = 4 bytes.
        const std::string bytes = RandomBytes(seed * 13 % 777 + 1, seed, seed % 3 == 0 ? 4 : 256);
        ASSERT_EQ(Decode(Encode(bytes)), bytes) << "seed " << seed;
    }
}

}  // namespace
