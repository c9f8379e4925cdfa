/*
 * Sets up the process's locale once, creates and frees LOCALE records, and maps their names to
 * code sets and Windows code pages. The public functions go through Locale_Init, directly or by an
 * overload, so the system LOCALE exists before they use it. Names are made canonical on creation,
 * which lets later lookups work from the name alone. The exception is the system LOCALE,
 * recognised by its address, because in a UTF-8 process it converts differently from another
 * record of the same name.
 */
#include "runtime/text/locales.h"

#include <langinfo.h>
#include <strings.h>
#include <unicode/uloc.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/text/code_page_table.h"
#include "runtime/text/locale_codeset.h"

namespace {

constexpr const char* kFallbackLocale = "en_US";

// Written once inside call_once and only read afterwards, so it needs no atomic; the default can
// change at any time and does.
LOCALE* system_locale = nullptr;
std::atomic<LOCALE*> default_locale{nullptr};
// Whether the environment's code set was UTF-8 at start-up: the system LOCALE then
// converts with UTF-8, whatever the language table says for its name.
bool process_codeset_is_utf8 = false;
std::once_flag init_once;
std::atomic<bool> initialised{false};

// Cuts the text to fit and always terminates it: a capacity of 32 keeps at most 31 characters.
// Source and target must not overlap.
void copy_bounded(char* target, const char* source, std::size_t capacity) {
    std::size_t length = std::strlen(source);
    if (length >= capacity) length = capacity - 1;
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// Rewrites the name in place, so the buffer must have the size of LOCALE::name. Case is ignored
// and the first match wins: "KSC_5601" becomes "ko_KR". A name found in neither table stays as it
// is.
void canonicalise(char* name) {
    for (const CharsetAlias& alias : CharsetAliases()) {
        if (strcasecmp(name, alias.charset) == 0) {
            copy_bounded(name, alias.locale_name, sizeof(LOCALE::name));
            return;
        }
    }
    for (const CodePageRow& row : CodePageRows()) {
        if (strcasecmp(name, row.alternative_name) == 0 || strcasecmp(name, row.codeset) == 0) {
            copy_bounded(name, row.locale_name, sizeof(LOCALE::name));
            return;
        }
    }
}

// Locale_Create without the start-up, so that the start-up itself can use it.
LOCALE* create_record(const char* name) {
    auto* record = static_cast<LOCALE*>(std::calloc(1, sizeof(LOCALE)));
    if (record == nullptr) return nullptr;
    copy_bounded(record->name, name != nullptr ? name : kFallbackLocale, sizeof record->name);
    canonicalise(record->name);
    return record;
}

bool is_utf8_codeset(const char* codeset) {
    return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// Runs inside call_once, so it must not call anything that enters Locale_Init, which would wait
// for itself. That is why it uses create_record and not Locale_Create.
void initialise() {
    const char* system_name = nullptr;
    if (std::setlocale(LC_ALL, "") == nullptr) {
        std::setlocale(LC_ALL, kFallbackLocale);
        system_name = kFallbackLocale;
    } else {
        system_name = uloc_getDefault();
        if (system_name == nullptr || *system_name == '\0') system_name = kFallbackLocale;
    }
    const char* libc_name = std::setlocale(LC_ALL, nullptr);
    // Keeps a libc locale that already contains ICU's name, such as "en_US.UTF-8" for "en_US".
    // Otherwise libc is asked to switch; if it does not know the name, its locale stays unchanged.
    if (libc_name == nullptr || std::strstr(libc_name, system_name) == nullptr)
        std::setlocale(LC_ALL, system_name);
    // Read after the last setlocale above, so that it describes the locale libc really ended up
    // with. Later changes of the default do not update it.
    process_codeset_is_utf8 = is_utf8_codeset(nl_langinfo(CODESET));

    system_locale = create_record(system_name);
    if (system_locale == nullptr) std::abort();  // no heap at start-up: nothing can work
    default_locale.store(system_locale);
    // Stored last: the release pairs with the acquire in Locale_Init, so a thread that sees true
    // also sees the records set above.
    initialised.store(true, std::memory_order_release);
}

const char* table_codeset(const char* name) {
    for (const CodePageRow& row : CodePageRows())
        if (strcasecmp(name, row.alternative_name) == 0 || strcasecmp(name, row.locale_name) == 0)
            return row.codeset;
    return nullptr;
}

// The language table comes first, then libc's current code set, then code page 850 if libc gives
// an empty name. Libc's text is copied because it is cut at a colon and its own storage must not
// be modified.
void codeset_for_name(const char* name, char* buffer) {
    if (const char* codeset = table_codeset(name)) return copy_bounded(buffer, codeset, LOCALE_CODESET_BUFFER);
    char libc_codeset[LOCALE_CODESET_BUFFER];
    copy_bounded(libc_codeset, nl_langinfo(CODESET), sizeof libc_codeset);
    if (char* colon = std::strchr(libc_codeset, ':')) *colon = '\0';
    copy_bounded(buffer, libc_codeset[0] != '\0' ? libc_codeset : kCodePage850, LOCALE_CODESET_BUFFER);
}

void copy_utf8(char* buffer) { copy_bounded(buffer, "UTF-8", LOCALE_CODESET_BUFFER); }

}  // namespace

void Locale_Init() {
    if (!initialised.load(std::memory_order_acquire)) std::call_once(init_once, initialise);
}

const char* Locale_FixedCodeset(const LOCALE* locale) {
    Locale_Init();
    if (locale == nullptr) return nullptr;
    if (locale == system_locale && process_codeset_is_utf8) return "UTF-8";
    return table_codeset(locale->name);
}

LOCALE* Locale_Create(const char* name) {
    Locale_Init();
    return create_record(name);
}

void Locale_Destroy(LOCALE* locale) {
    Locale_Init();
    if (locale == nullptr || locale == system_locale) return;
    LOCALE* expected = locale;
    // If this record is the default, the system LOCALE takes its place before the memory is
    // released; otherwise nothing changes. The exchange overwrites expected on a mismatch, hence
    // the separate variable.
    default_locale.compare_exchange_strong(expected, system_locale);
    std::memset(locale, 0xFE, sizeof *locale);
    std::free(locale);
}

LOCALE* Locale_Copy(const LOCALE* locale) {
    Locale_Init();
    if (locale == nullptr) return nullptr;
    // Returning the same pointer preserves the identity that the UTF-8 choice depends on; a
    // duplicate would fall back to the language table.
    if (locale == system_locale) return system_locale;
    // Every record already holds its canonical name, so the record itself is the
    // copy: no second walk through the alias tables. Every string copy comes here.
    auto* copy = static_cast<LOCALE*>(std::malloc(sizeof(LOCALE)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, locale, sizeof(LOCALE));
    copy->name[sizeof copy->name - 1] = '\0';  // as Locale_Create would leave it
    return copy;
}

void Locale_ToString(const LOCALE* locale, char* buffer) {
    Locale_Init();
    if (buffer == nullptr) return;
    copy_bounded(buffer, locale != nullptr ? locale->name : "", LOCALE_NAME_BUFFER);
}

void Locale_GetDefaultCodeset(const char* name, char* buffer) {
    Locale_Init();
    if (buffer == nullptr) return;
    // The system LOCALE may arrive as its name (the record begins with it).
    if (name == system_locale->name) return Locale_GetDefaultCodeset(system_locale, buffer);
    if (name == nullptr) {
        if (process_codeset_is_utf8) return copy_utf8(buffer);
        name = uloc_getDefault();
        if (name == nullptr || *name == '\0') name = kFallbackLocale;
    }
    codeset_for_name(name, buffer);
}

void Locale_GetDefaultCodeset(const LOCALE* locale, char* buffer) {
    Locale_Init();
    if (buffer == nullptr) return;
    if (locale == nullptr) return Locale_GetDefaultCodeset(nullptr, buffer);
    if (locale == system_locale && process_codeset_is_utf8) return copy_utf8(buffer);
    codeset_for_name(locale->name, buffer);
}

// Without this overload a literal nullptr would be ambiguous between the two pointer versions. It
// selects the name version, and so ICU's default locale.
void Locale_GetDefaultCodeset(decltype(nullptr), char* buffer) {
    Locale_GetDefaultCodeset(static_cast<const char*>(nullptr), buffer);
}

int Locale_GetCodepage(const LOCALE* locale) {
    Locale_Init();
    if (locale == nullptr) return 0;
    char language[128] = "";
    char country[128] = "";
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(locale->name, language, sizeof language, &status);
    if (U_FAILURE(status)) return 0;
    // ICU functions do nothing when entered with a failure status, so each call starts from a
    // fresh one.
    status = U_ZERO_ERROR;
    uloc_getCountry(locale->name, country, sizeof country, &status);
    // A missing country matters only for Chinese: "zh_TW" gives 950, but "zh" alone gives 0.
    if (U_FAILURE(status)) country[0] = '\0';

    for (const char* western : {"de", "en", "es", "fr", "it", "pt"})
        if (std::strcmp(language, western) == 0) return 1252;
    if (std::strcmp(language, "ja") == 0) return 932;
    if (std::strcmp(language, "ko") == 0) return 949;
    if (std::strcmp(language, "zh") == 0) {
        if (std::strcmp(country, "CN") == 0) return 936;
        if (std::strcmp(country, "TW") == 0) return 950;
    }
    return 0;
}

LOCALE* Locale_GetFromSystem() {
    Locale_Init();
    return system_locale;
}

LOCALE* Locale_GetDefault() {
    Locale_Init();
    return default_locale.load();
}

// Stores the pointer and not a copy, so the record must outlive its time as the default or be
// released through Locale_Destroy. The setlocale call also changes the code set of names that are
// missing from the language table.
char* Locale_SetDefault(LOCALE* locale) {
    Locale_Init();
    LOCALE* chosen = locale != nullptr ? locale : system_locale;
    default_locale.store(chosen);
    return std::setlocale(LC_ALL, chosen->name);
}
