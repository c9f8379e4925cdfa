// Base64 in the two alphabets of the library.

#include "library/text/base64.h"

#include <algorithm>
#include <array>

extern "C" {
// Encodes bytes as padded Base64 text and decodes such text, with one shared routine for each
// direction. The alphabet passed in selects the characters for encoding and, by its address, the
// reverse table for decoding. Decoding first measures the run of valid characters, then writes as
// many bytes as the buffer allows.
const char RFC1113Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char fileAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_#";
}

namespace {

// One above the largest digit value, 63, so it can't be mistaken for a digit. The NUL and "=" map
// to it too, which is what ends the scan in decode.
constexpr unsigned char kOutside = 64;

using ReverseTable = std::array<unsigned char, 256>;

// Built once before any thread can ask (function-local statics are
// initialised under the compiler's guard), so decoding only reads.
ReverseTable reverse_of(const char *alphabet) {
    ReverseTable table;
    table.fill(kOutside);
    for (unsigned char value = 0; value < 64; ++value) table[static_cast<unsigned char>(alphabet[value])] = value;
    return table;
}

// Compares the pointer, not the characters: a copy of fileAlphabet would get the standard table.
const ReverseTable &reverse_table(const char *alphabet) {
    static const ReverseTable standard = reverse_of(RFC1113Alphabet);
    static const ReverseTable file = reverse_of(fileAlphabet);
    return alphabet == fileAlphabet ? file : standard;
}

// Turns three bytes into four characters at a time. A count of 0 writes just the NUL and returns
// 0; the NUL is not part of the returned length.
int encode(const unsigned char *bytes, unsigned int count, char *output, const char *alphabet) {
    char *out = output;
    unsigned int i = 0;
    for (; i + 2 < count; i += 3) {
        *out++ = alphabet[bytes[i] >> 2];
        *out++ = alphabet[((bytes[i] & 0x03) << 4) | (bytes[i + 1] >> 4)];
        *out++ = alphabet[((bytes[i + 1] & 0x0f) << 2) | (bytes[i + 2] >> 6)];
        *out++ = alphabet[bytes[i + 2] & 0x3f];
    }
    // One or two bytes are left over, and missing bits count as zero. The single byte 77 gives 77
    // >> 2 = 19 and (77 & 3) << 4 = 16, so the text is "TQ==".
    if (i < count) {
        const unsigned char second = i + 1 < count ? bytes[i + 1] : 0;
        *out++ = alphabet[bytes[i] >> 2];
        *out++ = alphabet[((bytes[i] & 0x03) << 4) | (second >> 4)];
        *out++ = i + 1 < count ? alphabet[(second & 0x0f) << 2] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return static_cast<int>(out - output);
}

int decode(const char *text, unsigned char *output, int size, const char *alphabet) {
    if (text == nullptr) return 0;
    const ReverseTable &reverse = reverse_table(alphabet);
    while (*text == ' ' || *text == '\t') ++text;
    int run = 0;
    while (reverse[static_cast<unsigned char>(text[run])] != kOutside) ++run;
    // Starts from whole groups, rounded up, then takes off the bytes a short last group lacks.
    // "TQ==" has a run of 2: 3 - 2 = 1 byte. "TWE=" has a run of 3: 3 - 1 = 2 bytes.
    int decoded = (run + 3) / 4 * 3;
    if (run % 4 == 1 || run % 4 == 2) decoded -= 2;
    else if (run % 4 == 3) decoded -= 1;
    // Without a buffer the call only measures, so a caller can ask for the length first.
    if (output == nullptr || size <= 0) return decoded;
    // A short buffer takes the characters its bytes need, rounded up, so the
    // last byte written is whole rather than cut from a partial group.
    const int usable = decoded > size ? std::min(run, (size * 4 + 2) / 3) : run;
    // Reads zero past the usable characters, so an incomplete last group needs no special case.
    // With size 2 and longer text, (2 * 4 + 2) / 3 = 3 characters are used and the fourth counts
    // as zero.
    auto value_at = [&](int index) -> unsigned {
        return index < usable ? reverse[static_cast<unsigned char>(text[index])] : 0u;
    };
    int written = 0;
    for (int group = 0; group < usable && written < size; group += 4) {
        const unsigned bits = value_at(group) << 18 | value_at(group + 1) << 12 | value_at(group + 2) << 6 |
                              value_at(group + 3);
        const unsigned char three[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                        static_cast<unsigned char>(bits)};
        for (unsigned char byte : three) {
            // The test against decoded keeps the zero filler of a short group out of the output.
            if (written >= size || written >= decoded) break;
            output[written++] = byte;
        }
    }
    // This can be larger than size; the bytes really written are the smaller of the two. No NUL is
    // added.
    return decoded;
}

}  // namespace

extern "C" {

int HTUU_encode(const unsigned char *bytes, unsigned int count, char *output) {
    return encode(bytes, count, output, RFC1113Alphabet);
}
int HTUU_fileEncode(const unsigned char *bytes, unsigned int count, char *output) {
    return encode(bytes, count, output, fileAlphabet);
}
int HTUU_decode(const char *text, unsigned char *output, int size) {
    return decode(text, output, size, RFC1113Alphabet);
}
int HTUU_fileDecode(const char *text, unsigned char *output, int size) {
    return decode(text, output, size, fileAlphabet);
}

}  // extern "C"
