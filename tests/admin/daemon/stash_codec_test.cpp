/*
 * Checks the codec that turns a UTF-16 password into 16-bit words and then into a byte string. The
 * tests go forward through EncodeStash and StashBytes and back through StashWords and DecodeStash.
 * They also look at the byte form itself and at input cut at each possible word.
 */
#include "admin/daemon/net/stash_codec.h"

#include <gtest/gtest.h>

namespace {

TEST(DrunamdStash, RoundTripsAnyUtf16Text) {
    const std::u16string cases[] = {
        u"S3cret", u"p", u"a much longer password with blanks and ~!@#$%^&*()", u"\u00e9t\u00e9 \u4e2d\u6587",
        std::u16string(u"\uffff\u0001\u8000", 3), std::u16string(200, u'x'),
    };
    for (const std::u16string& password : cases) {
        const std::vector<std::uint16_t> words = EncodeStash(password);
        EXPECT_EQ(DecodeStash(words), password);
        EXPECT_EQ(DecodeStash(StashWords(StashBytes(words))), password);
    }
}

TEST(DrunamdStash, HoldsAnEvenNumberOfBytesAndNoPasswordText) {
    const std::string bytes = StashBytes(EncodeStash(u"S3cretS3cret"));
    EXPECT_EQ(bytes.size() % 2, 0u);
    // One word for each of the 12 characters would give exactly 24 bytes, so this needs at least
    // one character to take more.
    EXPECT_GT(bytes.size(), 2 * 12u) << "a character takes one to sixteen words";
    EXPECT_EQ(bytes.find("S3cret"), std::string::npos);
    // The three-digit octal escape ends before the 3, giving the five bytes S, 0, 3, 0, c, which
    // is how "S3c" starts in little-endian UTF-16.
    EXPECT_EQ(bytes.find(std::string("S\0003\000c", 5)), std::string::npos);
    EXPECT_EQ(StashBytes({0x1234}), std::string("\x34\x12", 2)) << "least significant byte first";
}

TEST(DrunamdStash, ACutRunYieldsOnlyTheCharactersCompletedBeforeIt) {
    const std::u16string password = u"abcdefghijklmnop";
    const std::vector<std::uint16_t> words = EncodeStash(password);
    std::size_t complete_words = 0;
    std::size_t characters = 0;
    for (std::size_t cut = 0; cut <= words.size(); ++cut) {
        const std::u16string decoded = DecodeStash(std::span(words).first(cut));
        SCOPED_TRACE(cut);
        ASSERT_LE(decoded.size(), password.size());
        EXPECT_EQ(decoded, password.substr(0, decoded.size()));
        // Notes the last cut at which the text grew. That it equals words.size() shows no surplus
        // word follows the final character.
        if (decoded.size() > characters) {
            characters = decoded.size();
            complete_words = cut;
        }
    }
    EXPECT_EQ(characters, password.size());
    EXPECT_EQ(complete_words, words.size());
    EXPECT_EQ(DecodeStash(StashWords(StashBytes(words) + "x")), password) << "an odd last byte is no word";
    EXPECT_TRUE(EncodeStash(u"").empty());
}

}  // namespace
