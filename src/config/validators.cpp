// The field validators. Each works on a copy of the value without white
// space at either end, and an empty value is acceptable, unless said otherwise.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "config/form_input.h"

namespace {

// Checks the values typed into configuration forms, one function per kind of field, and returns
// nonzero for an acceptable value and 0 for a refused one. The exported functions share one
// signature: the value, two integers whose meaning depends on the validator, and a last string
// that none of the checks evaluates. Most of them start from this trimmed copy, in which a null
// value becomes an empty one, and then build on the small character tests below. IsValidFilename
// and IsValidDirURL reuse the directory rules, and IsValidHost hands numeric addresses to
// IsAddressPattern.
std::string Trimmed(const char *value) {
    if (value == nullptr) return {};
    std::string_view text(value);
    const size_t start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(start, end - start + 1));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Empty text passes, so callers that need at least one character must test for it themselves.
bool AllOf(std::string_view text, bool (*allowed)(char)) {
    for (char c : text)
        if (!allowed(c)) return false;
    return true;
}

// Accepts bytes from 32 to 127 except the listed ones. A "*" needs the wildcard flag and must be
// the last character, and forward and backward slashes may not be mixed. Empty text is accepted.
bool DirectoryAcceptable(const std::string &text, int wildcard) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c >= 128 || std::strchr("\"&;<>?^|", c) != nullptr) return false;
        if (c == '*' && (wildcard == 0 || i + 1 != text.size())) return false;
    }
    return !(text.find('/') != std::string::npos && text.find('\\') != std::string::npos);
}

// The letters of a scheme that needs "://" or ":/" after it.
bool StartsWord(std::string_view letters, const char *word) {
    // The letters may be a shortened form of the word, in either case: "ht" matches HTTP, and so
    // does an empty run of letters. "https" is longer than HTTP and does not match.
    return letters.size() <= std::strlen(word) && strncasecmp(letters.data(), word, letters.size()) == 0;
}

// The code page 850 bytes of the accented letters and accent marks.
bool IsAccented(unsigned char c) {
    static const unsigned char kBytes[] = {
        0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
        0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9D, 0xA0, 0xA1, 0xA2,
        0xA3, 0xA4, 0xA5, 0xB5, 0xB6, 0xB7, 0xC6, 0xC7, 0xD2, 0xD3, 0xD4, 0xD6, 0xD7, 0xD8, 0xDE, 0xE0,
        0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF9};
    for (unsigned char byte : kBytes)
        if (byte == c) return true;
    return false;
}

// Groups of digits separated by ".", then optionally groups of "*"; a
// trailing "." is allowed.
bool IsAddressPattern(std::string_view text) {
    // Once a "*" group is seen, only further "*" groups may follow: "10.1.*" passes and "10.*.1"
    // does not. Neither the number of groups nor the size of a number is checked.
    bool stars = false;
    size_t i = 0;
    while (i < text.size()) {
        const size_t dot = text.find('.', i);
        const std::string_view group = text.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        // Catches a leading dot and two dots in a row. A single trailing dot never gets here,
        // because the loop ends when i reaches the end of the text.
        if (group.empty()) return false;
        if (group == "*") stars = true;
        else if (stars || !AllOf(group, IsDigit)) return false;
        if (dot == std::string_view::npos) return true;
        i = dot + 1;
    }
    return !text.empty();
}

}  // namespace

extern "C" {

int NoValidation(const char *, int, int, const char *) { return 1; }

// Takes an optional sign and digits, and compares the number with low and high, both included.
// When both limits are 0 there is no range, and any number passes.
int IsValidNumeric(const char *value, int low, int high, const char *) {
    const std::string text = Trimmed(value);
    if (text.empty()) return 1;
    size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (!AllOf(std::string_view(text).substr(i), IsDigit)) return 0;
    long long number = 0;
    // Digits stop being added once the number reaches 1000000000000, so a very long entry cannot
    // overflow. What has been reached is already beyond the range of an int limit on common
    // platforms, so the comparison still refuses it.
    for (; i < text.size(); ++i)
        if (number < 1000000000000LL) number = number * 10 + (text[i] - '0');
    if (text[0] == '-') number = -number;
    if (low == 0 && high == 0) return 1;
    return number >= low && number <= high;
}

// With list set, commas may separate several ports: "80,,443" passes, its empty middle item being
// skipped. White space inside the list is refused.
int IsValidPort(const char *value, int list, int, const char *) {
    const std::string text = Trimmed(value);
    for (char c : text)
        if (!IsDigit(c) && !(list != 0 && c == ',')) return 0;
    // each item must be a port the proxy can listen on; empty items are skipped
    for (std::string_view rest = text; !rest.empty();) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty()) continue;
        long number = 0;
        for (char c : item) {
            number = number * 10 + (c - '0');
            // Testing after each digit keeps the number small, however many digits the item has.
            if (number > 65535) return 0;
        }
        if (number < 1) return 0;
    }
    return 1;
}

int IsValidDir(const char *value, int wildcard, int, const char *) {
    return DirectoryAcceptable(Trimmed(value), wildcard);
}

int IsValidFilename(const char *value, int wildcard, int path_required, const char *) {
    std::string text = Trimmed(value);
    // The quotes are removed after trimming, so blanks inside them stay part of the name.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (text.empty()) return 1;
    if (text.find(':') != std::string::npos) return 0;
    if (text.find('/') != std::string::npos && text.find('\\') != std::string::npos) return 0;
    const size_t separator = text.find_last_of("/\\");
    std::string name = text;
    // The part before the last separator follows the directory rules and the part after it the
    // stricter name rules below. For /etc/a.conf these are "/etc" and "a.conf". A value ending in
    // a separator has no name and is refused.
    if (separator != std::string::npos) {
        if (!DirectoryAcceptable(text.substr(0, separator), wildcard)) return 0;
        name = text.substr(separator + 1);
        if (name.empty()) return 0;
    } else if (path_required != 0) {
        return 0;
    }
    for (char c : name) {
        if (std::strchr("\"&/:<>?\\^|", c) != nullptr) return 0;
        if (c == '*' && wildcard == 0) return 0;
    }
    return 1;
}

// Unless no_scheme is set, the value must begin with letters and the separator that suits them.
// The rest is checked for forbidden characters only, so host and path are not examined separately.
int IsValidURL(const char *value, int wildcard, int no_scheme, const char *) {
    const std::string text = Trimmed(value);
    if (text.empty()) return 1;
    size_t i = 0;
    while (i < text.size() && IsLetter(text[i])) ++i;
    const std::string_view letters(text.data(), i);
    if (no_scheme == 0) {
        // A scheme not listed here needs just a colon, as in "mailto:x". FTP is tried before FILE,
        // so the single letter "f" counts as FTP and needs "://".
        const char *separator = ":";
        if (StartsWord(letters, "HTTP") || StartsWord(letters, "GOPHER") || StartsWord(letters, "FTP"))
            separator = "://";
        else if (StartsWord(letters, "FILE"))
            separator = ":/";
        if (text.compare(i, std::strlen(separator), separator) != 0) return 0;
        i += std::strlen(separator);
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127 || c == ' ' || std::strchr("+<>?\\", c) != nullptr) return 0;
        if (c == '*' && wildcard == 0) return 0;
    }
    return 1;
}

// One of the two forms is enough, so a value with a colon that fails as a URL can still pass as a
// directory.
int IsValidDirURL(const char *value, int wildcard, int no_scheme, const char *field) {
    return IsValidDir(value, wildcard, -1, field) || IsValidURL(value, wildcard, no_scheme, field);
}

int IsValidHost(const char *value, int wildcard, int, const char *) {
    // Looks at the value before it is trimmed; without the wildcard flag a "*" anywhere refuses
    // it.
    if (value != nullptr && wildcard == 0 && std::strchr(value, '*') != nullptr) return 0;
    const std::string text = Trimmed(value);
    if (text.empty()) return 1;
    if (text.find_first_of(" \t:@,") != std::string::npos) return 0;
    // Leading "*." groups are dropped, so "*.example.com" is judged as "example.com" and "*.*" as
    // "*".
    std::string_view rest(text);
    while (rest.substr(0, 2) == "*.") rest.remove_prefix(2);
    if (rest == "*") return 1;
    if (!rest.empty() && rest[0] == '*') return 0;
    if (!rest.empty() && IsLetter(rest[0])) {
        for (char c : rest)
            if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 127) return 0;
        return 1;
    }
    return IsAddressPattern(rest);
}

int IsValidSuffix(const char *value, int, int, const char *) {
    const std::string text = Trimmed(value);
    return text.empty() || text[0] == '.';
}

int IsValidAlphaNum(const char *value, int at, int punctuation, const char *) {
    const std::string text = Trimmed(value);
    if (text.empty()) return 1;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsLetter(c) || IsDigit(c) || IsAccented(byte)) continue;
        if (at != 0 && std::strchr("@.^_~", c) != nullptr) continue;
        if (punctuation != 0 && std::strchr(" '()+,-./:=?\"_", c) != nullptr) continue;
        return 0;
    }
    // With the flag set the value must hold exactly one "@", as in a mail address; the loop above
    // has only allowed the character.
    if (at != 0 && std::count(text.begin(), text.end(), '@') != 1) return 0;
    return 1;
}

// Accepts up to eight letters and digits beginning with a letter, or one of the two fixed words,
// which would fail these rules because of their percent signs.
int IsValidName(const char *value, int, int, const char *) {
    const std::string text = Trimmed(value);
    if (text.empty() || text == "%%CLIENT%%" || text == "%%SERVER%%") return 1;
    if (text.size() > 8 || !IsLetter(text[0])) return 0;
    for (char c : text)
        if (!IsLetter(c) && !IsDigit(c)) return 0;
    return 1;
}

// Works on the value as it stands, without trimming. A null value is refused here, while an empty
// one passes.
int IsValidExceptionCodes(const char *value, int, int, const char *) {
    if (value == nullptr) return 0;
    for (const char *c = value; *c != '\0'; ++c)
        if (!IsDigit(*c) && *c != ' ' && *c != '\t' && *c != ',') return 0;
    return 1;
}

}  // extern "C"
