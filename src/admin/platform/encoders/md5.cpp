#include "admin/platform/encoders/md5.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), as RFC 1321 defines the sine table.
std::array<std::uint32_t, 64> MakeSineTable() {
    std::array<std::uint32_t, 64> table{};
    for (int i = 0; i < 64; ++i) {
        table[i] = static_cast<std::uint32_t>(std::floor(4294967296.0 * std::fabs(std::sin(i + 1.0))));
    }
    return table;
}

const std::array<std::uint32_t, 64> kSine = MakeSineTable();

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

std::uint32_t RotateLeft(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

std::uint32_t ReadLittle32(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void WriteLittle32(std::uint32_t value, unsigned char* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

unsigned char HexDigit(unsigned value) { return static_cast<unsigned char>("0123456789ABCDEF"[value & 15]); }

int HexValue(unsigned unit) {
    if (unit >= '0' && unit <= '9') return static_cast<int>(unit - '0');
    if (unit >= 'A' && unit <= 'F') return static_cast<int>(unit - 'A' + 10);
    if (unit >= 'a' && unit <= 'f') return static_cast<int>(unit - 'a' + 10);
    return -1;
}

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
        if (high < 0) return;
        const int low = HexValue(text[2 * i + 1]);
        if (low < 0) return;
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
}

}  // namespace

void md5_init(md5_state_s* state) {
    state->count[0] = state->count[1] = 0;
    state->abcd[0] = 0x67452301;
    state->abcd[1] = 0xefcdab89;
    state->abcd[2] = 0x98badcfe;
    state->abcd[3] = 0x10325476;
}

void md5_process(md5_state_s* state, const unsigned char* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLittle32(block + 4 * i);
    std::uint32_t a = state->abcd[0], b = state->abcd[1], c = state->abcd[2], d = state->abcd[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        std::uint32_t mixed;
        int word;
        switch (round) {
            case 0: mixed = (b & c) | (~b & d); word = i; break;
            case 1: mixed = (b & d) | (c & ~d); word = (5 * i + 1) % 16; break;
            case 2: mixed = b ^ c ^ d; word = (3 * i + 5) % 16; break;
            default: mixed = c ^ (b | ~d); word = (7 * i) % 16; break;
        }
        const std::uint32_t next = b + RotateLeft(a + mixed + x[word] + kSine[i], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state->abcd[0] += a;
    state->abcd[1] += b;
    state->abcd[2] += c;
    state->abcd[3] += d;
}

void md5_append(md5_state_s* state, const unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return;
    const unsigned pending = (state->count[0] >> 3) & 63;
    const auto bits = static_cast<std::uint32_t>(length) << 3;
    state->count[1] += static_cast<std::uint32_t>(length) >> 29;
    state->count[0] += bits;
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
    for (; left >= 64; left -= 64, data += 64) md5_process(state, data);
    if (left > 0) std::memcpy(state->buf, data, left);
}

void md5_finish(md5_state_s* state, unsigned char digest[MD5_KEY_SIZE]) {
    unsigned char length_bytes[8];
    WriteLittle32(state->count[0], length_bytes);
    WriteLittle32(state->count[1], length_bytes + 4);
    static const unsigned char kPadding[64] = {0x80};
    const unsigned pending = (state->count[0] >> 3) & 63;
    md5_append(state, kPadding, static_cast<int>(pending < 56 ? 56 - pending : 120 - pending));
    md5_append(state, length_bytes, 8);
    for (int i = 0; i < 4; ++i) WriteLittle32(state->abcd[i], digest + 4 * i);
}

bool MD5_CreateKey(const unsigned char* data, unsigned long length, unsigned char* key) {
    md5_state_s state;
    md5_init(&state);
    constexpr unsigned long kChunk = 1UL << 30;  // md5_append takes an int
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

void MD5_CopyKey(unsigned char* target, const unsigned char* source) { std::memmove(target, source, MD5_KEY_SIZE); }

void MD5_KeyToString(const unsigned char* key, unsigned char* text) { WriteKeyText(key, text); }
void MD5_KeyToString(const unsigned char* key, std::uint16_t* text) { WriteKeyText(key, text); }

void MD5_StringToKey(const unsigned char* text, unsigned char* key) { ReadKeyText(text, key); }
void MD5_StringToKey(const std::uint16_t* text, unsigned char* key) { ReadKeyText(text, key); }
