#pragma once
// Tag, attribute and code names compared where they stand in their text: no
// sstring is made of a name and no C string converted for a comparison (a
// page of 20,000 tags spent a twelfth of its reading on that). The folding is
// the string class's case-insensitive one: units up to 0xFF through the C
// library's tolower, and a name ends at its first zero unit.
#include <cctype>
#include <string_view>

#include "runtime/text/sstring.h"

inline unsigned short guiFoldNameUnit(unsigned short unit) {
    return unit <= 0xFF ? static_cast<unsigned short>(std::tolower(static_cast<unsigned char>(unit))) : unit;
}

inline std::u16string_view guiNameUpToZero(std::u16string_view name) {
    const std::size_t zero = name.find(u'\0');
    return zero == std::u16string_view::npos ? name : name.substr(0, zero);
}

// wanted: ASCII.
inline bool guiNameIs(std::u16string_view name, std::string_view wanted) {
    name = guiNameUpToZero(name);
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (guiFoldNameUnit(name[i]) != guiFoldNameUnit(static_cast<unsigned char>(wanted[i]))) return false;
    return true;
}

inline bool guiNameIsText(std::u16string_view name, const sstring& wanted) {
    name = guiNameUpToZero(name);
    const std::u16string_view other =
        guiNameUpToZero({reinterpret_cast<const char16_t*>(wanted.getUnicode()), wanted.getLength()});
    if (name.size() != other.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (guiFoldNameUnit(name[i]) != guiFoldNameUnit(other[i])) return false;
    return true;
}

inline std::u16string_view guiNameView(const sstring& name) {
    return {reinterpret_cast<const char16_t*>(name.getUnicode()), name.getLength()};
}
