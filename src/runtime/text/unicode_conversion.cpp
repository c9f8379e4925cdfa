/*
 * Converts between 8-bit text and UTF-16 by resolving a code set name and handing the work to the
 * ConvertCore functions. The overloads taking a LOCALE, an unsigned name or nullptr all end in the
 * one taking a plain char name, which tries the strict conversion first and falls back to a
 * unit-by-unit copy. ToUnicode8 and ToAnsi16 instead write to per-thread buffers, which they
 * enlarge and retry when the target was too small.
 */
#include "runtime/text/unicode_conversion.h"

#include <cstdlib>
#include <cstring>

#include "runtime/text/char_strings.h"
#include "runtime/text/conversion_core.h"
#include "runtime/text/locales.h"

namespace {

constexpr unsigned int kCodesetBuffer = LOCALE_CODESET_BUFFER;

// A null code set means the default LOCALE's; the name is kept in a local buffer.
const char* codeset_or_default(const char* codeset, char* buffer) {
    if (codeset != nullptr) return codeset;
    return ConvertCore_ResolveCodeset(nullptr, buffer);
}

const char* as_chars(const unsigned char* text) { return reinterpret_cast<const char*>(text); }

}  // namespace

namespace conversion_detail {

// A buffer the library keeps per thread for ToUnicode8 / ToAnsi16; it only grows.
// (Instantiated explicitly: g++ 12 otherwise never emits the destructor that the
// thread_local instances register.)
template <typename Unit>
struct ThreadBuffer {
    Unit* data = nullptr;
    unsigned int capacity = 0;

    ~ThreadBuffer() { std::free(data); }

    // Growing frees the old block without copying it, so earlier contents and pointers to them are
    // lost, and a conversion must start again from the beginning of its source.
    bool reserve(std::size_t units) {
        if (units <= capacity) return true;
        // The capacity is an unsigned int. This limit also ends the doubling loops below, which
        // return null once reserve refuses.
        if (units > 0xFFFFFFFFu) return false;
        std::free(data);
        data = static_cast<Unit*>(std::malloc(units * sizeof(Unit)));
        // A capacity of 0 after a failed allocation makes the next reserve try again instead of
        // trusting a null block.
        capacity = data != nullptr ? static_cast<unsigned int>(units) : 0;
        return data != nullptr;
    }
};

template struct ThreadBuffer<unsigned short>;
template struct ThreadBuffer<unsigned char>;

// Two separate buffers, so a ToUnicode8 result survives a ToAnsi16 call on the same thread and the
// other way round.
thread_local ThreadBuffer<unsigned short> unicode_buffer;
thread_local ThreadBuffer<unsigned char> ansi_buffer;

}  // namespace conversion_detail

using conversion_detail::ansi_buffer;
using conversion_detail::unicode_buffer;

// A null source counts as an empty text and succeeds, even with a null target or a count of 0; in
// those two cases nothing is written.
bool ConvertToUnicode(const char* codeset, unsigned short* target, const char* source, unsigned int count) {
    if (source == nullptr) {
        if (target != nullptr && count != 0) target[0] = 0;
        return true;
    }
    char buffer[kCodesetBuffer] = "";
    // Any outcome other than Converted gives false, so a target that is too small is reported just
    // like a failed conversion.
    return ConvertCore_ToUnicode(codeset_or_default(codeset, buffer), target, count, source) ==
           ConversionOutcome::Converted;
}

bool ConvertToOEM(const char* codeset, char* target, const unsigned short* source, unsigned int count) {
    if (source == nullptr) {
        if (target != nullptr && count != 0) target[0] = 0;
        return true;
    }
    char buffer[kCodesetBuffer] = "";
    return ConvertCore_FromUnicode(codeset_or_default(codeset, buffer), target, count, source) ==
           ConversionOutcome::Converted;
}

bool AnsiToUnicode(unsigned short* target, const unsigned char* source, unsigned int count,
                   const char* codeset) {
    // A null source empties the target and succeeds, while a null target fails whatever the source
    // is. This is stricter than ConvertToUnicode, which accepts both being null.
    if (source == nullptr || target == nullptr) {
        if (target != nullptr && count != 0) target[0] = 0;
        return source == nullptr && target != nullptr;
    }
    if (ConvertToUnicode(codeset, target, as_chars(source), count)) return true;
    // Starts again from the beginning of the source, replacing whatever the failed attempt left in
    // the target. The result is still false, so the caller can tell the fallback from a real
    // conversion.
    ConvertCore_WidenBytes(target, source, count);
    return false;
}

bool AnsiToUnicode(unsigned short* target, const unsigned char* source, unsigned int count,
                   const unsigned char* codeset) {
    return AnsiToUnicode(target, source, count, as_chars(codeset));
}

bool AnsiToUnicode(unsigned short* target, const unsigned char* source, unsigned int count,
                   const LOCALE* locale) {
    // With neither a LOCALE nor a default one there is no code set to use: the target is left
    // untouched, without even the fallback.
    if (locale == nullptr && Locale_GetDefault() == nullptr) return false;
    char buffer[kCodesetBuffer] = "";
    return AnsiToUnicode(target, source, count, ConvertCore_ResolveCodeset(locale, buffer));
}

// A bare nullptr would fit the three pointer overloads equally well and not compile; this overload
// takes it and selects the LOCALE form.
bool AnsiToUnicode(unsigned short* target, const unsigned char* source, unsigned int count, std::nullptr_t) {
    return AnsiToUnicode(target, source, count, static_cast<const LOCALE*>(nullptr));
}

// Mirrors the char form of AnsiToUnicode, with the same null rules; here count is in bytes, so a
// multi-byte code set may need more than one per source unit.
bool UnicodeToAnsi(unsigned char* target, const unsigned short* source, unsigned int count,
                   const char* codeset) {
    if (source == nullptr || target == nullptr) {
        if (target != nullptr && count != 0) target[0] = 0;
        return source == nullptr && target != nullptr;
    }
    if (ConvertToOEM(codeset, reinterpret_cast<char*>(target), source, count)) return true;
    ConvertCore_TakeLowBytes(target, source, count);
    return false;
}

bool UnicodeToAnsi(unsigned char* target, const unsigned short* source, unsigned int count,
                   const unsigned char* codeset) {
    return UnicodeToAnsi(target, source, count, as_chars(codeset));
}

bool UnicodeToAnsi(unsigned char* target, const unsigned short* source, unsigned int count,
                   const LOCALE* locale) {
    if (locale == nullptr && Locale_GetDefault() == nullptr) return false;
    char buffer[kCodesetBuffer] = "";
    return UnicodeToAnsi(target, source, count, ConvertCore_ResolveCodeset(locale, buffer));
}

bool UnicodeToAnsi(unsigned char* target, const unsigned short* source, unsigned int count, std::nullptr_t) {
    return UnicodeToAnsi(target, source, count, static_cast<const LOCALE*>(nullptr));
}

unsigned short* ToUnicode8(const unsigned char* text) {
    if (text == nullptr) return nullptr;
    char buffer[kCodesetBuffer] = "";
    const char* codeset = ConvertCore_ResolveCodeset(nullptr, buffer);
    // One unit per byte is enough for every code set; a target found too small is
    // grown rather than given the byte-widening fallback.
    std::size_t units = std::size_t{strlen8(text)} + 1;
    for (;;) {
        if (!unicode_buffer.reserve(units)) return nullptr;
        // Passes the whole capacity, which may exceed the units asked for when an earlier call on
        // this thread needed more.
        const ConversionOutcome outcome =
            ConvertCore_ToUnicode(codeset, unicode_buffer.data, unicode_buffer.capacity, as_chars(text));
        if (outcome == ConversionOutcome::Converted) return unicode_buffer.data;
        if (outcome == ConversionOutcome::Failed) break;
        // Reached only when the target was too small: "abc" starts with at least 4 units, then
        // tries 8, then 16.
        units = std::size_t{unicode_buffer.capacity} * 2;
    }
    ConvertCore_WidenBytes(unicode_buffer.data, text, unicode_buffer.capacity);
    return unicode_buffer.data;
}

unsigned char* ToAnsi16(const unsigned short* text) {
    if (text == nullptr) return nullptr;
    char buffer[kCodesetBuffer] = "";
    const char* codeset = ConvertCore_ResolveCodeset(nullptr, buffer);
    // Sized for the worst case of four bytes per unit, so that multi-byte code
    // sets convert instead of falling back to low bytes.
    std::size_t bytes = 4 * std::size_t{strlen16(text)} + 4;
    for (;;) {
        if (!ansi_buffer.reserve(bytes)) return nullptr;
        const ConversionOutcome outcome = ConvertCore_FromUnicode(
            codeset, reinterpret_cast<char*>(ansi_buffer.data), ansi_buffer.capacity, text);
        if (outcome == ConversionOutcome::Converted) return ansi_buffer.data;
        if (outcome == ConversionOutcome::Failed) break;
        bytes = std::size_t{ansi_buffer.capacity} * 2;
    }
    ConvertCore_TakeLowBytes(ansi_buffer.data, text, ansi_buffer.capacity);
    return ansi_buffer.data;
}
