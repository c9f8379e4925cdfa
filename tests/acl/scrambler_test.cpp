/*
 * Checks the password scrambler from the cipher upwards. The DES code is compared with OpenSSL and
 * a known answer, then the carrier sizes, the framed text forms and the Base64 helpers are tested
 * on their own and through full round trips. The helpers scramble() and unscramble() wrap the
 * C-style buffer calls, so the tests handle strings and no buffer outlives a call.
 */
#include "acl/scrambler.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>

#include "acl/des.h"
#include "acl/scrambler_tables.h"

using namespace acl;

namespace {

// DES-ECB of one block through OpenSSL's legacy provider.
std::array<std::uint8_t, 8> openssl_des(const std::uint8_t key[8], const std::uint8_t block[8], bool encrypt) {
    // Static, so the providers are loaded on the first call and stay loaded for the later rounds.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself, so
    // it is asked for here.
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)base;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one. The
    // zero block returned below then fails the caller's comparison as well.
    EXPECT_NE(cipher, nullptr) << "the legacy provider must offer DES-ECB";
    std::array<std::uint8_t, 8> out{};
    if (cipher == nullptr) return out;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, cipher, nullptr, key, nullptr, encrypt ? 1 : 0);
    // The input is exactly one block. With padding on, decryption would hold that block back until
    // a final call, which is not made here.
    EVP_CIPHER_CTX_set_padding(context, 0);
    int length = 0;
    EVP_CipherUpdate(context, out.data(), &length, block, 8);
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);
    return out;
}

// The buffer belongs to the encoder and goes back through its matching free function after the
// copy. out starts as null so that a failed encode yields an empty string instead of reading a
// wild pointer.
std::string scramble(const std::string& text) {
    char* out = nullptr;
    EXPECT_EQ(paccry_utils_encode_buffer(text.c_str(), &out), 0);
    std::string result = out != nullptr ? out : "";
    paccry_utils_encode_buffer_free(out);
    return result;
}

// Takes the output pointer first, the reverse of the encoder's order. nullopt marks a failed
// decode, which keeps it apart from an empty password.
std::optional<std::string> unscramble(const std::string& text) {
    char* out = nullptr;
    if (paccry_utils_decode_buffer(&out, text.c_str()) != 0) return std::nullopt;
    std::string result = out;
    paccry_utils_decode_buffer_free(out);
    return result;
}

}  // namespace

TEST(PasswordScrambler, DesMatchesOpenSslLegacyDes) {
    // A fixed seed gives the same keys and blocks on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        std::uint8_t key[8];
        std::uint8_t block[8];
        for (auto& b : key) b = static_cast<std::uint8_t>(random());
        for (auto& b : block) b = static_cast<std::uint8_t>(random());
        std::uint8_t mine[8];
        // des() works in place, so the plain block is kept for OpenSSL and for the comparison
        // after decryption.
        std::memcpy(mine, block, 8);
        des(deskey(key, DesDirection::Encrypt), mine);
        const auto theirs = openssl_des(key, block, true);
        ASSERT_EQ(std::memcmp(mine, theirs.data(), 8), 0) << "round " << round;
        des(deskey(key, DesDirection::Decrypt), mine);
        ASSERT_EQ(std::memcmp(mine, block, 8), 0);
    }
}

TEST(PasswordScrambler, DesKnownAnswer) {
    // The classic FIPS test vector.
    const std::uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    std::uint8_t block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    des(deskey(key, DesDirection::Encrypt), block);
    const std::uint8_t want[8] = {0x85, 0xe8, 0x13, 0x54, 0x0f, 0x0a, 0xb4, 0x05};
    EXPECT_EQ(std::memcmp(block, want, 8), 0);
}

TEST(PasswordScrambler, FortyBitScheduleDiffersAndRoundTrips) {
    const std::uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    std::uint8_t full[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A data block despite its name: it goes through the 40-bit schedule, while full goes through
    // the normal one with the same key.
    std::uint8_t short_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    des(deskey(key, DesDirection::Encrypt), full);
    des(deskey40(key, DesDirection::Encrypt), short_key);
    EXPECT_NE(std::memcmp(full, short_key, 8), 0);
    des(deskey40(key, DesDirection::Decrypt), short_key);
    const std::uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(short_key, plain, 8), 0);
}

// The password and its NUL make 9 bytes. Of the 164 characters, four are the frame (">1", the
// selector and "<"), which leaves 160 Base64 characters.
TEST(PasswordScrambler, EightCharacterPasswordGives164Characters) {
    const std::string text = scramble("abcdefgh");
    EXPECT_EQ(text.size(), 164u);
    EXPECT_EQ(text.substr(0, 2), ">1");
    EXPECT_EQ(text.back(), '<');
    bool known_selector = false;
    // Which alphabet was used is not fixed, so the third character may be the selector of any
    // table entry.
    for (const auto& alphabet : scrambler_tables::kAlphabets) known_selector |= alphabet.selector == text[2];
    EXPECT_TRUE(known_selector);
    EXPECT_EQ(paccry_utils_getEncodedSize(9), 165u);  // the text and its NUL
    EXPECT_EQ(unscramble(text), "abcdefgh");
}

TEST(PasswordScrambler, CarrierSizesAndDensities) {
    // The density is the number of bits hidden in each carrier byte: 1, 2 or 4. 12 bytes are 96
    // bits and fit 96 carrier bytes at 1, while 13 bytes are 104 bits and need 2. 30 bytes need
    // 2.5 and get 4, as 3 is not used. 48 bytes fill 96 at density 4, so 49 move on to a carrier
    // of 128.
    const struct {
        std::size_t length;
        std::size_t carrier;
        int density;
    } cases[] = {{9, 96, 1}, {12, 96, 1}, {13, 96, 2}, {24, 96, 2}, {30, 96, 4}, {47, 96, 4},
                 {48, 96, 4}, {49, 128, 4}, {64, 128, 4}, {65, 160, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(scramble_carrier_size(c.length), c.carrier);
        EXPECT_EQ(scramble_density(scramble_carrier_size(c.length), c.length), c.density);
    }
}

TEST(PasswordScrambler, RoundTripsOfManyLengthsAndScramblesDifferEachTime) {
    std::mt19937 random(99);
    // Runs from 0, the empty input, to 294. Steps of 7 meet each remainder by 3, so all Base64
    // endings occur.
    for (std::size_t length = 0; length < 300; length += 7) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const auto first = scramble_bytes(bytes);
        const auto second = scramble_bytes(bytes);
        // Must stop the test on failure, as the lines below dereference both results.
        ASSERT_TRUE(first && second);
        EXPECT_NE(*first, *second);
        EXPECT_EQ(unscramble_text(*first), bytes);
        EXPECT_EQ(unscramble_text(*second), bytes);
        EXPECT_EQ(first->size() + 1, paccry_utils_getEncodedSize(length));
    }
}

TEST(PasswordScrambler, TextForms) {
    EXPECT_EQ(unscramble("clear password"), "clear password");
    // ">0" and a selector: standard Base64 of the XOR form, the key text taken from its fifth character.
    std::vector<std::uint8_t> xored = {'s', 'e', 'c', 'r', 'e', 't', 0};
    // Works in place and covers the trailing 0 too, so the decoded bytes end as a C string. The
    // offset 4 is the fifth character of the key text.
    simpleCrypt(xored, 4);
    EXPECT_EQ(unscramble(">0x" + binaryBlobToBase64(xored) + "<"), "secret");
    // Any other framed text: plain Base64 after its first three characters.
    EXPECT_EQ(unscramble(">9z" + binaryBlobToBase64(std::vector<std::uint8_t>{'h', 'i', 0}) + "<"), "hi");
    // An unknown alphabet selector gives nothing.
    EXPECT_FALSE(unscramble(">1?AAAA<").has_value());
    // A damaged block does not give its text back. The enciphered block that
    // holds the damaged character turns to noise, which carries the same
    // password byte only by chance (1 in 256): of 100 damaged copies a few at
    // most may still read right.
    int readRight = 0;
    for (int copy = 0; copy < 100; ++copy) {
        std::string text = scramble("password");
        // Swaps to B when the character already is A; otherwise such a copy would stay undamaged.
        text[40] = text[40] == 'A' ? 'B' : 'A';
        const auto damaged = unscramble(text);
        if (damaged.has_value() && *damaged == "password") ++readRight;
    }
    // At 1 in 256, 100 copies give about 0.4 lucky reads on average, so 10 leaves ample room for
    // chance.
    EXPECT_LE(readRight, 10);
    EXPECT_EQ(compactToOnlyBase64("ab$c=\n"), "abc=");
}

TEST(PasswordScrambler, Base64WithAlphabetRoundTrips) {
    const char* alphabet = scrambler_tables::kAlphabets[3].characters;
    for (std::size_t n = 0; n < 10; ++n) {
        // The byte value wraps at 256: for n = 9, 333 becomes 77.
        std::vector<std::uint8_t> bytes(n, static_cast<std::uint8_t>(n * 37));
        EXPECT_EQ(stringToBinaryBlob(binaryBlobToString(bytes, alphabet), alphabet), bytes);
    }
    EXPECT_EQ(binaryBlobToBase64(std::vector<std::uint8_t>{'M', 'a'}), "TWE=");
    // A foreign character makes the decoder fail; it is compactToOnlyBase64 that drops such
    // characters.
    EXPECT_FALSE(base64ToBinaryBlob("T$E=").has_value());
}
