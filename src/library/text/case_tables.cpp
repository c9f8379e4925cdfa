// The case and class tables and the comparisons that read them. The tables
// start as the ASCII classification of the C locale and are rebuilt for the
// locale in force by initializeCaseTables.

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

// Classifies and folds single bytes through five 256-entry tables, and compares strings and host
// names on top of them. The ASCII values are computed at compile time, copied into the global
// tables by a static constructor, and replaced when initializeCaseTables runs. The comparisons
// read the global uppercase table, so their results follow whichever classification was loaded
// last.
struct Tables {
    int upper[256], lower[256], alpha[256], space[256], digit[256];
};

// In ASCII the two cases lie 32 apart: 'a' is 97 and 'A' is 65. Bytes from 128 up map to
// themselves and belong to no class.
constexpr Tables ascii_tables() {
    Tables t{};
    for (int b = 0; b < 256; ++b) {
        const bool is_lower = b >= 'a' && b <= 'z';
        const bool is_upper = b >= 'A' && b <= 'Z';
        t.upper[b] = is_lower ? b - 32 : b;
        t.lower[b] = is_upper ? b + 32 : b;
        t.alpha[b] = is_lower || is_upper;
        t.space[b] = b == ' ' || (b >= '\t' && b <= '\r');
        t.digit[b] = b >= '0' && b <= '9';
    }
    return t;
}

constexpr Tables kAscii = ascii_tables();

// Goes through unsigned char because a plain char may be signed, and a byte such as 0xE9 would
// then give a negative table index.
int byte_of(char c) { return static_cast<unsigned char>(c); }
int upper_of(char c) { return uppercaseTable[byte_of(c)]; }

}  // namespace

extern "C" {

int uppercaseTable[256];
int lowercaseTable[256];
int isalphaTable[256];
int isspaceTable[256];
int isdigitTable[256];

}  // extern "C"

namespace {
// Fills the tables before main, so comparisons work before start-up.
struct AsciiStart {
    // kAscii is a compile-time constant, so it is ready whenever this constructor runs.
    AsciiStart() {
        std::memcpy(uppercaseTable, kAscii.upper, sizeof uppercaseTable);
        std::memcpy(lowercaseTable, kAscii.lower, sizeof lowercaseTable);
        std::memcpy(isalphaTable, kAscii.alpha, sizeof isalphaTable);
        std::memcpy(isspaceTable, kAscii.space, sizeof isspaceTable);
        std::memcpy(isdigitTable, kAscii.digit, sizeof isdigitTable);
    }
} ascii_start;
}  // namespace

extern "C" {

// Reads the locale in force at the time of the call, so a later change of locale needs another
// call. The tables are rewritten in place without a lock; call it before other threads start
// comparing.
void initializeCaseTables(void) {
    for (int b = 0; b < 256; ++b) {
        uppercaseTable[b] = std::islower(b) ? std::toupper(b) : b;
        lowercaseTable[b] = std::isupper(b) ? std::tolower(b) : b;
        isalphaTable[b] = std::isalpha(b) ? 1 : 0;
        isspaceTable[b] = std::isspace(b) ? 1 : 0;
        isdigitTable[b] = std::isdigit(b) ? 1 : 0;
    }
}

// The mask keeps the index within 0 to 255, so a negative value from a signed char works too: -23
// & 0xFF is 233.
int useToUpperTable(int byte) { return uppercaseTable[byte & 0xFF]; }
int useToLowerTable(int byte) { return lowercaseTable[byte & 0xFF]; }
int useIsAlphaTable(int byte) { return isalphaTable[byte & 0xFF]; }
int useIsSpaceTable(int byte) { return isspaceTable[byte & 0xFF]; }
int useIsDigitTable(int byte) { return isdigitTable[byte & 0xFF]; }

// The sign of the result gives the order of the uppercased bytes. Null counts as an empty string.
int strcasecomp(const char *a, const char *b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    for (;; ++a, ++b) {
        const int difference = upper_of(*a) - upper_of(*b);
        if (difference != 0) return difference;
        if (*a == '\0') return 0;
    }
}

// Unlike strcasecomp this tells only equal (0) from different (1), not an order. An n of 0 or less
// compares nothing and gives 0.
int strncasecomp(const char *a, const char *b, int n) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    for (int i = 0; i < n; ++i) {
        if (upper_of(a[i]) != upper_of(b[i])) return 1;
        if (a[i] == '\0') return 0;
    }
    return 0;
}

// Only text is folded, so upper must already be in upper case or its lowercase letters won't
// match. Null equals only null here, not the empty string.
int strUcasecomp(const char *text, const char *upper) {
    if (text == nullptr || upper == nullptr) return text == upper ? 0 : 1;
    for (;; ++text, ++upper) {
        if (upper_of(*text) != byte_of(*upper)) return 1;
        if (*text == '\0') return 0;
    }
}

int strnUcasecomp(const char *text, const char *upper, int n) {
    if (text == nullptr || upper == nullptr) return text == upper ? 0 : 1;
    for (int i = 0; i < n; ++i) {
        if (upper_of(text[i]) != byte_of(upper[i])) return 1;
        if (text[i] == '\0') return 0;
    }
    return 0;
}

// Gives 0 for a match and 1 otherwise. Names of 64 characters are still compared; one of 65 is
// refused even when both are identical.
int compare_host_names(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return 1;
    for (const char *name : {a, b}) {
        if (std::strlen(name) > HT_HOST_NAME_MAX) {
            HT_TRACE(HT_TRACE_config, "Server...... hostname %s is too long.\n", name);
            return 1;
        }
    }
    if (strcasecomp(a, b) == 0) return 0;
    HT_TRACE(HT_TRACE_config, "Server...... hostnames %s and %s do not match.\n", a, b);
    return 1;
}

}  // extern "C"
