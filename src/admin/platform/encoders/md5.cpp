/*
 * Computes MD5 digests piece by piece and converts them to and from hexadecimal text. A digest
 * takes md5_init, any number of md5_append calls and one md5_finish; the state carries the bit
 * count, the chaining values and the bytes of an unfinished block between them. Append hands full
 * 64-byte blocks to md5_process, and finish pads through append before it writes the chaining
 * values out. The 8-bit and 16-bit text functions share one template in each direction.
 */
#include "admin/platform/encoders/md5.h"

#include <algorithm>
#include <cstring>

namespace {

// The count must lie in 1 to 31: 0 would shift right by 32, which is undefined for a 32-bit value.
// The steps below use 4 to 23.
std::uint32_t RotateLeft(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// The four auxiliary functions of RFC 1321.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// One operation a = b + ((a + f(b, c, d) + word + sine) <<< shift).
template <std::uint32_t (*Mix)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word,
                 std::uint32_t sine, int shift) {
    a = b + RotateLeft(a + Mix(b, c, d) + word + sine, shift);
}

std::uint32_t ReadLittle32(const unsigned char* bytes) {
    // Built from single bytes, so the host's byte order and the data's alignment do not matter.
    // The top byte is made unsigned first, because 0x80 or more shifted by 24 does not fit an int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void WriteLittle32(std::uint32_t value, unsigned char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

unsigned char HexDigit(unsigned value) { return static_cast<unsigned char>("0123456789ABCDEF"[value & 15]); }

// Takes the full unit, so a UTF-16 unit such as 0x0141 is refused instead of being cut down to
// 0x41, an 'A'.
int HexValue(unsigned unit) {
    if (unit >= '0' && unit <= '9') return static_cast<int>(unit - '0');
    if (unit >= 'A' && unit <= 'F') return static_cast<int>(unit - 'A' + 10);
    if (unit >= 'a' && unit <= 'f') return static_cast<int>(unit - 'a' + 10);
    return -1;
}

// Needs room for 33 units. The byte 0xAF gives 'A' from its shifted high half and 'F' from the low
// half, which HexDigit masks out itself.
template <typename Unit>
void WriteKeyText(const unsigned char* key, Unit* text) {
    for (unsigned i = 0; i < MD5_KEY_SIZE; ++i) {
        text[2 * i] = HexDigit(key[i] >> 4);
        text[2 * i + 1] = HexDigit(key[i]);
    }
    text[2 * MD5_KEY_SIZE] = 0;
}

template <typename Unit>
void ReadKeyText(const Unit* text, unsigned char* key) {
    std::memset(key, 0, MD5_KEY_SIZE);
    if (text == nullptr) return;
    for (unsigned i = 0; i < MD5_KEY_SIZE; ++i) {
        const int high = HexValue(text[2 * i]);
        // A terminator is not a digit, so the reading stops at it and does not go past the end of
        // a short text.
        if (high < 0) return;
        const int low = HexValue(text[2 * i + 1]);
        if (low < 0) return;
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
}

}  // namespace

void md5_init(md5_state_s* state) {
    // The buffer needs no clearing: with a count of 0 none of its bytes is pending, and append
    // fills it before it is hashed.
    state->count[0] = state->count[1] = 0;
    state->abcd[0] = 0x67452301;
    state->abcd[1] = 0xefcdab89;
    state->abcd[2] = 0x98badcfe;
    state->abcd[3] = 0x10325476;
}

void md5_process(md5_state_s* state, const unsigned char* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLittle32(block + 4 * i);
    // Works on copies, as the old chaining values are added to the result at the end. No step
    // moves values between the variables: the calls name them in rotated order, and each changes
    // just its first argument.
    std::uint32_t a = state->abcd[0], b = state->abcd[1], c = state->abcd[2], d = state->abcd[3];
    // Written out step by step, with the sine table's values as constants, so
    // the compiler keeps everything in registers.
    Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
    Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
    Step<F>(c, d, a, b, x[2], 0x242070db, 17);
    Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
    Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
    Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
    Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
    Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
    Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
    Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
    Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
    Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
    Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
    Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
    Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
    Step<F>(b, c, d, a, x[15], 0x49b40821, 22);
    // The second round takes word 5i + 1 mod 16: 1, 6, 11, 0 and so on.
    Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
    Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
    Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
    Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
    Step<G>(d, a, b, c, x[10], 0x02441453, 9);
    Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
    Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
    Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
    Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
    Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
    Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
    Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
    Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
    Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);
    // The third round takes word 3i + 5 mod 16: 5, 8, 11, 14, 1 and so on.
    Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
    Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
    Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
    Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
    Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
    Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
    Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
    Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
    Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
    Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
    Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
    Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
    Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
    Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
    Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
    Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);
    // The fourth round takes word 7i mod 16: 0, 7, 14, 5 and so on.
    Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
    Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
    Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
    Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
    Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
    Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
    Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
    Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
    Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
    Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
    Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
    Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
    Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
    Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);
    state->abcd[0] += a;
    state->abcd[1] += b;
    state->abcd[2] += c;
    state->abcd[3] += d;
}

void md5_append(md5_state_s* state, const unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return;
    // Bytes already waiting in the buffer; must be worked out before this call's length is added
    // to the count.
    const unsigned pending = (state->count[0] >> 3) & 63;
    const auto bits = static_cast<std::uint32_t>(length) << 3;
    // The top three bits of the length, lost in the shift above, go to the high word: 1 << 30
    // bytes add 0 to the low word and 2 to the high one.
    state->count[1] += static_cast<std::uint32_t>(length) >> 29;
    state->count[0] += bits;
    // A sum smaller than its addend means the low word wrapped, so carry one.
    if (state->count[0] < bits) ++state->count[1];

    unsigned long left = static_cast<unsigned long>(length);
    if (pending > 0) {
        const unsigned long take = std::min<unsigned long>(64 - pending, left);
        std::memcpy(state->buf + pending, data, take);
        data += take;
        left -= take;
        if (pending + take < 64) return;
        md5_process(state, state->buf);
    }
    // Whole blocks are hashed straight from the caller's memory; only the remainder is copied for
    // a later call.
    for (; left >= 64; left -= 64, data += 64) md5_process(state, data);
    if (left > 0) std::memcpy(state->buf, data, left);
}

void md5_finish(md5_state_s* state, unsigned char digest[MD5_KEY_SIZE]) {
    unsigned char length_bytes[8];
    // The length is saved before the padding, since the appends below advance the count too.
    WriteLittle32(state->count[0], length_bytes);
    WriteLittle32(state->count[1], length_bytes + 4);
    static const unsigned char kPadding[64] = {0x80};
    const unsigned pending = (state->count[0] >> 3) & 63;
    // The padding is 1 to 64 bytes and ends at byte 56 of a block, leaving 8 for the length. With
    // 10 bytes pending 46 are added; with 60 pending the length no longer fits, so 60 are added
    // and it lands in the next block.
    md5_append(state, kPadding, static_cast<int>(pending < 56 ? 56 - pending : 120 - pending));
    md5_append(state, length_bytes, 8);
    for (int i = 0; i < 4; ++i) WriteLittle32(state->abcd[i], digest + 4 * i);
}

bool MD5_CreateKey(const unsigned char* data, unsigned long length, unsigned char* key) {
    md5_state_s state;
    md5_init(&state);
    constexpr unsigned long kChunk = 1UL << 30;  // md5_append takes an int
    // Null data skips the loop and yields the digest of the empty message.
    while (data != nullptr && length > 0) {
        const unsigned long take = std::min(length, kChunk);
        md5_append(&state, data, static_cast<int>(take));
        data += take;
        length -= take;
    }
    md5_finish(&state, key);
    return true;
}

bool MD5_AreKeysEqual(const unsigned char* key, const unsigned char* other) {
    return std::memcmp(key, other, MD5_KEY_SIZE) == 0;
}

// With memmove the two keys may overlap or be the same.
void MD5_CopyKey(unsigned char* target, const unsigned char* source) { std::memmove(target, source, MD5_KEY_SIZE); }

void MD5_KeyToString(const unsigned char* key, unsigned char* text) { WriteKeyText(key, text); }
void MD5_KeyToString(const unsigned char* key, std::uint16_t* text) { WriteKeyText(key, text); }

void MD5_StringToKey(const unsigned char* text, unsigned char* key) { ReadKeyText(text, key); }
void MD5_StringToKey(const std::uint16_t* text, unsigned char* key) { ReadKeyText(text, key); }
