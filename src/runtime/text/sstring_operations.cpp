// sstring: appending, concatenation, tails, repetition, comparison, search and
// replacement.
#include <cstdint>
#include <cstring>

#include "runtime/text/char_strings.h"
#include "runtime/text/istring.h"
#include "runtime/text/sstring.h"
#include "runtime/text/sstring_storage.h"

namespace {

// Builds the string's operators on a few primitives. Appending goes through setAt at the current
// end, and concatenation copies the left side and appends to the copy. Comparisons and pointer
// searches given 8-bit text convert it into the scratch buffer and continue with the UTF-16 form,
// so they overwrite an earlier scratch result. Searches return places in the string's own text,
// which the tail operators copy into new strings. Replacement edits the buffer in place, and
// therefore copies arguments that lie inside it before it starts.
const unsigned char* as_bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// The zero unit ends the set, so it is not found as a member, and an empty set has none.
bool is_member(unsigned short unit, const unsigned short* set) {
    for (; *set != 0; ++set)
        if (*set == unit) return true;
    return false;
}

// The first `length` units of `what` at `at`?
bool matches_at(const unsigned short* at, const unsigned short* what, unsigned int length) {
    // Compares raw units and does not stop at a terminator, so the caller must make sure that
    // length units can be read on both sides.
    return std::memcmp(at, what, std::size_t{length} * sizeof *at) == 0;
}

}  // namespace

// ---- appending ------------------------------------------------------------------

sstring& sstring::operator+=(const sstring& other) {
    // Appending a string to itself works because setAt measures the source first and finds it
    // again after growth: "ab" has n 2 and end 4, and becomes "abab".
    setAt(cchLength, other.pwchText);
    return *this;
}

sstring& sstring::operator+=(const char* text) { return append(text); }
sstring& sstring::operator+=(const unsigned char* text) { return append(text); }
sstring& sstring::operator+=(const unsigned short* text) { return append(text); }

sstring& sstring::operator+=(char byte) {
    // The byte is turned into a terminated text so that it passes through the locale conversion. A
    // zero byte is an empty text and appends nothing.
    const char text[2] = {byte, '\0'};
    return append(text);
}

sstring& sstring::operator+=(unsigned char byte) { return *this += static_cast<char>(byte); }

sstring& sstring::operator+=(unsigned short unit) {
    // Room for the unit, its terminator and the margin: write in place.
    if (unit != 0 && std::uint64_t{cchLength} + 18 <= cchText) {
        // The 18 in the test is one unit, one terminator and the margin of 16: at length 10 this
        // path needs a buffer of at least 28 units.
        pwchText[cchLength++] = unit;
        pwchText[cchLength] = 0;
        return *this;
    }
    const unsigned short text[2] = {unit, 0};
    // A zero unit is written with count 0, which leaves text and length as they were; counting it
    // would put a terminator inside the text.
    setAt(cchLength, text, 0, unit == 0 ? 0 : 1);
    return *this;
}

sstring& sstring::operator+=(int number) { return append(number); }
sstring& sstring::operator+=(void* pointer) { return append(static_cast<const void*>(pointer)); }

sstring& sstring::append(const char* text) {
    setAt(cchLength, as_bytes(text));
    return *this;
}

sstring& sstring::append(const unsigned char* text) {
    setAt(cchLength, text);
    return *this;
}

sstring& sstring::append(const unsigned short* text) {
    setAt(cchLength, text);
    return *this;
}

sstring& sstring::append(int number) {
    unsigned short units[32];
    StringStorage_NumberText(number, units);
    setAt(cchLength, units);
    return *this;
}

sstring& sstring::append(const void* pointer) {
    unsigned short units[32];
    StringStorage_PointerText(pointer, units);
    setAt(cchLength, units);
    return *this;
}

// ---- concatenation ----------------------------------------------------------------

sstring sstring::operator+(const sstring& other) const {
    sstring result(*this);
    result += other;
    return result;
}

sstring sstring::operator+(const char* text) const {
    sstring result(*this);
    // The result already has the left string's locale from the copy, and that locale converts the
    // 8-bit text.
    result.append(text);
    return result;
}

sstring sstring::operator+(const unsigned char* text) const {
    sstring result(*this);
    result.append(text);
    return result;
}

sstring sstring::operator+(const unsigned short* text) const {
    sstring result(*this);
    result.append(text);
    return result;
}

sstring sstring::operator+(char byte) const {
    sstring result(*this);
    const char text[2] = {byte, '\0'};
    // The count of 1 is clamped to the converted length, so a zero byte adds nothing.
    result.setAt(result.cchLength, text, 0, 1);
    return result;
}

sstring sstring::operator+(int number) const {
    sstring result(*this);
    result.append(number);
    return result;
}

sstring sstring::operator+(const void* pointer) const {
    sstring result(*this);
    result.append(pointer);
    return result;
}

sstring operator+(const char* text, const sstring& string) {
    // The result starts without a locale of its own, so the text is converted through the default.
    // Appending copies the right string's units but not its locale.
    sstring result(text);
    result += string;
    return result;
}

sstring operator+(const unsigned char* text, const sstring& string) {
    sstring result(text);
    result += string;
    return result;
}

sstring operator+(const unsigned short* text, const sstring& string) {
    sstring result(text);
    result += string;
    return result;
}

// Inserts the terminated 8-bit view, so output ends at the first zero. The view is rebuilt for
// this, which overwrites what an earlier 8-bit pointer showed.
std::ostream& operator<<(std::ostream& stream, const sstring& string) { return stream << string.getAnsi(); }

// ---- parts and repetition ------------------------------------------------------------

sstring sstring::subString(unsigned int start, unsigned int count) const { return sstring(*this, start, count); }

sstring sstring::operator%(char byte) const {
    // The cast prevents sign extension: byte 0xE9 is searched as unit 0x00E9, not 0xFFE9. The byte
    // is not converted through the locale. The tail includes the match, so "key=value" % '=' gives
    // "=value".
    const unsigned short* at = strchr(static_cast<unsigned char>(byte));
    return at != nullptr ? sstring(at) : sstring();
}

sstring sstring::operator%(const unsigned short* text) const {
    // Without this test strstr would match an empty text at index 0 and the result would be the
    // whole string.
    if (text == nullptr || *text == 0) return sstring();  // the empty tail at the end
    const unsigned short* at = strstr(text);
    return at != nullptr ? sstring(at) : sstring();
}

sstring sstring::operator%(const sstring& text) const {
    // The temporary copy lives until the full expression ends, so its pointer stays valid during
    // the search.
    if (&text == this) return *this % sstring(text).getUnicode();
    return *this % text.getUnicode();
}

sstring sstring::operator%(const unsigned char* text) const {
    if (text == nullptr || *text == 0) return sstring();
    // The search text is converted into the scratch buffer, but the returned pointer refers to
    // pwchText, so the tail is taken from this string.
    const unsigned short* at = strstr(text);
    return at != nullptr ? sstring(at) : sstring();
}

sstring sstring::operator%(const char* text) const { return *this % as_bytes(text); }

sstring sstring::operator^(char byte) const {
    // Takes the tail from the last occurrence on: "a/b/c" ^ '/' gives "/c".
    const unsigned short* at = strrchr(static_cast<unsigned char>(byte));
    return at != nullptr ? sstring(at) : sstring();
}

sstring sstring::operator^(const unsigned short* text) const {
    // No test for empty text is needed here, unlike in operator%: strrstr matches it at the end,
    // which gives the empty tail, and returns null for null.
    const unsigned short* at = strrstr(text);
    return at != nullptr ? sstring(at) : sstring();
}

sstring sstring::operator^(const sstring& text) const {
    if (&text == this) return *this ^ sstring(text).getUnicode();
    return *this ^ text.getUnicode();
}

sstring sstring::operator^(const unsigned char* text) const {
    const unsigned short* at = strrstr(text);
    return at != nullptr ? sstring(at) : sstring();
}

sstring sstring::operator^(const char* text) const { return *this ^ as_bytes(text); }

sstring& sstring::operator*(int times) {
    if (times <= 0) return *this;
    // A fixed copy is appended in each round; appending the growing string itself would double it
    // each time. The copies are added to the text already there, so "ab" with times 2 becomes
    // "ababab" in place. Zero or a negative count changes nothing.
    const sstring once(*this);
    for (int i = 0; i < times; ++i) *this += once;
    return *this;
}

// ---- comparison ------------------------------------------------------------------

int sstring::compare(const unsigned short* text, unsigned int count) const {
    // With npos both texts are compared to their ends, otherwise at most count units are.
    return count == npos ? strcmp16(pwchText, text) : strncmp16(pwchText, text, count);
}

int sstring::comparei(const unsigned short* text, unsigned int count) const {
    return count == npos ? stricmp16(pwchText, text) : strnicmp16(pwchText, text, count);
}

int sstring::compare(const unsigned char* text, unsigned int count) const {
    // Calls the virtual UTF-16 overload, so a class that overrides that one also determines the
    // result for 8-bit text. Here count means converted units, not bytes.
    return compare(static_cast<const unsigned short*>(convertToScratch(text)), count);
}

int sstring::comparei(const unsigned char* text, unsigned int count) const {
    return comparei(static_cast<const unsigned short*>(convertToScratch(text)), count);
}

int sstring::compare(const char* text, unsigned int count) const { return compare(as_bytes(text), count); }
int sstring::comparei(const char* text, unsigned int count) const { return comparei(as_bytes(text), count); }
int sstring::compare(const sstring& other) const {
    // Not virtual itself, but it hands over to the virtual overload, so the left object's class
    // decides how the texts are compared.
    return compare(static_cast<const unsigned short*>(other.pwchText), npos);
}
int sstring::comparei(const sstring& other) const {
    return comparei(static_cast<const unsigned short*>(other.pwchText), npos);
}

// Defines six relations from the sign of one three-way result, so they cannot disagree with each
// other. Expression has to name the operand right, the parameter used in each definition.
#define REZ_SSTRING_RELATIONS(Operand, Expression)                                   \
    bool sstring::operator<(Operand right) const { return (Expression) < 0; }       \
    bool sstring::operator>(Operand right) const { return (Expression) > 0; }       \
    bool sstring::operator<=(Operand right) const { return (Expression) <= 0; }     \
    bool sstring::operator>=(Operand right) const { return (Expression) >= 0; }     \
    bool sstring::operator==(Operand right) const { return (Expression) == 0; }     \
    bool sstring::operator!=(Operand right) const { return (Expression) != 0; }

// An istring on the right selects comparei, while the other operand types below use compare. The
// choice follows the declared type of the right side.
REZ_SSTRING_RELATIONS(const istring&, comparei(static_cast<const unsigned short*>(right.pwchText), npos))
REZ_SSTRING_RELATIONS(const sstring&, compare(static_cast<const unsigned short*>(right.pwchText), npos))
REZ_SSTRING_RELATIONS(const char*, compare(as_bytes(right), npos))
REZ_SSTRING_RELATIONS(const unsigned char*, compare(right, npos))
REZ_SSTRING_RELATIONS(const unsigned short*, compare(right, npos))

#undef REZ_SSTRING_RELATIONS

namespace {
// Compares instead of subtracting, because a difference of two long values can overflow.
int compare_numbers(long left, long right) { return left < right ? -1 : (left > right ? 1 : 0); }
}  // namespace

// These relations compare by value, not as text: "10" is greater than 9 here, although as text
// "10" sorts before "9".
bool sstring::operator<(int number) const { return compare_numbers(atol16(pwchText), number) < 0; }
bool sstring::operator>(int number) const { return compare_numbers(atol16(pwchText), number) > 0; }
bool sstring::operator<=(int number) const { return compare_numbers(atol16(pwchText), number) <= 0; }
bool sstring::operator>=(int number) const { return compare_numbers(atol16(pwchText), number) >= 0; }
bool sstring::operator==(int number) const { return compare_numbers(atol16(pwchText), number) == 0; }
bool sstring::operator!=(int number) const { return compare_numbers(atol16(pwchText), number) != 0; }

sstring::operator int() const { return static_cast<int>(atol16(pwchText)); }

// ---- search by index ---------------------------------------------------------------

unsigned int sstring::find(unsigned short unit, unsigned int start) const {
    // The zero unit is taken to be the terminator, so its index is the length whatever start is.
    if (unit == 0) return cchLength;
    for (unsigned int i = start; i < cchLength; ++i)
        if (pwchText[i] == unit) return i;
    return npos;
}

unsigned int sstring::find(const sstring& text, unsigned int start) const {
    // A start equal to the length is allowed, since it points at the terminator. Beyond that the
    // search would begin outside the text.
    if (start > cchLength) return npos;
    const unsigned short* at = strstr16(pwchText + start, text.pwchText);
    return at != nullptr ? static_cast<unsigned int>(at - pwchText) : npos;
}

unsigned int sstring::find_any(const sstring& set, unsigned int start) const {
    for (unsigned int i = start; i < cchLength; ++i)
        if (is_member(pwchText[i], set.pwchText)) return i;
    return npos;
}

unsigned int sstring::find_none(const sstring& set, unsigned int start) const {
    // With an empty set the first unit examined already qualifies, so the result is start itself
    // when it lies inside the text.
    for (unsigned int i = start; i < cchLength; ++i)
        if (!is_member(pwchText[i], set.pwchText)) return i;
    return npos;
}

unsigned int sstring::rfind(unsigned short unit, unsigned int limit) const {
    if (unit == 0) return cchLength;
    if (cchLength == 0) return npos;
    // limit is the highest index examined, cut to the last unit. The loop begins one above it
    // because the test decrements before the body runs: length 5 with npos visits 4 down to 0,
    // limit 2 visits 2, 1, 0. This form also stops at 0 with an unsigned index.
    for (unsigned int i = (limit < cchLength ? limit : cchLength - 1) + 1; i-- > 0;)
        if (pwchText[i] == unit) return i;
    return npos;
}

unsigned int sstring::rfind(const sstring& text, unsigned int limit) const {
    // Repeated forward search, so occurrences may overlap.
    unsigned int last = npos;
    for (unsigned int from = 0;; ) {
        const unsigned int hit = find(text, from);
        // limit applies to where an occurrence starts, so a match may reach beyond it. Searching
        // "aa" in "aaa" hits 0, then 1, then nothing from 2, and returns 1.
        if (hit == npos || hit > limit) return last;
        last = hit;
        from = hit + 1;
    }
}

unsigned int sstring::rfind_any(const sstring& set, unsigned int limit) const {
    if (cchLength == 0) return npos;
    // Same countdown as in rfind: it starts one above the highest index to visit and ends after
    // index 0.
    for (unsigned int i = (limit < cchLength ? limit : cchLength - 1) + 1; i-- > 0;)
        if (is_member(pwchText[i], set.pwchText)) return i;
    return npos;
}

unsigned int sstring::rfind_none(const sstring& set, unsigned int limit) const {
    if (cchLength == 0) return npos;
    for (unsigned int i = (limit < cchLength ? limit : cchLength - 1) + 1; i-- > 0;)
        if (!is_member(pwchText[i], set.pwchText)) return i;
    return npos;
}

// ---- search by pointer ------------------------------------------------------------

unsigned short* sstring::strstr(const unsigned short* text, unsigned int count) const {
    if (text == nullptr) return nullptr;
    unsigned int length = strlen16(text);
    // count can shorten the search text but not lengthen it: "hello" with count 2 searches for
    // "he".
    if (count < length) length = count;
    // An empty string has no match, not even for an empty text. The length test also keeps the
    // comparisons below inside the text.
    if (length > cchLength || cchLength == 0) return nullptr;
    for (unsigned int at = 0; at + length <= cchLength; ++at)
        if (matches_at(pwchText + at, text, length)) return pwchText + at;
    return nullptr;
}

unsigned short* sstring::strstr(const unsigned char* text, unsigned int count) const {
    // Scratch and text are separate buffers, so the conversion does not move the text that the
    // result points into.
    return strstr(static_cast<const unsigned short*>(convertToScratch(text)), count);
}

unsigned short* sstring::strrstr(const unsigned short* text, unsigned int count) const {
    if (text == nullptr) return nullptr;
    unsigned int length = strlen16(text);
    if (count < length) length = count;
    if (length > cchLength) return nullptr;
    // Starts at the last place where the text still fits: length 5 and a text of 2 units test 3
    // down to 0. An empty text matches at once at the terminator.
    for (unsigned int at = cchLength - length + 1; at-- > 0;)
        if (matches_at(pwchText + at, text, length)) return pwchText + at;
    return nullptr;
}

unsigned short* sstring::strrstr(const unsigned char* text, unsigned int count) const {
    return strrstr(static_cast<const unsigned short*>(convertToScratch(text)), count);
}

unsigned short* sstring::strchr(unsigned short unit) const {
    for (unsigned int i = 0; i < cchLength; ++i)
        if (pwchText[i] == unit) return pwchText + i;
    // Searching for zero gives a pointer to the terminator rather than null, as the C function
    // strchr does.
    return unit == 0 ? pwchText + cchLength : nullptr;
}

unsigned short* sstring::strrchr(unsigned short unit) const {
    if (unit == 0) return pwchText + cchLength;
    for (unsigned int i = cchLength; i-- > 0;)
        if (pwchText[i] == unit) return pwchText + i;
    return nullptr;
}

// ---- replacement ---------------------------------------------------------------

unsigned int sstring::replace(const unsigned short* what, const unsigned short* with, ReplaceHowMany how) {
    // An empty search text would match at every place, so it counts as nothing to replace.
    if (what == nullptr || *what == 0) return cchLength;
    static const unsigned short kEmpty[1] = {0};
    // A null replacement means deletion of the matches.
    if (with == nullptr) with = kEmpty;
    // Either text may be part of this string, which the replacement rewrites.
    const bool what_inside = what >= pwchText && what < pwchText + cchText;
    const bool with_inside = with >= pwchText && with < pwchText + cchText;
    // Both texts are copied even if one of them is inside. The copies have buffers of their own,
    // so the nested call passes this test and goes no deeper.
    if (what_inside || with_inside) {
        const sstring what_copy(what);
        const sstring with_copy(with);
        return replace(what_copy.pwchText, with_copy.pwchText, how);
    }

    const unsigned int what_length = strlen16(what);
    const unsigned int with_length = strlen16(with);
    unsigned int from = 0;
    for (;;) {
        const unsigned short* hit = strstr16(pwchText + from, what);
        if (hit == nullptr) break;
        // Kept as an index because the growth below may move the buffer and leave hit pointing at
        // the old one.
        const auto at = static_cast<unsigned int>(hit - pwchText);
        const unsigned int text_end = strlen16(pwchText);
        // Asks for the old length plus the whole replacement, more than the result needs, since
        // the matched units are removed later.
        StringStorage_Grow(pwchText, cchText, std::uint64_t{text_end} + with_length, cchLength, cchLength,
                           StringStorage_TareMode(fTare));
        // Moves the tail with its terminator, hence the + 1. Replacing "-" at 1 in "a-b-c" moves 5
        // - 1 - 1 + 1 = 4 units. This must happen before the replacement is written, which could
        // otherwise overwrite the tail.
        std::memmove(pwchText + at + with_length, pwchText + at + what_length,
                     std::size_t{text_end - at - what_length + 1} * sizeof *pwchText);
        std::memcpy(pwchText + at, with, std::size_t{with_length} * sizeof *pwchText);
        cchLength = text_end - what_length + with_length;
        // Continues behind the inserted text, so a replacement that contains the search text is
        // not matched again. With "-" to "+-", "a-b-c" becomes "a+-b-c", the search goes on from
        // 3, and the result is "a+-b+-c".
        from = at + with_length;
        if (how != ReplaceAll) break;
    }
    cchLength = strlen16(pwchText);
    return cchLength;
}

unsigned int sstring::replace(const sstring& what, const sstring& with, ReplaceHowMany how) {
    return replace(static_cast<const unsigned short*>(what.pwchText),
                   static_cast<const unsigned short*>(with.pwchText), how);
}

unsigned int sstring::replace(const unsigned char* what, const unsigned char* with, ReplaceHowMany how) {
    // Both texts become strings without a locale, so they are converted through the default one.
    // Null becomes the empty text: as what it changes nothing, as with it deletes.
    const sstring what_text(what);
    const sstring with_text(with);
    return replace(what_text, with_text, how);
}

unsigned int sstring::replace(unsigned int position, unsigned int count, const sstring& with) {
    // The replacement is read after the tail has moved, so a string inserted into itself has to be
    // read from a copy.
    if (&with == this) return replace(position, count, sstring(with));
    if (position > cchLength) position = cchLength;
    // Checked against the rest after position, which avoids an overflowing sum and lets npos mean
    // the whole rest. A count of 0 inserts without removing.
    if (count > cchLength - position) count = cchLength - position;
    const unsigned int with_length = with.cchLength;
    StringStorage_Grow(pwchText, cchText, std::uint64_t{cchLength} + with_length, cchLength, cchLength,
                       StringStorage_TareMode(fTare));
    // Equal lengths leave the tail in place. In "hello", replacing 3 units at 1 by "X" moves 5 - 1
    // - 3 + 1 = 2 units, "o" and the terminator, from 4 to 2 and gives "hXo".
    if (count != with_length)
        std::memmove(pwchText + position + with_length, pwchText + position + count,
                     std::size_t{cchLength - position - count + 1} * sizeof *pwchText);
    std::memcpy(pwchText + position, with.pwchText, std::size_t{with_length} * sizeof *pwchText);
    // Measured again rather than computed, so a zero unit within the replacement ends the text
    // there.
    cchLength = strlen16(pwchText);
    return cchLength;
}
