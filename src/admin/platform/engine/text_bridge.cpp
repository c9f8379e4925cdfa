/*
 * Converts text between the host's sstring, UTF-16 strings, engine strings and UTF-8 bytes. Host
 * text reaches the engine through ToUtf16 and NewEngineString, and engine text comes back through
 * CopyEngineString and ToSstring. Steps that may allocate in the engine can move or free things,
 * so values that must outlive such a step are rooted first. The two UTF-8 functions work on plain
 * strings and need no context.
 */
#include "admin/platform/engine/text_bridge.h"

#include "admin/platform/engine/engine_panic.h"

#include <js/Conversions.h>
#include <js/String.h>
#include <js/Array.h>
#include <js/PropertyAndElement.h>

std::u16string ToUtf16(const sstring& text) {
    const unsigned short* units = text.getUnicode();
    // A null buffer counts as empty text; constructing a string from it could not be relied on.
    if (units == nullptr) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(units), text.getLength());
}

sstring ToSstring(const std::u16string& text) {
    if (text.empty()) return sstring();
    return sstring(reinterpret_cast<const unsigned short*>(text.data()), 0,
                   static_cast<unsigned int>(text.size()));
}

bool CopyEngineString(JSContext* context, JSString* string, std::u16string& out) {
    // Lets a caller pass on the result of a failed conversion unchecked, as IdToText does with
    // JS::ToString.
    if (string == nullptr) return false;
    // Copying the characters may first flatten the string, which allocates and so can trigger a
    // collection.
    JS::RootedString rooted(context, string);
    std::size_t length = JS_GetStringLength(rooted);
    out.resize(length);
    if (length == 0) return true;
    return JS_CopyStringChars(context, mozilla::Range<char16_t>(out.data(), length), rooted);
}

JSString* NewEngineString(JSContext* context, const std::u16string& text) {
    return JS_NewUCStringCopyN(context, text.data(), text.size());
}

bool SetEngineStringArray(JSContext* context, const std::vector<sstring>& texts,
                          JS::MutableHandleValue result) {
    JS::RootedObject array(context, JS::NewArrayObject(context, texts.size()));
    if (array == nullptr) ENGINE_PANIC(ENGINE_NULL_POINTER);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        JSString* text = NewEngineString(context, ToUtf16(texts[i]));
        if (text == nullptr) ENGINE_PANIC(ENGINE_NULL_POINTER);
        // Rooted before JS_SetElement, which can collect; nothing allocates between making the
        // string and this line.
        JS::RootedValue element(context, JS::StringValue(text));
        if (!JS_SetElement(context, array, static_cast<uint32_t>(i), element)) return false;
    }
    // Set only after the last element is stored, so result is untouched when the function returns
    // false.
    result.setObject(*array);
    return true;
}

bool IdToText(JSContext* context, JS::HandleId id, std::u16string& out) {
    if (id.isInt()) {
        std::string digits = std::to_string(id.toInt());
        out.assign(digits.begin(), digits.end());
        return true;
    }
    if (id.isString()) {
        // Property names are atoms, always flat: copy their units directly.
        JSLinearString* name = id.toLinearString();
        std::size_t length = JS::GetLinearStringLength(name);
        out.resize(length);
        if (length != 0) JS::CopyLinearStringChars(out.data(), name, length);
        return true;
    }
    // Only keys that are neither integers nor strings get here. A symbol makes JS::ToString throw
    // and return null, so the function returns false.
    JS::RootedValue value(context);
    if (!JS_IdToValue(context, id, &value)) return false;
    JSString* string = JS::ToString(context, value);
    return CopyEngineString(context, string, out);
}

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // written below as F0 9F 98 80. The extra step of i skips the second half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            // Two bytes: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (unit >> 18));
            out += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(const std::string& bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    // The bounds test comes first, so a sequence cut off by the end of the input fails here
    // instead of reading past it.
    auto continuation = [&](std::size_t at) { return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
    while (i < bytes.size()) {
        unsigned char lead = static_cast<unsigned char>(bytes[i]);
        // Defaults for a byte that no branch accepts: one U+FFFD, one byte consumed. The loop thus
        // advances on bad input and tries again at the next byte; a final E2 82 yields two U+FFFD.
        char32_t code = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0 && continuation(i + 1)) {
            code = ((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
            length = 2;
        } else if ((lead & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
            // The masks also drop the sign bits of a negative char. E2 82 AC gives 0x2000 | 0x80 |
            // 0x2C = 0x20AC.
            code = ((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            length = 3;
        } else if ((lead & 0xF8) == 0xF0 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
            code = ((lead & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) | ((bytes[i + 2] & 0x3F) << 6) |
                   (bytes[i + 3] & 0x3F);
            length = 4;
        }
        if (code >= 0x10000 && code <= 0x10FFFF) {
            // Splits into a surrogate pair, the reverse of ToUtf8: 0x1F600 leaves 0xF600, giving
            // D83D and DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            // Four bytes can encode up to 0x1FFFFF; a value above 0x10FFFF becomes a single U+FFFD
            // for the whole sequence.
            out += static_cast<char16_t>(code > 0x10FFFF ? 0xFFFD : code);
        }
        i += length;
    }
    return out;
}
