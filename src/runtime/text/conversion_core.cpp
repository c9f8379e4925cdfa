/*
 * Converts 8-bit text to UTF-16 and back through ICU converters borrowed from the per-thread
 * cache, and finds the code-set name that selects them. A LOCALE is resolved to a name, the name
 * goes to one of the two converting functions, and their outcome says whether a larger target
 * would help. The two functions at the end need neither ICU nor a code set and give an approximate
 * text instead. The code-set memo is per thread, like the converters, so nothing here takes a
 * lock.
 */
#include "runtime/text/conversion_core.h"

#include <cstring>

#include "runtime/text/char_strings.h"
#include "runtime/text/converter_cache.h"
#include "runtime/text/locale_codeset.h"
#include "runtime/text/locales.h"

namespace {

// A full target without a terminator is no error to ICU: five units converted into a target of
// five give U_ZERO_ERROR, and only the missing room turns that into TargetTooSmall.
ConversionOutcome outcome_of(UErrorCode status, bool room_for_terminator) {
    if (status == U_BUFFER_OVERFLOW_ERROR) return ConversionOutcome::TargetTooSmall;
    if (status != U_ZERO_ERROR) return ConversionOutcome::Failed;
    return room_for_terminator ? ConversionOutcome::Converted : ConversionOutcome::TargetTooSmall;
}

// Code sets in which every byte below 0x80 is that ASCII character.
bool ascii_compatible(const UConverter* converter) {
    const UConverterType type = ucnv_getType(converter);
    return type == UCNV_UTF8 || type == UCNV_LATIN_1 || type == UCNV_US_ASCII;
}

// Most texts made from 8 bits are plain ASCII (names, keys, markup): those are
// widened unit by unit, as the converter would, without a call into it. False,
// with nothing written, when a byte needs the converter or the text and its
// terminator do not fit.
bool widen_ascii(UChar* target, unsigned int count, const char* source, std::size_t length) {
    // Equality is refused too, because the terminator needs a unit of its own: "abc" needs a count
    // of at least 4.
    if (length >= count) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(source[i]) >= 0x80) return false;
    for (std::size_t i = 0; i < length; ++i) target[i] = static_cast<unsigned char>(source[i]);
    target[length] = 0;
    return true;
}

}  // namespace

ConversionOutcome ConvertCore_ToUnicode(const char* codeset, unsigned short* target,
                                        unsigned int count, const char* source, ZeroFill fill) {
    UConverter* converter = ConverterCache_Get(codeset);
    if (converter == nullptr || target == nullptr || count == 0) return ConversionOutcome::Failed;
    if (fill == ZeroFill::Whole) std::memset(target, 0, std::size_t{count} * sizeof *target);

    UChar* out = reinterpret_cast<UChar*>(target);
    UChar* const out_end = out + count;
    const char* in = source;
    const char* const in_end = source + std::strlen(source);
    if (ascii_compatible(converter) && widen_ascii(out, count, source, static_cast<std::size_t>(in_end - source)))
        return ConversionOutcome::Converted;
    UErrorCode status = U_ZERO_ERROR;
    // The flush argument is true because the whole source is passed at once. ICU advances out past
    // the last unit written, which is where the terminator goes.
    ucnv_toUnicode(converter, &out, out_end, &in, in_end, nullptr, true, &status);
    // A conversion that stopped early can leave pending input or output in the cached converter,
    // which would otherwise leak into the next text converted with it.
    if (status != U_ZERO_ERROR) ucnv_resetToUnicode(converter);
    if (out < out_end) *out = 0;
    return outcome_of(status, out < out_end);
}

ConversionOutcome ConvertCore_FromUnicode(const char* codeset, char* target, unsigned int count,
                                          const unsigned short* source, ZeroFill fill,
                                          unsigned int source_length) {
    UConverter* converter = ConverterCache_Get(codeset);
    if (converter == nullptr || target == nullptr || count == 0) return ConversionOutcome::Failed;
    if (fill == ZeroFill::Whole) std::memset(target, 0, count);

    char* out = target;
    char* const out_end = target + count;
    const UChar* in = reinterpret_cast<const UChar*>(source);
    // An explicit length is taken as it stands, so zero units inside it are converted like the
    // others instead of ending the source.
    const UChar* const in_end = in + (source_length == kMeasureSource ? strlen16(source) : source_length);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &out, out_end, &in, in_end, nullptr, true, &status);
    if (status != U_ZERO_ERROR) ucnv_resetFromUnicode(converter);
    if (out < out_end) *out = 0;
    return outcome_of(status, out < out_end);
}

void ConvertCore_CodesetOf(const LOCALE* locale, char* buffer) {
    buffer[0] = '\0';
    Locale_GetDefaultCodeset(locale != nullptr ? locale : Locale_GetDefault(), buffer);
}

namespace {

// The last LOCALE whose code set did not depend on libc. Apart from the system
// LOCALE, a fixed code set follows from the name alone, so every string's own copy
// of a LOCALE finds it here.
struct CodesetMemo {
    bool system = false;
    char name[sizeof(LOCALE::name)] = "";
    const char* codeset = nullptr;
};
thread_local CodesetMemo codeset_memo;

}  // namespace

// Looks in the memo first, then asks for a fixed code set, and fills the buffer only when the
// answer depends on libc. The system flag is part of the key because names alone can mislead: in a
// UTF-8 process the system LOCALE "ja_JP" gives "UTF-8", while another record of that name gives
// "cp932".
const char* ConvertCore_ResolveCodeset(const LOCALE* locale, char* buffer) {
    const LOCALE* resolved = locale != nullptr ? locale : Locale_GetDefault();
    if (resolved == nullptr) {
        ConvertCore_CodesetOf(nullptr, buffer);
        return buffer;
    }
    CodesetMemo& memo = codeset_memo;
    const bool system = resolved == Locale_GetFromSystem();
    // All 32 bytes are compared, including those after the terminator. Leftover bytes there can
    // only cause a miss, which costs a table lookup and not a wrong answer.
    if (memo.codeset != nullptr && memo.system == system &&
        std::memcmp(memo.name, resolved->name, sizeof memo.name) == 0)
        return memo.codeset;
    if (const char* fixed = Locale_FixedCodeset(resolved)) {
        memo.system = system;
        std::memcpy(memo.name, resolved->name, sizeof memo.name);
        memo.codeset = fixed;
        return fixed;
    }
    // This result is not remembered, since a later setlocale can change it.
    ConvertCore_CodesetOf(resolved, buffer);
    return buffer;
}

void ConvertCore_WidenBytes(unsigned short* target, const unsigned char* source, unsigned int count) {
    if (target == nullptr || count == 0) return;
    if (source == nullptr) {
        target[0] = 0;
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        target[i] = source[i];
        if (source[i] == 0) return;
    }
    // Reached only when no terminator was met; the last unit copied gives way to it, so "abcd"
    // with a count of 3 becomes "ab".
    target[count - 1] = 0;
}

void ConvertCore_TakeLowBytes(unsigned char* target, const unsigned short* source, unsigned int count) {
    if (target == nullptr || count == 0) return;
    if (source == nullptr) {
        target[0] = 0;
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned short unit = source[i];
        if (unit == 0) {
            target[i] = 0;
            return;
        }
        const auto low = static_cast<unsigned char>(unit & 0xFF);
        // U+0100 has the low byte 0 and becomes '?', while U+3042 becomes 0x42, the letter 'B'.
        target[i] = low != 0 ? low : '?';
    }
    target[count - 1] = 0;
}
