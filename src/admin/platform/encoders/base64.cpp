/*
 * Converts between bytes and Base64 text through templates that work on either 8-bit or 16-bit
 * units. Encode turns three bytes into four units; both decoders pass groups of four units to
 * DecodeGroup and advance by the number of bytes it reports. The decoders differ in how they form
 * groups: one cuts the text at fixed steps, the other gathers units around blanks. Each allocates
 * its result and hands it over only once the work has succeeded.
 */
#include "admin/platform/encoders/base64.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character code to its 6-bit value, built at compile time from kAlphabet. Entries outside
// the alphabet stay 0, the same value as 'A', so a lookup cannot tell a stranger from a real 'A'.
struct DecodingTable {
    unsigned char value[128] = {};
    constexpr DecodingTable() {
        for (unsigned char i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
};
constexpr DecodingTable kDecoding;

// Units above 127 lie outside the table and count like any other stranger: 0.
template <typename Unit>
unsigned ValueOf(Unit unit) {
    const auto code = static_cast<unsigned>(unit);
    return code < 128 ? kDecoding.value[code] : 0;
}

template <typename Unit>
bool IsPad(Unit unit) {
    return static_cast<unsigned>(unit) == '=';
}

template <typename Unit>
bool IsBlank(Unit unit) {
    constexpr std::uint64_t kBlanks = (1ull << ' ') | (1ull << '\t') | (1ull << '\r') | (1ull << '\n');
    const auto code = static_cast<unsigned>(unit);
    // The comparison with ' ' comes first because it keeps the shift count at 32 or below; a
    // larger unit would shift by more than the 64 bits of the mask.
    return code <= ' ' && ((kBlanks >> code) & 1) != 0;
}

// Decodes one group of four units into out; returns the bytes produced.
template <typename Unit>
unsigned DecodeGroup(const Unit* group, unsigned char* out) {
    // Example: "TWE=" has the values 19, 22 and 4. The first byte is 19 << 2 | 22 >> 4 = 0x4D, the
    // second is 6 << 4 | 4 >> 2 = 0x61, and the pad in last place ends the group with 2 bytes.
    const unsigned v1 = ValueOf(group[0]);
    const unsigned v2 = IsPad(group[1]) ? 0 : ValueOf(group[1]);
    out[0] = static_cast<unsigned char>((v1 << 2) | (v2 >> 4));
    // A pad in third place ends the group whatever the fourth unit holds.
    if (IsPad(group[2])) return 1;
    const unsigned v3 = ValueOf(group[2]);
    out[1] = static_cast<unsigned char>(((v2 & 0x0F) << 4) | (v3 >> 2));
    if (IsPad(group[3])) return 2;
    out[2] = static_cast<unsigned char>(((v3 & 0x03) << 6) | ValueOf(group[3]));
    return 3;
}

template <typename Unit>
bool Encode(const unsigned char* data, unsigned long length, Unit** text, unsigned long* text_length) {
    if (data == nullptr || length == 0 || text == nullptr || text_length == nullptr) return false;
    if (length > (~0UL - 3) / 4 * 3) return false;
    // Rounds up to whole groups: 5 bytes give 7 / 3 * 4 = 8 characters. The terminator gets its
    // room in the allocation but is not part of the reported length.
    const unsigned long out_length = (length + 2) / 3 * 4;
    auto* out = static_cast<Unit*>(std::malloc((out_length + 1) * sizeof(Unit)));
    if (out == nullptr) return false;
    unsigned long in = 0;
    unsigned long at = 0;
    for (; in + 3 <= length; in += 3) {
        const unsigned group = (data[in] << 16) | (data[in + 1] << 8) | data[in + 2];
        out[at++] = static_cast<Unit>(kAlphabet[(group >> 18) & 63]);
        out[at++] = static_cast<Unit>(kAlphabet[(group >> 12) & 63]);
        out[at++] = static_cast<Unit>(kAlphabet[(group >> 6) & 63]);
        out[at++] = static_cast<Unit>(kAlphabet[group & 63]);
    }
    const unsigned long rest = length - in;
    if (rest > 0) {
        // One or two bytes are left, and the missing ones count as zero bits. A single 0x4D gives
        // the values 19 and 16, so the text is "TQ==".
        const unsigned group = (data[in] << 16) | (rest == 2 ? data[in + 1] << 8 : 0);
        out[at++] = static_cast<Unit>(kAlphabet[(group >> 18) & 63]);
        out[at++] = static_cast<Unit>(kAlphabet[(group >> 12) & 63]);
        out[at++] = static_cast<Unit>(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        out[at++] = static_cast<Unit>('=');
    }
    out[at] = 0;
    *text = out;
    *text_length = out_length;
    return true;
}

template <typename Unit>
bool Decode(const Unit* text, unsigned long length, unsigned char** data, unsigned long* data_length) {
    if (text == nullptr || length == 0 || data == nullptr || data_length == nullptr) return false;
    if (length % 4 != 0) return false;
    // Three bytes per group is the upper limit, as padding can only shorten a group. The extra
    // byte is the zero that follows the data, supplied by calloc.
    auto* out = static_cast<unsigned char*>(std::calloc(length / 4 * 3 + 1, 1));
    if (out == nullptr) return false;
    unsigned long at = 0;
    // The output advances by what each group really produced, so a padded group in the middle
    // leaves no gap.
    for (unsigned long in = 0; in < length; in += 4) at += DecodeGroup(text + in, out + at);
    *data = out;
    *data_length = at;
    return true;
}

// Blanks are skipped while decoding, without a copy of the text, in one
// pass. The output is sized for the whole text, blanks included: at most
// three bytes for every four units, as the input justifies.
template <typename Unit>
bool DecodeIgnoringBlanks(const Unit* text, unsigned long length, unsigned char** data,
                          unsigned long* data_length) {
    if (text == nullptr || length == 0 || data == nullptr || data_length == nullptr) return false;
    auto* out = static_cast<unsigned char*>(std::calloc(length / 4 * 3 + 4, 1));
    if (out == nullptr) return false;
    unsigned long at = 0;
    Unit group[4];
    unsigned filled = 0;
    for (unsigned long i = 0; i < length;) {
        // Fast path: a group without blanks is decoded straight from the text. It must wait until
        // group is empty, since units already collected there have to be completed first or the
        // grouping would shift.
        if (filled == 0 && i + 4 <= length && !IsBlank(text[i]) && !IsBlank(text[i + 1]) &&
            !IsBlank(text[i + 2]) && !IsBlank(text[i + 3])) {
            at += DecodeGroup(text + i, out + at);
            i += 4;
            continue;
        }
        if (!IsBlank(text[i])) {
            // Example: in "TW E=" the blank rules out the fast path, so T, W, E and = are
            // collected one by one and decoded together as 2 bytes.
            group[filled++] = text[i];
            if (filled == 4) {
                at += DecodeGroup(group, out + at);
                filled = 0;
            }
        }
        ++i;
    }
    // Nothing but blanks, or a length without blanks that is not a multiple of 4.
    if (at == 0 || filled != 0) {
        std::free(out);
        return false;
    }
    *data = out;
    *data_length = at;
    return true;
}

}  // namespace

// The public overloads differ in the type of the text pointer, from which the compiler deduces
// Unit for the shared template.
bool Base64_Encode(const unsigned char* data, unsigned long length, unsigned char** text,
                   unsigned long* text_length) {
    return Encode(data, length, text, text_length);
}

bool Base64_Encode(const unsigned char* data, unsigned long length, std::uint16_t** text,
                   unsigned long* text_length) {
    return Encode(data, length, text, text_length);
}

bool Base64_Decode(const unsigned char* text, unsigned long length, unsigned char** data,
                   unsigned long* data_length) {
    return Decode(text, length, data, data_length);
}

bool Base64_Decode(const std::uint16_t* text, unsigned long length, unsigned char** data,
                   unsigned long* data_length) {
    return Decode(text, length, data, data_length);
}

bool Base64_DecodeIgnoreWS(const std::uint16_t* text, unsigned long length, unsigned char** data,
                           unsigned long* data_length) {
    return DecodeIgnoringBlanks(text, length, data, data_length);
}

bool Base64_DecodeIgnoreWS(const unsigned char* text, unsigned long length, unsigned char** data,
                           unsigned long* data_length) {
    return DecodeIgnoringBlanks(text, length, data, data_length);
}
