// Association lists: HTLists of heap name/value pairs.

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/lists/list.h"
#include "library/text/strings.h"

namespace {

// Stores name/value pairs as the objects of an ordinary HTList, whose head carries no pair. Adding
// goes to the front and appending to the end, and searches run from the front, so among equal
// names the one nearest the front wins. The list owns its pairs and their strings, and
// HTAssocList_delete frees them along with the elements.
const char kSourceId[] = HT_SOURCE_ID("HTASSOC ");

HTAssoc *new_pair(const char *name, const char *value) {
    auto *pair = static_cast<HTAssoc *>(HTAlloc_calloc(1, sizeof(HTAssoc)));
    // The pair is used right after this, so the code relies on out_of_memory not returning.
    if (pair == nullptr) out_of_memory(kSourceId, "HTAssoc_add", __LINE__, sizeof(HTAssoc));
    HTSACopy(&pair->name, name);
    HTSACopy(&pair->value, value);
    return pair;
}

}  // namespace

extern "C" {

HTAssocList *HTAssocList_new(HTThdGlobals *record) { return HTList_new(record); }

// Pairs go first, since the elements hold the only pointers to them; HTList_delete then gives back
// just the head and elements.
void HTAssocList_delete(HTAssocList *list, HTThdGlobals *record) {
    if (list == nullptr) return;
    for (HTList *element = list->next; element != nullptr; element = element->next) {
        auto *pair = static_cast<HTAssoc *>(element->object);
        if (pair == nullptr) continue;
        HTAlloc_free(pair->name);
        HTAlloc_free(pair->value);
        HTAlloc_free(pair);
    }
    HTList_delete(list, record);
}

void HTAssocList_add(HTAssocList *list, const char *name, const char *value, HTThdGlobals *record) {
    // Checked before new_pair runs, as a pair made for a null list would have no owner.
    if (list == nullptr) return;
    HTList_addObject(list, new_pair(name, value), record);
}

void HTAssocList_append(HTAssocList *list, const char *name, const char *value, HTThdGlobals *record) {
    if (list == nullptr) return;
    HTList_appendObject(list, new_pair(name, value), record);
}

// Compares only as many characters as the key has, so "char" finds a pair named "charset". Use
// HTAssocList_lookupExact where that is too loose. The returned value still belongs to the list.
char *HTAssocList_lookup(HTAssocList *list, const char *key) {
    if (list == nullptr || key == nullptr) return nullptr;
    const int length = static_cast<int>(std::strlen(key));
    for (HTList *element = list->next; element != nullptr; element = element->next) {
        auto *pair = static_cast<HTAssoc *>(element->object);
        if (pair != nullptr && pair->name != nullptr && strncasecomp(pair->name, key, length) == 0)
            return pair->value;
    }
    return nullptr;
}

char *HTAssocList_lookupExact(HTAssocList *list, const char *key) {
    if (list == nullptr || key == nullptr) return nullptr;
    for (HTList *element = list->next; element != nullptr; element = element->next) {
        auto *pair = static_cast<HTAssoc *>(element->object);
        if (pair != nullptr && pair->name != nullptr && strcasecomp(pair->name, key) == 0) return pair->value;
    }
    return nullptr;
}

// Changes the value of the first pair with this whole name, the one HTAssocList_lookupExact
// returns; later duplicates keep theirs. Without a match a new pair goes to the front.
void HTAssocList_update(HTAssocList *list, const char *name, const char *value, HTThdGlobals *record) {
    if (list == nullptr || name == nullptr) return;
    for (HTList *element = list->next; element != nullptr; element = element->next) {
        auto *pair = static_cast<HTAssoc *>(element->object);
        if (pair != nullptr && pair->name != nullptr && strcasecomp(pair->name, name) == 0) {
            HTSACopy(&pair->value, value);
            return;
        }
    }
    HTAssocList_add(list, name, value, record);
}

}  // extern "C"
