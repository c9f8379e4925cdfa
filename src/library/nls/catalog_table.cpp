// The table of the library's seven catalogues, opened on first use. Loading
// and freeing take one mutex, so that two threads asking for the same
// catalogue at once open it once; lookups read the open catalogue without it.

#include <pthread.h>

#include "library/nls/catalog.h"

extern "C" {
// A row's position is its catalogue index, so rows must not be reordered. The second column asks
// for priming at load.
ResBundleRow ResBundleData[HT_CATALOG_COUNT] = {
    {"prewarm", 0, nullptr, 0, 0}, {"config", 0, nullptr, 0, 0}, {"HTMLForm", 0, nullptr, 0, 0},
    {"htmlprox", 0, nullptr, 0, 0}, {"kovproxy", 0, nullptr, 0, 0}, {"kovhtc", 1, nullptr, 0, 0},
    {"kovlr", 1, nullptr, 0, 0},
};
}

namespace {

// Guards the counters and each change of a catalogue pointer; lookups read the pointer without it,
// hence the atomic operations.
pthread_mutex_t table_mutex = PTHREAD_MUTEX_INITIALIZER;

bool valid(int index) { return index >= 0 && index < HT_CATALOG_COUNT; }

// The acquire pairs with the release store at loading: whoever sees the pointer also sees the
// finished catalogue behind it.
ResBundle *open_catalog(int index) { return __atomic_load_n(&ResBundleData[index].catalog, __ATOMIC_ACQUIRE); }

}  // namespace

extern "C" {

int nlsLoadResources(int index, const char *locale) {
    if (!valid(index)) return 0;
    ResBundleRow &row = ResBundleData[index];
    pthread_mutex_lock(&table_mutex);
    int open = 0;
    // Already open: the locale argument has no effect, and only the use is counted.
    if (row.catalog != nullptr) {
        ++row.uses;
        open = 1;
    } else if (row.failed_loads == 0) {
        ResBundle *catalog = ResBundle_LoadSpecific(locale, HT_CATALOG_DIRECTORY, row.name);
        if (catalog == nullptr) {
            ++row.failed_loads;
        } else {
            // Priming comes before publishing, so lookups find the table of a primed catalogue
            // complete.
            if (row.prime) ResBundle_Prime(catalog);
            __atomic_store_n(&row.catalog, catalog, __ATOMIC_RELEASE);
            ++row.uses;
            open = 1;
        }
    }
    pthread_mutex_unlock(&table_mutex);
    return open;
}

// Closes the catalogue with its last use: at two uses the first call leaves it open and the second
// destroys it, along with the texts handed out from it.
void nlsFreeResources(int index) {
    if (!valid(index)) return;
    ResBundleRow &row = ResBundleData[index];
    pthread_mutex_lock(&table_mutex);
    ResBundle *to_destroy = nullptr;
    if (row.catalog != nullptr && --row.uses <= 0) {
        to_destroy = row.catalog;
        __atomic_store_n(&row.catalog, static_cast<ResBundle *>(nullptr), __ATOMIC_RELEASE);
        row.uses = 0;
    }
    pthread_mutex_unlock(&table_mutex);
    ResBundle_Destroy(to_destroy);
}

// The first lookup opens the catalogue and counts one use; later lookups count none.
const char *nlsGetString(int index, int set, int number, const char *default_text) {
    if (!valid(index)) return default_text;
    ResBundle *catalog = open_catalog(index);
    if (catalog == nullptr) {
        if (!nlsLoadResources(index, nullptr)) return default_text;
        catalog = open_catalog(index);
    }
    return ResBundle_ExtractWithDefault(catalog, set, number, default_text);
}

}  // extern "C"
