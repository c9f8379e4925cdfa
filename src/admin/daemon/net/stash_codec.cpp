/*
 * Turns UTF-16 password units into masked 16-bit words and back, and those words into bytes and
 * back. EncodeStash and DecodeStash walk the same two tables from their start, one index moving
 * per character and the other per word, so both must advance alike. Changing either table makes
 * words encoded earlier decode to different text.
 */
#include "admin/daemon/net/stash_codec.h"

#include <array>

namespace {

// Words per character; each divides 16.
constexpr std::array<std::uint16_t, 12> nReplicateNum = {2, 4, 1, 8, 2, 16, 4, 1, 8, 2, 4, 16};
constexpr std::array<std::uint16_t, 8> nEncodeValue = {0xA5C3, 0x5E21, 0x3C97, 0xD10B,
                                                        0x6F4E, 0x92B8, 0x4A7D, 0xE615};

}  // namespace

std::vector<std::uint16_t> EncodeStash(const std::u16string& password) {
    std::vector<std::uint16_t> words;
    std::size_t r = 0;
    std::size_t e = 0;
    for (char16_t unit : password) {
        const unsigned runs = nReplicateNum[r];
        r = (r + 1) % nReplicateNum.size();
        const unsigned bits = 16 / runs;
        const std::uint32_t low_mask = (1u << bits) - 1u;
        std::uint32_t rest = unit;
        // The lowest bits go out first. A first character 0x0041 takes 2 runs of 8 bits: 0x41 ^
        // 0xA5C3 gives 0xA582, then 0 ^ 0x5E21 gives 0x5E21.
        for (unsigned run = 0; run < runs; ++run) {
            words.push_back(static_cast<std::uint16_t>((rest & low_mask) ^ nEncodeValue[e]));
            e = (e + 1) % nEncodeValue.size();
            rest >>= bits;
        }
    }
    return words;
}

std::u16string DecodeStash(std::span<const std::uint16_t> words) {
    std::u16string password;
    std::size_t r = 0;
    std::size_t e = 0;
    std::uint32_t unit = 0;
    unsigned collected = 0;
    for (std::uint16_t word : words) {
        const unsigned bits = 16 / nReplicateNum[r];
        const std::uint32_t low_mask = (1u << bits) - 1u;
        // Above the piece a word holds only mask bits, so they are cut off before the shift.
        unit |= ((word ^ nEncodeValue[e]) & low_mask) << collected;
        e = (e + 1) % nEncodeValue.size();
        collected += bits;
        // Each run count divides 16, so collected lands exactly on 16 and never passes it.
        if (collected < 16) continue;
        password.push_back(static_cast<char16_t>(unit));
        unit = 0;
        collected = 0;
        r = (r + 1) % nReplicateNum.size();
    }
    return password;
}

std::string StashBytes(const std::vector<std::uint16_t>& words) {
    std::string bytes;
    bytes.reserve(words.size() * 2);
    for (std::uint16_t word : words) {
        bytes.push_back(static_cast<char>(word & 0xFF));
        bytes.push_back(static_cast<char>(word >> 8));
    }
    return bytes;
}

std::vector<std::uint16_t> StashWords(const std::string& bytes) {
    std::vector<std::uint16_t> words;
    words.reserve(bytes.size() / 2);
    // The unsigned char casts keep bytes from 0x80 up from sign-extending into the high byte.
    for (std::size_t index = 0; index + 1 < bytes.size(); index += 2)
        words.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[index]) |
                                                   (static_cast<unsigned char>(bytes[index + 1]) << 8)));
    return words;
}
