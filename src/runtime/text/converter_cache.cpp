/*
 * Keeps up to eight opened ICU converters per thread, found by a linear search on the exact name.
 * A miss opens a converter in the next slot in turn, whatever use that slot has had.
 */
#include "runtime/text/converter_cache.h"

#include <array>
#include <cstring>
#include <memory>

#include "runtime/core/c_free.h"

namespace {

using ConverterPtr = std::unique_ptr<UConverter, CFree<ucnv_close>>;

constexpr std::size_t kNameCapacity = 64;
constexpr std::size_t kEntries = 8;

struct Entry {
    char name[kNameCapacity] = "";
    bool used = false;
    ConverterPtr converter;  // null: ICU does not know the name
};

struct Cache {
    std::array<Entry, kEntries> entries;
    std::size_t next_victim = 0;

    Entry* find(const char* codeset) {
        for (Entry& entry : entries)
            if (entry.used && std::strcmp(entry.name, codeset) == 0) return &entry;
        return nullptr;
    }

    Entry& insert(const char* codeset) {
        // Replacing an entry closes its old converter, so a pointer handed out earlier for that
        // slot becomes invalid.
        Entry& entry = entries[next_victim];
        next_victim = (next_victim + 1) % kEntries;
        std::strncpy(entry.name, codeset, kNameCapacity - 1);
        entry.name[kNameCapacity - 1] = '\0';
        entry.used = true;
        UErrorCode status = U_ZERO_ERROR;
        entry.converter.reset(ucnv_open(codeset, &status));
        // The entry stays in use with a null converter, so an unknown name is not opened again on
        // each request.
        if (U_FAILURE(status)) entry.converter.reset();
        return entry;
    }
};

thread_local Cache cache;

}  // namespace

UConverter* ConverterCache_Get(const char* codeset) {
    if (codeset == nullptr || *codeset == '\0') return nullptr;
    // Stored names are shorter than kNameCapacity, so a longer name never matches.
    if (Entry* entry = cache.find(codeset)) return entry->converter.get();
    if (strnlen(codeset, kNameCapacity) >= kNameCapacity) return nullptr;
    return cache.insert(codeset).converter.get();
}
