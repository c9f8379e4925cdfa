#pragma once
// LOCALE: a locale name ("en_US", "ja_JP") that selects the code-page converter
// for 8-bit text. The process has a system LOCALE, made from the environment on
// the first Locale_ call and never freed, and a default LOCALE, which starts as
// the system one. LOCALE records never change after Locale_Create.

struct LOCALE {
    char name[32];  // NUL-terminated, at most 31 characters
};

// Size of the buffer that Locale_GetDefaultCodeset fills.
inline constexpr unsigned int LOCALE_CODESET_BUFFER = 64;
// Size of the buffer that Locale_ToString fills.
inline constexpr unsigned int LOCALE_NAME_BUFFER = 32;

void Locale_Init();

// A new LOCALE for a locale name, a charset name ("shift_jis") or a codeset
// converter name ("ksc_5601"), made canonical; null means "en_US". Null when the
// record cannot be allocated.
LOCALE* Locale_Create(const char* name);
void Locale_Destroy(LOCALE* locale);  // does nothing for the system LOCALE
// The system LOCALE itself when given it, else a new record with the same name
// (null when it cannot be allocated).
LOCALE* Locale_Copy(const LOCALE* locale);
void Locale_ToString(const LOCALE* locale, char* buffer);

// Writes the codeset converter name for a locale name (null: ICU's default
// locale) into a buffer of LOCALE_CODESET_BUFFER bytes. While the process's code
// set is UTF-8, the system LOCALE (and null) give "UTF-8"; any other name follows
// the language table, else libc's code set.
void Locale_GetDefaultCodeset(const char* name, char* buffer);
void Locale_GetDefaultCodeset(const LOCALE* locale, char* buffer);
void Locale_GetDefaultCodeset(decltype(nullptr) icu_default, char* buffer);

// The Windows code page of the locale's language, 0 when none applies.
int Locale_GetCodepage(const LOCALE* locale);

LOCALE* Locale_GetFromSystem();
LOCALE* Locale_GetDefault();

// Makes the LOCALE (null: the system one) the default and applies its name to
// libc for all categories; returns setlocale's result (null when libc does not
// know the name; the default changes all the same).
char* Locale_SetDefault(LOCALE* locale);
