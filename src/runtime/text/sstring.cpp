// sstring: record, construction, assignment, storage growth, views and locale.
#include "runtime/text/sstring.h"

#include <cerrno>
#include <cstring>

#include "runtime/core/deru_error.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/conversion_core.h"
#include "runtime/text/locales.h"
#include "runtime/text/sstring_storage.h"
#include "runtime/text/string_buffer.h"
#include "runtime/text/unicode_conversion.h"

namespace {

// Holds a text as UTF-16 units in one buffer and keeps two more beside it: an 8-bit rendering for
// callers and a scratch area for incoming 8-bit text. Assignments and set calls come together in
// the UTF-16 setAt; 8-bit sources first pass through convertToScratch, which uses the string's
// locale, so a locale has to be in place before the bytes arrive. A request for 8-bit text
// converts again each time. The constructors begin with initEmpty, so later code can use pwchText
// without a null test, and the destructor releases the buffers and the copied locale.
const unsigned char* as_bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// Room for four bytes (or units) per input character plus four.
std::uint64_t worst_case(unsigned int length) { return 4 * std::uint64_t{length} + 4; }

// Narrows a 64-bit estimate to the 32-bit sizes the buffers use. With worst_case the longest
// length that passes is 1,073,741,822, which gives 4,294,967,292; one unit more raises ENOMEM.
unsigned int checked_count(std::uint64_t count) {
    if (count > 0xFFFFFFFFu) deruError_Raise(ENOMEM);
    return static_cast<unsigned int>(count);
}

}  // namespace

// ---- construction and assignment -------------------------------------------

void sstring::initEmpty() {
    // A fresh record has cchText 0, so this request takes the growing path and gives the string a
    // real block for its terminator.
    setSize(1);
    pwchText[0] = 0;
}

sstring::sstring() { initEmpty(); }

// The text is written in the body of a delegating constructor: once the empty
// string exists, a failed write still runs the destructor.
sstring::sstring(const char* text, unsigned int start, unsigned int count) : sstring() {
    set(text, start, count);
}

sstring::sstring(const unsigned char* text, unsigned int start, unsigned int count) : sstring() {
    set(text, start, count);
}

sstring::sstring(const unsigned short* text, unsigned int start, unsigned int count) : sstring() {
    set(text, start, count);
}

sstring::sstring(const sstring& other, unsigned int start, unsigned int count) : sstring() {
    takeLocaleOf(other);
    // Both values are clamped here because the UTF-16 setAt takes an explicit count without
    // checking it against the source. From a text of 5 units, start 3 with count 9 becomes 3 and
    // 2; start 8 becomes 5 and copies nothing.
    if (start > other.cchLength) start = other.cchLength;
    if (count != npos && count > other.cchLength - start) count = other.cchLength - start;
    set(other.pwchText, start, count);
}

sstring::~sstring() {
    if (pLocale != nullptr) Locale_Destroy(pLocale);
    StringBuffer_Release(pwchText);
    StringBuffer_Release(pchAnsi);
    StringBuffer_Release(pwchScratch);
    pwchText = nullptr;
    pchAnsi = nullptr;
    pwchScratch = nullptr;
    cchText = cchLength = cbAnsi = cchScratch = 0;
    pLocale = nullptr;
}

sstring& sstring::operator=(const char* text) {
    set(text);
    return *this;
}

sstring& sstring::operator=(const unsigned char* text) {
    set(text);
    return *this;
}

sstring& sstring::operator=(const unsigned short* text) {
    set(text);
    return *this;
}

sstring& sstring::operator=(const sstring& other) {
    if (this == &other) return *this;
    takeLocaleOf(other);
    set(other.pwchText);
    return *this;
}

sstring& sstring::operator=(int number) {
    unsigned short units[32];
    StringStorage_NumberText(number, units);
    set(units);
    return *this;
}

sstring& sstring::operator=(const void* pointer) {
    unsigned short units[32];
    StringStorage_PointerText(pointer, units);
    set(units);
    return *this;
}

void sstring::takeLocaleOf(const sstring& other) {
    // The copy is made before the old locale is destroyed, so the order holds even if both are the
    // same object. A null locale is taken over as null: this string then follows the default too.
    LOCALE* fresh = other.pLocale != nullptr ? Locale_Copy(other.pLocale) : nullptr;
    LOCALE* old = pLocale;
    pLocale = fresh;
    if (old != nullptr) Locale_Destroy(old);
}

// ---- writing ----------------------------------------------------------------

void sstring::setAt(unsigned int position, const unsigned short* text, unsigned int start,
                    unsigned int count) {
    const unsigned short* source = text != nullptr ? text + start : nullptr;
    // Measured before padding and copying can overwrite the source's terminator. Null counts as
    // zero units, so setting null at position 0 with npos empties the string.
    const unsigned int n = source == nullptr ? 0 : (count == npos ? strlen16(source) : count);

    // The source may lie in this string's own text (appending a string to itself);
    // growth moves the buffer, so keep its place as an offset.
    const bool inside = source != nullptr && source >= pwchText && source < pwchText + cchText;
    const std::size_t offset = inside ? static_cast<std::size_t>(source - pwchText) : 0;

    const std::uint64_t end = std::uint64_t{position} + n;
    StringStorage_Grow(pwchText, cchText, end + 1, cchLength, cchLength, StringStorage_TareMode(fTare));
    if (inside) source = pwchText + offset;

    // A position past the end is reached by filling with spaces: "x" at 4 in "ab" gives "ab", two
    // spaces and "x".
    for (unsigned int i = cchLength; i < position; ++i) pwchText[i] = u' ';
    if (n != 0) std::memmove(pwchText + position, source, std::size_t{n} * sizeof *pwchText);

    // With npos the text ends after the written units: "XY" at 2 in "abcdef" gives "abXY". An
    // explicit count that stays inside the text keeps the tail and the length: the same write with
    // count 2 gives "abXYef".
    if (count == npos || end >= cchLength || position > cchLength) {
        cchLength = static_cast<unsigned int>(end);
        pwchText[cchLength] = 0;
    }
}

void sstring::setAt(unsigned int position, const unsigned char* text, unsigned int start,
                    unsigned int count) {
    const unsigned short* converted = convertToScratch(text);
    const unsigned int length = strlen16(converted);
    // start and count refer to converted units, not input bytes. An npos count is passed on
    // unchanged, so that the UTF-16 setAt still cuts off the old tail.
    if (start > length) start = length;
    if (count != npos && count > length - start) count = length - start;
    setAt(position, converted, start, count);
}

void sstring::setAt(unsigned int position, const char* text, unsigned int start, unsigned int count) {
    setAt(position, as_bytes(text), start, count);
}

void sstring::set(const unsigned short* text, unsigned int start, unsigned int count) {
    setAt(0, text, start, count);
}

void sstring::set(const unsigned char* text, unsigned int start, unsigned int count) {
    setAt(0, text, start, count);
}

void sstring::set(const char* text, unsigned int start, unsigned int count) {
    setAt(0, as_bytes(text), start, count);
}

unsigned short* sstring::convertToScratch(const unsigned char* text) const {
    // The result lives in a buffer that the next conversion on this string overwrites. Growth
    // comes before the null test so that null also has a block for its terminator. Three bytes ask
    // for 4 * 3 + 4 = 16 units.
    const unsigned int units = checked_count(worst_case(strlen8(text)));
    StringStorage_Grow(pwchScratch, cchScratch, units, cchLength, 0, StringStorage_TareMode(fTare));
    if (text == nullptr) {
        pwchScratch[0] = 0;
        return pwchScratch;
    }
    char buffer[LOCALE_CODESET_BUFFER];
    const char* codeset = ConvertCore_ResolveCodeset(pLocale, buffer);
    // One unit per byte at most, so the target is never too small here.
    if (ConvertCore_ToUnicode(codeset, pwchScratch, units, reinterpret_cast<const char*>(text),
                              ZeroFill::Terminator) != ConversionOutcome::Converted)
        ConvertCore_WidenBytes(pwchScratch, text, units);
    return pwchScratch;
}

// ---- storage ----------------------------------------------------------------

// The common case, a buffer already large enough, is decided here without a call.
void sstring::setSize(unsigned int n) const {
    // The sum is formed in 64 bits so that an n near the 32-bit limit cannot wrap and pass as
    // small. A buffer of 64 units accepts n up to 48 without growing.
    if (std::uint64_t{n} + 16 <= cchText) return;
    StringStorage_Grow(pwchText, cchText, n, cchLength, cchLength, StringStorage_TareMode(fTare));
}

void sstring::setSizeA(unsigned int n) const {
    if (std::uint64_t{n} + 16 <= cbAnsi) return;
    StringStorage_Grow(pchAnsi, cbAnsi, n, cchLength, 0, StringStorage_TareMode(fTare));
}

void sstring::setSizeW(unsigned int n) const {
    StringStorage_Grow(pwchScratch, cchScratch, n, cchLength, 0, StringStorage_TareMode(fTare));
}

unsigned short* sstring::getBuffer(unsigned int n) {
    // Writing through the returned pointer does not change cchLength, and a later growth may move
    // the buffer away from it.
    setSize(n);
    return pwchText;
}

unsigned short& sstring::operator[](int index) { return (*this)[static_cast<unsigned int>(index)]; }

unsigned short& sstring::operator[](unsigned int index) {
    // An index past the end makes room instead of failing, but it neither extends cchLength nor
    // fills the units between.
    setSize(index);
    return pwchText[index];
}

unsigned short sstring::operator[](int index) const { return (*this)[static_cast<unsigned int>(index)]; }

unsigned short sstring::operator[](unsigned int index) const {
    setSize(index);
    return pwchText[index];
}

// ---- views --------------------------------------------------------------------

unsigned short* sstring::getUnicode() const {
    setSize(0);
    return pwchText;
}

unsigned short* sstring::getUnicodeAt(unsigned int index) const {
    setSize(index);
    return pwchText + index;
}

char* sstring::getAnsiAt(unsigned int index) const {
    // An index past the end yields the empty text at the terminator.
    if (index > cchLength) index = cchLength;
    const unsigned short* text = getUnicodeAt(index);
    const unsigned int length = strlen16(text);
    std::uint64_t bytes = worst_case(length);

    char buffer[LOCALE_CODESET_BUFFER];
    const char* codeset = ConvertCore_ResolveCodeset(pLocale, buffer);
    // Four bytes a unit covers every code set but stateful ones that switch often;
    // those get a larger buffer rather than the low-byte fallback.
    for (;;) {
        const unsigned int limit = checked_count(bytes);
        // This moves pchAnsi at most, so text keeps pointing into the UTF-16 buffer across the
        // retries.
        setSizeA(limit);
        switch (ConvertCore_FromUnicode(codeset, pchAnsi, limit, text, ZeroFill::Terminator, length)) {
            case ConversionOutcome::Converted:
                return pchAnsi;
            case ConversionOutcome::TargetTooSmall:
                // Ten units start with 44 bytes, then get 88, then 176. The doubling ends with a
                // conversion, a failure or the limit in checked_count.
                bytes *= 2;
                continue;
            case ConversionOutcome::Failed:
                ConvertCore_TakeLowBytes(reinterpret_cast<unsigned char*>(pchAnsi), text, limit);
                return pchAnsi;
        }
    }
}

// ---- locale -------------------------------------------------------------------

LOCALE* sstring::getLocale() const { return pLocale != nullptr ? pLocale : Locale_GetDefault(); }

void sstring::setLocale(LOCALE* locale) {
    // Passing the default locale stores null rather than a copy, so the string follows later
    // changes of the default. The copy precedes the destruction below, which lets a caller hand
    // back this string's own locale.
    LOCALE* fresh = (locale == nullptr || locale == Locale_GetDefault()) ? nullptr : Locale_Copy(locale);
    LOCALE* old = pLocale;
    pLocale = fresh;
    if (old != nullptr) Locale_Destroy(old);
}

sstring& sstring::tare() {
    // Must come first: once the flag is set, each later growth passes it on to the storage code.
    StringBuffer_RequireSource();
    fTare = true;
    StringBuffer_Tare(pwchText);
    StringBuffer_Tare(pchAnsi);
    StringBuffer_Tare(pwchScratch);
    return *this;
}
