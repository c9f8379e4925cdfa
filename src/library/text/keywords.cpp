// Keyword tests of configuration values and small in-place text edits.

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "library/text/strings.h"

namespace {

// Recognises keywords in configuration values and makes small edits to strings in place. The
// keyword tests first pass their argument through standardize, which changes the caller's text,
// and then compare it with lowercase words, some whole and some as prefixes. The remaining
// functions edit, count, join or hash plain NUL-terminated text on their own.
bool equals_any(const char *text, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (std::strcmp(text, word) == 0) return true;
    return false;
}

// A text shorter than the word can't match, because its NUL differs from the word's next
// character.
bool begins_with_any(const char *text, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (std::strncmp(text, word, std::strlen(word)) == 0) return true;
    return false;
}

}  // namespace

extern "C" {

// Lowercases and drops "-" and "_", so "No-Limit" becomes "nolimit". The write position never
// passes the read position, which makes working in place possible.
char *standardize(char *text) {
    if (text == nullptr) return nullptr;
    char *out = text;
    for (const char *in = text; *in != '\0'; ++in) {
        if (*in == '-' || *in == '_') continue;
        *out++ = static_cast<char>(useToLowerTable(static_cast<unsigned char>(*in)));
    }
    *out = '\0';
    return text;
}

// Short words must match whole, while the prefixes also accept longer forms such as "enabled". A 0
// doesn't mean a negative value: unknown words give 0 from both positive and negative.
int positive(char *text) {
    if (text == nullptr) return 0;
    standardize(text);
    return equals_any(text, {"yes", "on", "ok"}) || begins_with_any(text, {"enable", "pass", "always"});
}

int negative(char *text) {
    if (text == nullptr) return 0;
    standardize(text);
    return equals_any(text, {"no", "off", "none"}) || begins_with_any(text, {"disable", "fail", "never"});
}

int unlimited(char *text) {
    if (text == nullptr) return 0;
    standardize(text);
    return begins_with_any(text, {"unlimit", "nolimit"});
}

int is_use(char *text) {
    if (text == nullptr) return 0;
    standardize(text);
    return begins_with_any(text, {"use"});
}

char *strlwr(char *text) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p != '\0'; ++p)
        if (std::isupper(static_cast<unsigned char>(*p))) *p = static_cast<char>(*p + 32);
    return text;
}

// A new_byte of 0 doesn't stop the loop early; it goes on to the text's original end.
char *translate(char *text, int new_byte, int old_byte) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p != '\0'; ++p)
        if (*p == static_cast<char>(old_byte)) *p = static_cast<char>(new_byte);
    return text;
}

// The cast lets a byte above 127 match whether it is passed as a signed or an unsigned value.
// Counting byte 0 gives 0, as the loop stops there.
int count(const char *text, int byte) {
    if (text == nullptr) return 0;
    int found = 0;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p == static_cast<char>(byte)) ++found;
    return found;
}

// The destination must hold both parts, a slash and the NUL. It may be the directory buffer
// itself, thanks to memmove, but must not overlap file. An empty directory gives "/" and the file.
char *AssemblePathAndFile(char *destination, const char *directory, const char *file) {
    if (destination == nullptr) return nullptr;
    if (directory == nullptr) directory = "";
    if (file == nullptr) file = "";
    const size_t length = std::strlen(directory);
    std::memmove(destination, directory, length);
    size_t end = length;
    if (length == 0 || directory[length - 1] != '/') destination[end++] = '/';
    std::strcpy(destination + end, file);
    return destination;
}

int ElfHash(unsigned int size, const char *text) {
    unsigned int hash = 0;
    if (text != nullptr) {
        for (const char *p = text; *p != '\0'; ++p) {
            // Bytes count as signed values, as the tables built on this hash expect.
            hash = (hash << 4) + static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(*p)));
            // Folds the top four bits back into bits 4 to 7 and clears them, so the hash stays
            // below 2^28 and the next shift loses nothing.
            const unsigned int high = hash & 0xF0000000u;
            if (high != 0) hash ^= high >> 24;
            hash &= ~high;
        }
    }
    // A size of 0 returns the unreduced hash instead of dividing by zero. For "ab" that is 97 * 16
    // + 98 = 1650; with size 100 it is 50.
    return static_cast<int>(size != 0 ? hash % size : hash);
}

}  // extern "C"
