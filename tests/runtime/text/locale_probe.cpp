// Reports, for the environment it is started in, what the locale start-up made
// of it: the system LOCALE's name, the default code set, and the 8-bit form of a
// sample text through a string without LOCALE (as hex).
#include <cstdio>

#include "runtime/text/locales.h"
#include "runtime/text/sstring.h"

int main() {
    char name[LOCALE_NAME_BUFFER];
    Locale_ToString(Locale_GetFromSystem(), name);
    char codeset[LOCALE_CODESET_BUFFER];
    Locale_GetDefaultCodeset(Locale_GetDefault(), codeset);
    char table_codeset[LOCALE_CODESET_BUFFER];
    Locale_GetDefaultCodeset(name, table_codeset);

    const unsigned short sample[] = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0x65E5, 0};
    const sstring text(sample);
    std::printf("system=%s\ncodeset=%s\nbyname=%s\nansi=", name, codeset, table_codeset);
    for (const char* p = text.getAnsi(); *p != '\0'; ++p)
        std::printf("%02x", static_cast<unsigned char>(*p));
    std::printf("\n");
    return 0;
}
