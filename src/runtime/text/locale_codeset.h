#pragma once
// For the conversion layer: the code set of a LOCALE when it does not depend on
// libc's current locale (the language table, or UTF-8 for the system LOCALE in a
// UTF-8 process); null when it does. The text is static.

struct LOCALE;

const char* Locale_FixedCodeset(const LOCALE* locale);
