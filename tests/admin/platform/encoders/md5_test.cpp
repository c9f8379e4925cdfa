/*
 * Checks MD5 digests against known values, the md5sum program and piecewise input, and checks the
 * conversion between keys and hex text. MD5_CreateKey has two meanings, told apart by its
 * arguments: with a length it digests memory, without one it takes a NUL-terminated path and
 * digests that file. KeyText and KeyTextOf turn keys into upper-case text so that failures show
 * readable digests. The 16-bit overloads are held against the results of the 8-bit ones.
 */
#include "admin/platform/encoders/md5.h"

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace {

std::string KeyText(const unsigned char* key) {
    unsigned char text[MD5_KEY_TEXT_SIZE];
    MD5_KeyToString(key, text);
    // The string is built up to the NUL, so the text buffer must have room for the terminator
    // after the 32 hex digits.
    return reinterpret_cast<char*>(text);
}

std::string KeyTextOf(const std::string& bytes) {
    unsigned char key[MD5_KEY_SIZE];
    EXPECT_TRUE(MD5_CreateKey(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key));
    return KeyText(key);
}

std::string Upper(std::string text) {
    // The cast to unsigned char is required, since toupper is undefined for negative values other
    // than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(EncodersMd5, KnownDigestsInUpperCase) {
    // The empty message is valid input here, unlike in the base64 encoder. The 80-digit message is
    // longer than one 64-byte block.
    const struct {
        std::string message, digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyTextOf(c.message), c.digest) << c.message;
}

TEST(EncodersMd5, IncrementalAppendsEqualOneShot) {
    const std::string bytes = radiz_test::RandomBytes(10000, 3);
    md5_state_s state;
    md5_init(&state);
    // The step runs 1, 4, 13, 40, 24 and so on, between 1 and 97, so pieces end at varying places
    // within the 64-byte blocks. The position advances by the old step before the new one is
    // computed.
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 97 + 1) {
        // Cuts the last piece to what is left, as the step may reach past the end.
        const std::size_t take = std::min(step, bytes.size() - at);
        md5_append(&state, reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(take));
    }
    unsigned char key[MD5_KEY_SIZE];
    md5_finish(&state, key);
    EXPECT_EQ(KeyText(key), KeyTextOf(bytes));
}

TEST(EncodersMd5, KeyTextReadsBackInEitherCase) {
    unsigned char key[MD5_KEY_SIZE];
    unsigned char read[MD5_KEY_SIZE];
    const std::string message = "abc";
    MD5_CreateKey(reinterpret_cast<const unsigned char*>(message.data()), message.size(), key);
    const std::string text = KeyText(key);
    // No length is passed, so c_str() is used to guarantee the closing NUL.
    MD5_StringToKey(reinterpret_cast<const unsigned char*>(text.c_str()), read);
    EXPECT_TRUE(MD5_AreKeysEqual(key, read));
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    MD5_StringToKey(reinterpret_cast<const unsigned char*>(lower.c_str()), read);
    EXPECT_TRUE(MD5_AreKeysEqual(key, read));

    std::uint16_t wide[MD5_KEY_TEXT_SIZE];
    MD5_KeyToString(key, wide);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), std::u16string(text.begin(), text.end()));
    MD5_StringToKey(wide, read);
    EXPECT_TRUE(MD5_AreKeysEqual(key, read));

    unsigned char copy[MD5_KEY_SIZE];
    MD5_CopyKey(copy, key);
    EXPECT_TRUE(MD5_AreKeysEqual(copy, key));
    // Changes one bit of the last byte, which a comparison that stops short of all 16 bytes would
    // miss.
    copy[15] ^= 1;
    EXPECT_FALSE(MD5_AreKeysEqual(copy, key));
}

TEST(EncodersMd5, ShortOrBrokenTextStopsAtTheFirstBadPair) {
    unsigned char key[MD5_KEY_SIZE];
    // The pairs 01 and 02 are stored, "zz" ends the reading and 04 is never used. The array starts
    // uninitialised, so the zeros in the rest must come from the call itself.
    MD5_StringToKey(reinterpret_cast<const unsigned char*>("0102zz04"), key);
    const unsigned char want[MD5_KEY_SIZE] = {1, 2};
    EXPECT_TRUE(MD5_AreKeysEqual(key, want));
    // Half a pair stores nothing, and the 1 and 2 from the call before must be gone.
    MD5_StringToKey(reinterpret_cast<const unsigned char*>("0"), key);
    const unsigned char zero[MD5_KEY_SIZE] = {};
    EXPECT_TRUE(MD5_AreKeysEqual(key, zero));
}

// Sizes around the 64-byte block and the 56-byte padding limit, and one that
// spans several read chunks.
TEST(EncodersMd5, FileKeysMatchMd5sum) {
    radiz_test::TempDir dir;
    // Padding adds at least 9 bytes: 55 + 9 fills one block exactly while 56 needs a second, and
    // 119 and 120 do the same at the next block boundary.
    for (const std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 3000001u}) {
        SCOPED_TRACE(size);
        const std::string path = dir.File("file " + std::to_string(size));
        radiz_test::WriteWholeFile(path, radiz_test::RandomBytes(size, static_cast<unsigned>(size) + 1));
        const auto reference = radiz_test::RunProgram({"md5sum", path});
        ASSERT_EQ(reference.exit_status, 0) << reference.standard_error;
        unsigned char key[MD5_KEY_SIZE];
        ASSERT_TRUE(MD5_CreateKey(reinterpret_cast<const unsigned char*>(path.c_str()), key));
        // md5sum prints 32 lower-case digits followed by the file name, hence the cut and the
        // change of case.
        EXPECT_EQ(KeyText(key), Upper(reference.standard_output.substr(0, 32)));

        // Widening char by char gives the right path only while it is plain ASCII.
        const std::u16string wide_path(path.begin(), path.end());
        unsigned char wide_key[MD5_KEY_SIZE];
        ASSERT_TRUE(MD5_CreateKey(reinterpret_cast<const std::uint16_t*>(wide_path.c_str()), wide_key));
        EXPECT_TRUE(MD5_AreKeysEqual(key, wide_key));
    }
}

TEST(EncodersMd5, FileKeyFailsForWhatCannotBeRead) {
    radiz_test::TempDir dir;
    unsigned char key[MD5_KEY_SIZE] = {};
    const std::string missing = dir.File("missing");
    EXPECT_FALSE(MD5_CreateKey(reinterpret_cast<const unsigned char*>(missing.c_str()), key));
    EXPECT_FALSE(MD5_CreateKey(reinterpret_cast<const unsigned char*>(dir.path().c_str()), key)) << "a directory";
    EXPECT_FALSE(MD5_CreateKey(reinterpret_cast<const unsigned char*>(""), key));
    const std::uint16_t empty[1] = {0};
    EXPECT_FALSE(MD5_CreateKey(empty, key));
    // The cast selects the 16-bit path overload, since a bare nullptr would be ambiguous.
    EXPECT_FALSE(MD5_CreateKey(static_cast<const std::uint16_t*>(nullptr), key));
}

}  // namespace
