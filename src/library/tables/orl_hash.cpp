// The lookup2 hash (Jenkins, 1996) over bytes, words and NUL-ended texts.

#include <cstring>

#include "library/tables/lhash.h"

namespace {

// Turns a byte run, a word array or a text into a 32-bit value by adding the input to three state
// words and scrambling them with mix after every 12 bytes or three words. The first two words
// start from kGolden and the third from the caller's initial value, so one result can seed the
// next call. Whatever is left over is added before a last mix, and the third word is the result.
constexpr uint32_t kGolden = 0x9E3779B9u;

void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

// Building the word byte by byte keeps the hash independent of the machine's byte order and lets
// the input start at any address.
uint32_t little_word(const unsigned char *p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" {

uint32_t orl_HashBytes(const void *bytes, size_t length, uint32_t initial) {
    const auto *k = static_cast<const unsigned char *>(bytes);
    uint32_t a = kGolden, b = kGolden, c = initial;
    size_t left = length;
    while (left >= 12) {
        a += little_word(k);
        b += little_word(k + 4);
        c += little_word(k + 8);
        mix(a, b, c);
        k += 12;
        left -= 12;
    }
    // The length is added from the lowest byte of c up, so leftover bytes for c start one byte
    // higher: the ninth is shifted by 8, not 0.
    c += static_cast<uint32_t>(length);
    switch (left) {
        case 11: c += static_cast<uint32_t>(k[10]) << 24; [[fallthrough]];
        case 10: c += static_cast<uint32_t>(k[9]) << 16; [[fallthrough]];
        case 9: c += static_cast<uint32_t>(k[8]) << 8; [[fallthrough]];
        case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
        case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
        case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
        case 5: b += k[4]; [[fallthrough]];
        case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
        case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
        case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
        case 1: a += k[0]; break;
        default: break;
    }
    mix(a, b, c);
    return c;
}

uint32_t orl_HashWords(const uint32_t *words, size_t count, uint32_t initial) {
    uint32_t a = kGolden, b = kGolden, c = initial;
    size_t left = count;
    while (left >= 3) {
        a += words[0];
        b += words[1];
        c += words[2];
        mix(a, b, c);
        words += 3;
        left -= 3;
    }
    // This counts words, not bytes, so three words generally hash differently from the same 12
    // bytes given to orl_HashBytes.
    c += static_cast<uint32_t>(count);
    switch (left) {
        case 2: b += words[1]; [[fallthrough]];
        case 1: a += words[0]; break;
        default: break;
    }
    mix(a, b, c);
    return c;
}

uint32_t orl_HashString(const char *text, uint32_t initial) {
    uint32_t word[3] = {kGolden, kGolden, initial};
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    for (; *p != '\0'; ++p) {
        word[i / 4] += static_cast<uint32_t>(*p) << (8 * (i % 4));
        if (++i == 12) {
            mix(word[0], word[1], word[2]);
            i = 0;
        }
    }
    // No length is added, so the result generally differs from orl_HashBytes on the same
    // characters. A text of 12 characters is mixed twice, an empty one once.
    mix(word[0], word[1], word[2]);
    return word[2];
}

uint32_t orl_HashWords3(uint32_t a, uint32_t b, uint32_t c) {
    a += kGolden;
    b += kGolden;
    mix(a, b, c);
    return c;
}

}  // extern "C"
