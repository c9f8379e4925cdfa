// One open catalogue: its ICU bundle, the converter into its code page, and a
// hash table of converted messages in an arena. A catalogue that is not
// primed converts messages on first lookup under its mutex; a primed one was
// converted whole and is read without locking.

#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/core/ht_alloc.h"
#include "library/nls/catalog.h"
#include "runtime/text/locales.h"
#include "runtime/threads/pmutex.h"

namespace {

// The acquire pairs with the release store in ResBundle_Prime: a thread that reads 1 also sees
// each entry inserted before it.
bool is_primed(const ResBundle *catalog) { return __atomic_load_n(&catalog->primed, __ATOMIC_ACQUIRE) != 0; }

// The arena hands out whole words, so every entry is aligned for its pointers.
void *allocate_entry(ResBundle *catalog, size_t size) {
    static_assert(alignof(ResBundleEntry) <= GARBAGEHEAP_UNIT, "arena blocks align entries");
    // The arena takes an unsigned size, so a larger request is refused before the cast could cut
    // it down.
    if (size > UINT32_MAX / 2) return nullptr;
    return GarbageHeap_Alloc(catalog->heap, static_cast<unsigned>(size));
}

// The set number of a top-level key: the whole key read as a decimal number.
bool set_of_key(const char *key, int *set) {
    // An empty key needs its own test, because strtol would read it as 0 with nothing left over
    // and it would pass as set 0.
    if (key == nullptr || *key == '\0') return false;
    char *end = nullptr;
    const long value = std::strtol(key, &end, 10);
    // "12" gives set 12, while "12a" stops at the letter and is refused. This is also how
    // "force_encoding" is kept out of the messages.
    if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    *set = static_cast<int>(value);
    return true;
}

// The UTF-16 text of message `number` of `set` in the bundle, or null.
const UChar *fetch(UResourceBundle *bundle, int set, int number, int32_t *length) {
    // Message numbers start at 1, and number - 1 is used as the array index below.
    if (number < 1) return nullptr;
    const std::string key = std::to_string(set);
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle *resource = ures_getByKey(bundle, key.c_str(), nullptr, &status);
    if (U_FAILURE(status)) {
        ures_close(resource);
        return nullptr;
    }
    const UChar *text = nullptr;
    status = U_ZERO_ERROR;
    // A plain string answers for message 1 only; for other numbers text stays null, which the
    // caller sees as a missing message.
    if (ures_getType(resource) == URES_STRING) {
        if (number == 1) text = ures_getString(resource, length, &status);
    } else if (ures_getType(resource) == URES_ARRAY) {
        text = ures_getStringByIndex(resource, number - 1, length, &status);
    }
    ures_close(resource);  // the strings belong to the bundle, not to the resource
    return U_FAILURE(status) ? nullptr : text;
}

// The key on the stack needs only set and number, the two fields that ResBundle_Compare and
// ResBundle_Hash read. The caller holds the mutex unless the catalogue is primed.
ResBundleEntry *find(ResBundle *catalog, int set, int number) {
    ResBundleEntry key{set, number, nullptr, nullptr};
    return static_cast<ResBundleEntry *>(StrongHash_FindObject(catalog->entries, &key));
}

// Inserts the messages of one top-level resource; an array stops at the
// first message that cannot be inserted.
void prime_resource(ResBundle *catalog, UResourceBundle *resource) {
    int set = 0;
    // Keys that are not numbers, such as the code page setting, hold no messages and are passed
    // over.
    if (!set_of_key(ures_getKey(resource), &set)) return;
    UErrorCode status = U_ZERO_ERROR;
    if (ures_getType(resource) == URES_STRING) {
        const UChar *text = ures_getString(resource, nullptr, &status);
        if (U_SUCCESS(status)) ResBundle_Insert(catalog, set, 1, text);
        return;
    }
    if (ures_getType(resource) != URES_ARRAY) return;
    const int32_t size = ures_getSize(resource);
    for (int32_t i = 0; i < size; ++i) {
        status = U_ZERO_ERROR;
        const UChar *text = ures_getStringByIndex(resource, i, nullptr, &status);
        // Element i is message i + 1, the same numbering as in fetch. Messages after a stop stay
        // out for good, because a primed catalogue is no longer completed from the bundle.
        if (U_FAILURE(status) || !ResBundle_Insert(catalog, set, i + 1, text)) return;
    }
}

// Leaves the buffer untouched when the key is missing, so the caller can tell from its empty first
// character that it must find a code page itself.
void forced_codepage(UResourceBundle *bundle, char *codepage) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const UChar *value = ures_getStringByKey(bundle, "force_encoding", &length, &status);
    if (U_FAILURE(status) || value == nullptr) return;
    u_austrncpy(codepage, value, HT_CATALOG_CODEPAGE_SIZE - 1);
    // u_austrncpy adds no terminator when the value fills the space it was given, so the last byte
    // is set here.
    codepage[HT_CATALOG_CODEPAGE_SIZE - 1] = '\0';
}

}  // namespace

extern "C" {

// Tells only equal (0) from different (1); the result gives no order and cannot be used for
// sorting.
int ResBundle_Compare(const void *stored, const void *key) {
    const auto *a = static_cast<const ResBundleEntry *>(stored);
    const auto *b = static_cast<const ResBundleEntry *>(key);
    return a->set == b->set && a->number == b->number ? 0 : 1;
}

// Spreads sets a fifth of the table apart, so that the first messages of neighbouring sets do not
// share buckets. With 256 buckets the step is 51, and set 2, message 3 lands in 2 * 51 + 3 = 105.
// Unsigned arithmetic keeps the result within the table even for a negative set.
int ResBundle_Hash(int size, const void *key) {
    const auto *entry = static_cast<const ResBundleEntry *>(key);
    if (size <= 0) return 0;
    const unsigned buckets = static_cast<unsigned>(size);
    const unsigned spread = buckets / 5 * static_cast<unsigned>(entry->set) + static_cast<unsigned>(entry->number);
    return static_cast<int>(spread % buckets);
}

// Joins directory and name with exactly one slash if the directory has none, and lets ICU choose
// the locale's file there. A status passed in must hold no failure, or ICU does nothing; on
// success it may carry a warning, which ResBundle_LoadSpecific relies on.
UResourceBundle *ResBundle_LoadCatalog(const char *locale, const char *directory, const char *name,
                                       UErrorCode *status) {
    UErrorCode local = U_ZERO_ERROR;
    if (status == nullptr) status = &local;
    if (directory == nullptr || name == nullptr) {
        *status = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    UResourceBundle *bundle = ures_open(path.c_str(), locale, status);
    if (U_FAILURE(*status)) {
        ures_close(bundle);
        return nullptr;
    }
    return bundle;
}

// Builds an open but unprimed catalogue: bundle first, then code page, converter, and finally the
// table and arena. Each failure releases what was opened up to that point and returns null.
ResBundle *ResBundle_LoadSpecific(const char *locale, const char *directory, const char *name) {
    if (locale == nullptr) locale = uloc_getDefault();
    if (directory == nullptr || *directory == '\0') return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle *bundle = ResBundle_LoadCatalog(locale, directory, name, &status);
    if (bundle == nullptr) return nullptr;

    char codepage[HT_CATALOG_CODEPAGE_SIZE] = "";
    forced_codepage(bundle, codepage);
    if (codepage[0] == '\0') {
        const char *codeset_locale = locale;
        UErrorCode actual_status = U_ZERO_ERROR;
        // This warning means that ICU had nothing for the requested locale and fell back to
        // default data. The code page is then chosen for the locale the texts really come from, or
        // for the requested one if ICU cannot name it.
        if (status == U_USING_DEFAULT_WARNING)
            codeset_locale = ures_getLocaleByType(bundle, ULOC_ACTUAL_LOCALE, &actual_status);
        char codeset[LOCALE_CODESET_BUFFER] = "";
        Locale_GetDefaultCodeset(U_SUCCESS(actual_status) ? codeset_locale : locale, codeset);
        // The buffer began as all zeros and its last byte is never written, so the copy stays
        // terminated even when it is cut off.
        std::strncpy(codepage, codeset, sizeof codepage - 1);
    }

    UErrorCode converter_status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(codepage, &converter_status);
    if (U_FAILURE(converter_status)) {
        ures_close(bundle);
        return nullptr;
    }
    auto *catalog = static_cast<ResBundle *>(HTAlloc_calloc(1, sizeof(ResBundle)));
    if (catalog == nullptr) {
        ucnv_close(converter);
        ures_close(bundle);
        return nullptr;
    }
    // From here the catalogue owns the bundle and the converter, so a later failure goes through
    // ResBundle_Destroy instead of closing them one by one.
    catalog->bundle = bundle;
    catalog->converter = converter;
    std::memcpy(catalog->codepage, codepage, sizeof codepage);
    catalog->mutex = pmutex_create();
    catalog->heap = GarbageHeap_Create(HT_CATALOG_HEAP_BLOCK);
    catalog->entries = StrongHash_Create(HT_CATALOG_BUCKETS, ResBundle_Compare, ResBundle_Hash, 0);
    if (catalog->mutex == nullptr || catalog->heap == nullptr || catalog->entries == nullptr) {
        ResBundle_Destroy(catalog);
        return nullptr;
    }
    StrongHash_SetFreelistLength(catalog->entries, HT_CATALOG_FREELIST);
    StrongHash_Preallocate(catalog->entries);
    return catalog;
}

ResBundle *ResBundle_Load(const char *directory, const char *name) {
    return ResBundle_LoadSpecific(nullptr, directory, name);
}

// Copies the text and its converted form into one arena block and adds it to the table. It does
// not look for an existing entry; ResBundle_ExtractHashElement does so first. The converter keeps
// state between calls, one reason why the mutex must be held for a shared catalogue.
int ResBundle_Insert(ResBundle *catalog, int set, int number, const UChar *text) {
    if (catalog == nullptr || text == nullptr) return 0;
    const int32_t length = u_strlen(text);
    UErrorCode status = U_ZERO_ERROR;
    // A dry run without a buffer that only measures the converted length. The overflow error is
    // its normal outcome and therefore not treated as a failure.
    const int32_t converted_length = ucnv_fromUChars(catalog->converter, nullptr, 0, text, length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return 0;
    const size_t unicode_bytes = sizeof(UChar) * (static_cast<size_t>(length) + 1);
    // Three letters in a single-byte code page need the structure plus 8 bytes of UTF-16 and 4
    // converted bytes, terminators included.
    const size_t size = sizeof(ResBundleEntry) + unicode_bytes + static_cast<size_t>(converted_length) + 1;
    auto *entry = static_cast<ResBundleEntry *>(allocate_entry(catalog, size));
    if (entry == nullptr) return 0;
    entry->set = set;
    entry->number = number;
    // The UTF-16 text comes directly after the structure, where it is aligned; the converted bytes
    // can start anywhere and so go last.
    entry->unicode = reinterpret_cast<UChar *>(entry + 1);
    u_strcpy(entry->unicode, text);
    entry->converted = reinterpret_cast<char *>(entry->unicode) + unicode_bytes;
    status = U_ZERO_ERROR;
    ucnv_fromUChars(catalog->converter, entry->converted, converted_length + 1, text, length, &status);
    if (U_FAILURE(status)) return 0;
    return StrongHash_Insert(catalog->entries, entry);
}

// Converts the whole bundle under the mutex and then sets the flag that lets lookups skip it.
// Resources that cannot be read are passed over, and the catalogue still ends up primed.
void ResBundle_Prime(ResBundle *catalog) {
    if (catalog == nullptr || is_primed(catalog)) return;
    pmutex_request(catalog->mutex);
    // Checked again under the mutex, since another thread may have finished priming while this one
    // waited.
    if (!is_primed(catalog)) {
        ures_resetIterator(catalog->bundle);
        while (ures_hasNext(catalog->bundle)) {
            UErrorCode status = U_ZERO_ERROR;
            UResourceBundle *resource = ures_getNextResource(catalog->bundle, nullptr, &status);
            if (U_SUCCESS(status)) prime_resource(catalog, resource);
            ures_close(resource);
        }
        __atomic_store_n(&catalog->primed, 1, __ATOMIC_RELEASE);
    }
    pmutex_release(catalog->mutex);
}

// Finds an entry, converting it on first use if the catalogue is not primed. Entries stay in the
// arena, so the result is valid until the catalogue is destroyed. A message that does not exist is
// not remembered, and each request for it searches the bundle again.
ResBundleEntry *ResBundle_ExtractHashElement(ResBundle *catalog, int set, int number) {
    if (catalog == nullptr) return nullptr;
    // A primed table no longer changes, so no lock is needed and a miss is final.
    if (is_primed(catalog)) return find(catalog, set, number);
    pmutex_request(catalog->mutex);
    ResBundleEntry *entry = find(catalog, set, number);
    // Priming may have completed during the wait for the mutex. The table must not be changed
    // after that, as others now read it without locking.
    if (entry == nullptr && !is_primed(catalog)) {
        int32_t length = 0;
        const UChar *text = fetch(catalog->bundle, set, number, &length);
        if (text != nullptr && ResBundle_Insert(catalog, set, number, text)) entry = find(catalog, set, number);
    }
    pmutex_release(catalog->mutex);
    return entry;
}

const char *ResBundle_Extract(ResBundle *catalog, int set, int number) {
    ResBundleEntry *entry = ResBundle_ExtractHashElement(catalog, set, number);
    return entry != nullptr ? entry->converted : nullptr;
}

// The default comes back exactly as passed in; unlike a catalogue text it is not converted into
// the code page.
const char *ResBundle_ExtractWithDefault(ResBundle *catalog, int set, int number, const char *default_text) {
    const char *text = ResBundle_Extract(catalog, set, number);
    return text != nullptr ? text : default_text;
}

// Uses the same entry as ResBundle_Extract, so whichever form is asked for first, both are stored.
// A text that cannot be converted is therefore missing here too.
const UChar *ResBundle_ExtractUnicode(ResBundle *catalog, int set, int number) {
    ResBundleEntry *entry = ResBundle_ExtractHashElement(catalog, set, number);
    return entry != nullptr ? entry->unicode : nullptr;
}

const UChar *ResBundle_ExtractUnicodeWithDefault(ResBundle *catalog, int set, int number,
                                                 const UChar *default_text) {
    const UChar *text = ResBundle_ExtractUnicode(catalog, set, number);
    return text != nullptr ? text : default_text;
}

// The table goes before the arena, because it points at entries stored there. No other thread may
// still be using the catalogue or a text from it.
void ResBundle_Destroy(ResBundle *catalog) {
    if (catalog == nullptr) return;
    StrongHash_Destroy(catalog->entries);
    GarbageHeap_Destroy(catalog->heap);
    pmutex_destroy(catalog->mutex);
    ucnv_close(catalog->converter);
    ures_close(catalog->bundle);
    HTAlloc_free(catalog);
}

}  // extern "C"
