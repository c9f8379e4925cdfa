#pragma once
/* Message catalogues: ICU resource bundles in a fixed directory, addressed by
 * a catalogue index, a set number and a message number, with a default text
 * used when the catalogue or the message is missing.
 *
 * A bundle's top-level keys are set numbers in decimal; a key's value is an
 * array of strings (message n is element n - 1) or one string (message 1).
 * The key "force_encoding" names the code page texts are converted into;
 * otherwise the locale's default code page is used. Texts are converted once
 * and kept in the catalogue's hash table. Works without HTInitAll: the
 * configuration programs use these functions alone. */

#include <pthread.h>
#include <unicode/ucnv.h>
#include <unicode/ures.h>
#include <unicode/utypes.h>

#include "library/core/ht_defs.h"
#include "library/tables/hash_table.h"
#include "runtime/arena/garbage_heap.h"

HT_BEGIN_DECLS

/* Where the catalogue table's bundles live: "<directory>/<name>/<locale>.res". */
#define HT_CATALOG_DIRECTORY "/opt/kov/quendil/lr/msg"
#define HT_CATALOG_COUNT 7
#define HT_CATALOG_CODEPAGE_SIZE 128
#define HT_CATALOG_HEAP_BLOCK 128000
#define HT_CATALOG_BUCKETS 256
#define HT_CATALOG_FREELIST 512

/* One converted message, allocated in its catalogue's heap and followed by
 * the UTF-16 text and the converted bytes, each with its terminator. */
typedef struct ResBundleEntry {
    int set;
    int number;
    UChar *unicode;
    char *converted;
} ResBundleEntry;

typedef struct ResBundle {
    UResourceBundle *bundle;
    UConverter *converter;
    char codepage[HT_CATALOG_CODEPAGE_SIZE];
    int primed; /* once set, the catalogue no longer changes and is read without its mutex */
    pthread_mutex_t *mutex;
    StrongHash *entries;
    GARBAGEHEAP *heap;
} ResBundle;

typedef struct ResBundleRow {
    const char *name;
    int prime;
    ResBundle *catalog;
    int uses;
    int failed_loads;
} ResBundleRow;

/* 0 "prewarm", 1 "config", 2 "HTMLForm", 3 "htmlprox", 4 "kovproxy",
 * 5 "kovhtc" (primed), 6 "kovlr" (primed). */
extern ResBundleRow ResBundleData[HT_CATALOG_COUNT];

/* Opens catalogue index for the locale (null: ICU's default) and counts a
 * use; true when open. A catalogue whose load failed is not tried again. */
int nlsLoadResources(int index, const char *locale);
void nlsFreeResources(int index);
/* The converted text, or the default. */
const char *nlsGetString(int index, int set, int number, const char *default_text);

ResBundle *ResBundle_LoadSpecific(const char *locale, const char *directory, const char *name);
ResBundle *ResBundle_Load(const char *directory, const char *name);
UResourceBundle *ResBundle_LoadCatalog(const char *locale, const char *directory, const char *name,
                                       UErrorCode *status);
void ResBundle_Prime(ResBundle *catalog);
const char *ResBundle_Extract(ResBundle *catalog, int set, int number);
const char *ResBundle_ExtractWithDefault(ResBundle *catalog, int set, int number, const char *default_text);
const UChar *ResBundle_ExtractUnicode(ResBundle *catalog, int set, int number);
const UChar *ResBundle_ExtractUnicodeWithDefault(ResBundle *catalog, int set, int number,
                                                 const UChar *default_text);
ResBundleEntry *ResBundle_ExtractHashElement(ResBundle *catalog, int set, int number);
/* Converts and adds a message; true on success. The caller holds the
 * catalogue's mutex unless the catalogue is its own. */
int ResBundle_Insert(ResBundle *catalog, int set, int number, const UChar *text);
int ResBundle_Compare(const void *stored, const void *key);
int ResBundle_Hash(int size, const void *key);
void ResBundle_Destroy(ResBundle *catalog);

HT_END_DECLS
