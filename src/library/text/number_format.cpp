// Numbers written into the caller's buffer, without the C library's printf.

#include <cstring>

#include "library/nls/catalog.h"
#include "library/text/strings.h"

// Turns integers into decimal, hexadecimal, zero-padded or grouped text in a buffer the caller
// owns. The usual path takes the magnitude as an unsigned value, writes its digits, and lets
// finish add the NUL and report the length. This table serves the padding: a value's digit count
// is that of the first row whose limit lies above it, with the last row catching what remains.
extern "C" const HTWidthLimit widthTable[10] = {
    {1, 10u},     {2, 100u},     {3, 1000u},     {4, 10000u},     {5, 100000u},
    {6, 1000000u}, {7, 10000000u}, {8, 100000000u}, {9, 1000000000u}, {10, 0u},
};

namespace {

// The thousands separator and minus sign of PrettyPrintInt: catalogue 4
// ("kovproxy"), set 1, messages 983 and 984.
constexpr int kNumberCatalog = 4;
constexpr int kNumberSet = 1;
constexpr int kSeparatorMessage = 983;
constexpr int kMinusMessage = 984;

// Writes the digits of value in the given base, most significant first.
char *write_unsigned(unsigned long value, unsigned base, char *out) {
    // Digits come out lowest first and are then copied in reverse. 32 places are plenty for a
    // 64-bit value in bases 10 and 16, but a base as small as 2 would not fit.
    char digits[32];
    int n = 0;
    // The body runs at least once, so 0 is written as "0".
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value /= base;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

// Subtracts in unsigned arithmetic because negating the smallest long as a signed value would
// overflow. For -5 it gives 5.
unsigned long magnitude(long value) {
    return value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
}

char *finish(char *buffer, char *end, int *length) {
    *end = '\0';
    // The length leaves out the NUL.
    if (length != nullptr) *length = static_cast<int>(end - buffer);
    return buffer;
}

int digit_count(unsigned int value) {
    for (const HTWidthLimit &row : widthTable)
        if (row.limit == 0 || value < row.limit) return row.digits;
    return 10;
}

char *append_text(char *out, const char *text) {
    const size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

}  // namespace

extern "C" {

char *HTitoa(int value, char *buffer, int *length) {
    if (buffer == nullptr) return nullptr;
    char *end = buffer;
    if (value < 0) *end++ = '-';
    return finish(buffer, write_unsigned(magnitude(value), 10, end), length);
}

char *HTltoa(long value, char *buffer, int *length) {
    if (buffer == nullptr) return nullptr;
    return finish(buffer, write_unsigned(magnitude(value), 10, buffer), length);
}

char *HTlutoa(unsigned long value, char *buffer, int *length) {
    if (buffer == nullptr) return nullptr;
    return finish(buffer, write_unsigned(value, 10, buffer), length);
}

char *HTitox(unsigned int value, char *buffer, int *length) {
    if (buffer == nullptr) return nullptr;
    return finish(buffer, write_unsigned(value, 16, buffer), length);
}

// The width counts digits only, not the sign: -7 with width 3 gives "-007". A number longer than
// the width is written in full. The buffer must grow with the width.
char *HTi0toa(int value, int width, char *buffer, int *length) {
    if (buffer == nullptr) return nullptr;
    char *end = buffer;
    if (value < 0) *end++ = '-';
    const unsigned long digits_of = magnitude(value);
    for (int pad = width - digit_count(static_cast<unsigned int>(digits_of)); pad > 0; --pad) *end++ = '0';
    return finish(buffer, write_unsigned(digits_of, 10, end), length);
}

char *PrettyPrintInt(int value, char *buffer) {
    if (buffer == nullptr) return nullptr;
    const char *separator = nlsGetString(kNumberCatalog, kNumberSet, kSeparatorMessage, ",");
    const char *minus = nlsGetString(kNumberCatalog, kNumberSet, kMinusMessage, "-");
    char *out = buffer;
    unsigned long rest = magnitude(value);
    // Zero has to be handled here, since the loop below skips leading zero groups and would write
    // nothing.
    if (rest == 0) return finish(buffer, append_text(out, "0"), nullptr);
    if (value < 0) out = append_text(out, minus);
    // Splits off three digits at a time; 1000005 gives 0, 1, 0 and 5. The first group is at most 2
    // for a 32-bit int.
    const unsigned long groups[4] = {rest / 1000000000UL, rest / 1000000UL % 1000, rest / 1000UL % 1000, rest % 1000};
    bool written = false;
    for (int g = 0; g < 4; ++g) {
        if (!written && groups[g] == 0) continue;
        if (written) {
            out = append_text(out, separator);
            // Groups after the first need three digits. In 1000005 the group 0 becomes "000" and 5
            // becomes "005", giving "1,000,005" with the default separator.
            if (groups[g] < 100) *out++ = '0';
            if (groups[g] < 10) *out++ = '0';
        }
        out = write_unsigned(groups[g], 10, out);
        written = true;
    }
    return finish(buffer, out, nullptr);
}

}  // extern "C"
