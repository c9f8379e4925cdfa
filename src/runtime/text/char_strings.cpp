/*
 * Implements operations on zero-terminated strings of 8-bit and 16-bit units. Copying, comparing,
 * searching and tokenising are thin wrappers over templates shared by both widths, so a change to
 * a template changes both. The case-insensitive comparisons differ from the exact ones only in the
 * mapping function passed along. Small helpers such as is_member, starts_with and ascii_prefix do
 * no null checks and rely on their callers for them. The tokenisers alone keep state between
 * calls.
 */
#include "runtime/text/char_strings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Both widths share one implementation; Unit is unsigned char or unsigned short.

template <typename Unit>
unsigned int length_of(const Unit* text) {
    if (text == nullptr) return 0;
    // Four units a round: every string view measures its text first.
    const Unit* end = text;
    // Tests the four units in order and stops at the first zero, so nothing past the terminator is
    // read. For hello the first round finds none, the second finds it at end[1], and the length is
    // 4 + 1 = 5.
    for (;; end += 4) {
        if (end[0] == 0) break;
        if (end[1] == 0) { end += 1; break; }
        if (end[2] == 0) { end += 2; break; }
        if (end[3] == 0) { end += 3; break; }
    }
    return static_cast<unsigned int>(end - text);
}

template <typename Unit>
Unit* copy_text(Unit* target, const Unit* source) {
    if (target == nullptr || source == nullptr) return target;
    Unit* out = target;
    // The loop tests the unit it has just copied, so the terminator is copied too and target needs
    // room for it.
    while ((*out++ = *source++) != 0) {}
    return target;
}

template <typename Unit>
Unit* append_text(Unit* target, const Unit* source) {
    if (target == nullptr || source == nullptr) return target;
    copy_text(target + length_of(target), source);
    return target;
}

// Copies up to and including the terminator and, unlike strncpy, does not pad the rest with zeros.
// When the source has n or more units no terminator is written: abcdef with n of 3 gives just abc.
template <typename Unit>
Unit* copy_at_most(Unit* target, const Unit* source, unsigned int n) {
    if (target == nullptr || source == nullptr) return target;
    for (unsigned int i = 0; i < n; ++i) {
        target[i] = source[i];
        if (source[i] == 0) break;
    }
    return target;
}

template <typename Unit>
Unit* append_at_most(Unit* target, const Unit* source, unsigned int n) {
    if (target == nullptr || source == nullptr) return target;
    copy_at_most(target + length_of(target), source, n);
    return target;
}

template <typename Unit>
Unit identity(Unit unit) { return unit; }

// std::tolower accepts only unsigned char values and EOF, which the parameter type guarantees. The
// result depends on the C locale in force.
unsigned char lower8(unsigned char unit) { return static_cast<unsigned char>(std::tolower(unit)); }
unsigned char upper8(unsigned char unit) { return static_cast<unsigned char>(std::toupper(unit)); }
// Only units up to 0xFF are mapped; narrowing a larger one would turn 0x0141 into 0x41 and change
// the character.
unsigned short lower16(unsigned short unit) { return unit <= 0xFF ? lower8(static_cast<unsigned char>(unit)) : unit; }
unsigned short upper16(unsigned short unit) { return unit <= 0xFF ? upper8(static_cast<unsigned char>(unit)) : unit; }

// Units are mapped and widened to int before subtracting, so the sign is right for both widths: a
// against b gives 97 - 98 = -1. An n of 0 counts as equal even with null pointers; otherwise a
// null on either side gives -1.
template <typename Unit, typename Map>
int compare_at_most(const Unit* left, const Unit* right, unsigned int n, Map map) {
    if (n == 0) return 0;
    if (left == nullptr || right == nullptr) return -1;
    for (unsigned int i = 0; i < n; ++i) {
        const int a = map(left[i]);
        const int b = map(right[i]);
        if (a != b) return a - b;
        if (a == 0) return 0;
    }
    return 0;
}

template <typename Unit, typename Map>
int compare_all(const Unit* left, const Unit* right, Map map) {
    return compare_at_most(left, right, 0xFFFFFFFFu, map);
}

template <typename Unit>
Unit* find_unit(const Unit* text, Unit unit) {
    if (text == nullptr) return nullptr;
    for (;; ++text) {
        // Compared before the end test, so a search for 0 finds the terminator.
        if (*text == unit) return const_cast<Unit*>(text);
        if (*text == 0) return nullptr;
    }
}

template <typename Unit>
Unit* find_last_unit(const Unit* text, Unit unit) {
    if (text == nullptr || unit == 0) return nullptr;
    const Unit* last = nullptr;
    for (; *text != 0; ++text)
        if (*text == unit) last = text;
    return const_cast<Unit*>(last);
}

// Does not look for terminators: the caller must make sure that what_length units are left in
// text.
template <typename Unit>
bool starts_with(const Unit* text, const Unit* what, unsigned int what_length) {
    for (unsigned int i = 0; i < what_length; ++i)
        if (text[i] != what[i]) return false;
    return true;
}

template <typename Unit>
Unit* find_text(const Unit* text, const Unit* what) {
    if (text == nullptr || what == nullptr || *text == 0) return nullptr;
    const unsigned int text_length = length_of(text);
    const unsigned int what_length = length_of(what);
    if (what_length > text_length) return nullptr;
    // Tries each start that leaves room for what: lengths 5 and 2 give starts 0 to 3. An empty
    // what matches at the first one.
    for (unsigned int at = 0; at + what_length <= text_length; ++at)
        if (starts_with(text + at, what, what_length)) return const_cast<Unit*>(text + at);
    return nullptr;
}

template <typename Unit>
Unit* find_last_text(const Unit* text, const Unit* what) {
    if (text == nullptr || what == nullptr) return nullptr;
    const unsigned int text_length = length_of(text);
    const unsigned int what_length = length_of(what);
    if (what_length > text_length) return nullptr;
    // Counts down with an unsigned index: lengths 5 and 2 start at 4, and the test lowers it
    // before use, so 3, 2, 1 and 0 are tried. An empty what matches at the terminator.
    for (unsigned int at = text_length - what_length + 1; at-- > 0;)
        if (starts_with(text + at, what, what_length)) return const_cast<Unit*>(text + at);
    return nullptr;
}

// The set must not be null. 0 is never a member, because it ends the loop.
template <typename Unit>
bool is_member(Unit unit, const Unit* set) {
    for (; *set != 0; ++set)
        if (*set == unit) return true;
    return false;
}

enum class Span { Members, NonMembers };

// Counts the leading units that are in the set or, for NonMembers, outside it: with a set of x,
// abxc gives 2 for NonMembers and 0 for Members. A null set behaves as an empty one.
template <typename Unit>
unsigned int span_of(const Unit* text, const Unit* set, Span span) {
    if (text == nullptr) return 0;
    const bool members = span == Span::Members;
    if (set == nullptr) return members ? 0 : length_of(text);
    unsigned int count = 0;
    while (text[count] != 0 && is_member(text[count], set) == members) ++count;
    return count;
}

template <typename Unit>
Unit* first_member(const Unit* text, const Unit* set) {
    if (text == nullptr || set == nullptr) return nullptr;
    for (; *text != 0; ++text)
        if (is_member(*text, set)) return const_cast<Unit*>(text);
    return nullptr;
}

// The continuation point points into the caller's text; each thread continues
// only its own tokenising.
template <typename Unit>
Unit* next_token(Unit* text, const Unit* delimiters, Unit*& continuation) {
    // A null text continues where the last call stopped; any other pointer drops what was left of
    // the earlier text.
    if (text != nullptr) continuation = text;
    Unit* token = nullptr;
    while (continuation != nullptr && *continuation != 0) {
        token = continuation;
        Unit* scan = token;
        while (*scan != 0 && !(delimiters != nullptr && is_member(*scan, delimiters))) ++scan;
        // The delimiter is overwritten with a terminator inside the caller's text, so that text
        // must be writable. With a comma as delimiter, a,b returns a and leaves the continuation
        // at b.
        if (*scan != 0) {
            *scan = 0;
            continuation = scan + 1;
        } else {
            continuation = nullptr;
        }
        // An empty token comes from a leading or repeated delimiter; the loop then tries the next
        // one, so a comma before a is skipped and a is returned.
        if (*token != 0) return token;
    }
    return token;
}

// A null text gives an empty string; a null result means the allocation failed. The caller owns
// the block and releases it with free8 or free16. Widening to size_t before adding 1 keeps a huge
// length from wrapping.
template <typename Unit>
Unit* duplicate(const Unit* text) {
    const unsigned int length = length_of(text);
    auto* block = static_cast<Unit*>(std::malloc((std::size_t{length} + 1) * sizeof(Unit)));
    if (block == nullptr) return nullptr;
    if (text != nullptr) std::memcpy(block, text, std::size_t{length} * sizeof(Unit));
    block[length] = 0;
    return block;
}

template <typename Unit, typename Map>
Unit* map_in_place(Unit* text, Map map) {
    if (text == nullptr) return text;
    for (Unit* unit = text; *unit != 0; ++unit) *unit = map(*unit);
    return text;
}

// libc only accepts ASCII in numbers, so narrowing the leading ASCII units gives
// the same value as a full code-page conversion, without touching the caller's
// ToAnsi16 buffer.
std::string ascii_prefix(const unsigned short* text) {
    std::string narrow;
    for (; *text != 0 && *text < 0x80; ++text) narrow.push_back(static_cast<char>(*text));
    return narrow;
}

// One per width, so strtok8 and strtok16 can be used in turn on one thread without disturbing each
// other. Two texts of the same width cannot: the later one replaces the earlier.
thread_local unsigned char* token_continuation8 = nullptr;
thread_local unsigned short* token_continuation16 = nullptr;

const char* as_chars(const unsigned char* text) { return reinterpret_cast<const char*>(text); }

}  // namespace

unsigned int strlen8(const unsigned char* text) { return length_of(text); }
unsigned int strlen16(const unsigned short* text) { return length_of(text); }

unsigned char* strcpy8(unsigned char* target, const unsigned char* source) { return copy_text(target, source); }
unsigned short* strcpy16(unsigned short* target, const unsigned short* source) { return copy_text(target, source); }
unsigned char* strcat8(unsigned char* target, const unsigned char* source) { return append_text(target, source); }
unsigned short* strcat16(unsigned short* target, const unsigned short* source) { return append_text(target, source); }

unsigned char* strncpy8(unsigned char* target, const unsigned char* source, unsigned int n) {
    return copy_at_most(target, source, n);
}
unsigned short* strncpy16(unsigned short* target, const unsigned short* source, unsigned int n) {
    return copy_at_most(target, source, n);
}
unsigned char* strncat8(unsigned char* target, const unsigned char* source, unsigned int n) {
    return append_at_most(target, source, n);
}
unsigned short* strncat16(unsigned short* target, const unsigned short* source, unsigned int n) {
    return append_at_most(target, source, n);
}

int strcmp8(const unsigned char* left, const unsigned char* right) {
    return compare_all(left, right, identity<unsigned char>);
}
int strcmp16(const unsigned short* left, const unsigned short* right) {
    return compare_all(left, right, identity<unsigned short>);
}
int strncmp8(const unsigned char* left, const unsigned char* right, unsigned int n) {
    return compare_at_most(left, right, n, identity<unsigned char>);
}
int strncmp16(const unsigned short* left, const unsigned short* right, unsigned int n) {
    return compare_at_most(left, right, n, identity<unsigned short>);
}
// Both sides are lowered first, which also affects punctuation: the underscore (95) sorts before
// A, seen here as 97, but after it in strcmp8, where A is 65.
int stricmp8(const unsigned char* left, const unsigned char* right) { return compare_all(left, right, lower8); }
int stricmp16(const unsigned short* left, const unsigned short* right) { return compare_all(left, right, lower16); }
int strnicmp8(const unsigned char* left, const unsigned char* right, unsigned int n) {
    return compare_at_most(left, right, n, lower8);
}
int strnicmp16(const unsigned short* left, const unsigned short* right, unsigned int n) {
    return compare_at_most(left, right, n, lower16);
}

unsigned char* strchr8(const unsigned char* text, unsigned char unit) { return find_unit(text, unit); }
unsigned short* strchr16(const unsigned short* text, unsigned short unit) { return find_unit(text, unit); }
unsigned char* strrchr8(const unsigned char* text, unsigned char unit) { return find_last_unit(text, unit); }
unsigned short* strrchr16(const unsigned short* text, unsigned short unit) { return find_last_unit(text, unit); }
unsigned char* strstr8(const unsigned char* text, const unsigned char* what) { return find_text(text, what); }
unsigned short* strstr16(const unsigned short* text, const unsigned short* what) { return find_text(text, what); }
unsigned char* strrstr8(const unsigned char* text, const unsigned char* what) { return find_last_text(text, what); }
unsigned short* strrstr16(const unsigned short* text, const unsigned short* what) { return find_last_text(text, what); }

unsigned int strcspn8(const unsigned char* text, const unsigned char* set) { return span_of(text, set, Span::NonMembers); }
unsigned int strcspn16(const unsigned short* text, const unsigned short* set) { return span_of(text, set, Span::NonMembers); }
unsigned int strspn8(const unsigned char* text, const unsigned char* set) { return span_of(text, set, Span::Members); }
unsigned int strspn16(const unsigned short* text, const unsigned short* set) { return span_of(text, set, Span::Members); }
unsigned char* strpbrk8(const unsigned char* text, const unsigned char* set) { return first_member(text, set); }
unsigned short* strpbrk16(const unsigned short* text, const unsigned short* set) { return first_member(text, set); }

unsigned char* strtok8(unsigned char* text, const unsigned char* delimiters) {
    return next_token(text, delimiters, token_continuation8);
}
unsigned short* strtok16(unsigned short* text, const unsigned short* delimiters) {
    return next_token(text, delimiters, token_continuation16);
}

unsigned char* strdup8(const unsigned char* text) { return duplicate(text); }
unsigned short* strdup16(const unsigned short* text) { return duplicate(text); }
// n leaves out the terminator, for which one unit is added. The contents are not initialised, and
// the sum is made in size_t so that 0xFFFFFFFF does not wrap to 0.
unsigned char* malloc8(unsigned int n) { return static_cast<unsigned char*>(std::malloc(std::size_t{n} + 1)); }
unsigned short* malloc16(unsigned int n) {
    return static_cast<unsigned short*>(std::malloc((std::size_t{n} + 1) * sizeof(unsigned short)));
}
void free8(unsigned char* block) { std::free(block); }
void free16(unsigned short* block) { std::free(block); }

unsigned char tolower8(unsigned char unit) { return lower8(unit); }
unsigned char toupper8(unsigned char unit) { return upper8(unit); }
unsigned short tolower16(unsigned short unit) { return lower16(unit); }
unsigned short toupper16(unsigned short unit) { return upper16(unit); }
unsigned char* strlwr8(unsigned char* text) { return map_in_place(text, lower8); }
unsigned short* strlwr16(unsigned short* text) { return map_in_place(text, lower16); }
unsigned char* strupr8(unsigned char* text) { return map_in_place(text, upper8); }
unsigned short* strupr16(unsigned short* text) { return map_in_place(text, upper16); }

// The null check is needed because std::atoi requires a valid string. Text that does not start
// with a number gives 0 as well, so the result cannot tell the two apart.
int atoi8(const unsigned char* text) { return text == nullptr ? 0 : std::atoi(as_chars(text)); }
long atol8(const unsigned char* text) { return text == nullptr ? 0 : std::atol(as_chars(text)); }
double atof8(const unsigned char* text) { return text == nullptr ? 0.0 : std::atof(as_chars(text)); }
// The temporary string lives until the end of the full expression, so c_str() stays valid while
// std::atoi reads it.
int atoi16(const unsigned short* text) { return text == nullptr ? 0 : std::atoi(ascii_prefix(text).c_str()); }
long atol16(const unsigned short* text) { return text == nullptr ? 0 : std::atol(ascii_prefix(text).c_str()); }
double atof16(const unsigned short* text) { return text == nullptr ? 0.0 : std::atof(ascii_prefix(text).c_str()); }
