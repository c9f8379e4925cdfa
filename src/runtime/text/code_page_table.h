#pragma once
// The language and charset tables behind the Locale_ functions.

#include <span>

struct CharsetAlias {
    const char* charset;      // as found in documents ("shift_jis")
    const char* locale_name;  // canonical locale name ("ja_JP")
};

struct CodePageRow {
    const char* locale_name;
    const char* alternative_name;
    const char* codeset;  // ICU converter name, also recognised by Locale_Create
};

std::span<const CharsetAlias> CharsetAliases();
std::span<const CodePageRow> CodePageRows();

// The converter for code page 850, used when nothing else names a code set.
inline constexpr const char* kCodePage850 = "cp850";
