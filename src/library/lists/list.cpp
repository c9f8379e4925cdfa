// List operations over heads and elements; elements come from and go back to
// the free lists (list_freelists.cpp).

#include <cstdlib>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/lists/list.h"
#include "library/lists/list_internal.h"
#include "library/text/strings.h"

using rez_library_lists::ReleaseChain;
using rez_library_lists::ReleaseElement;
using rez_library_lists::TakeElement;

namespace {

// Implements singly linked lists whose head is an element without an object of its own; the
// contents start at its next pointer. HTList_addObject puts new objects right behind the head, so
// "last" in these names means the newest, nearest the head, and "first" means the one at the far
// end. Elements are taken and released through the free lists with the caller's thread record,
// while objects stay the caller's unless a function frees contents.
const char kSourceId[] = HT_SOURCE_ID("HTLIST  ");

// Sets only the object. Appending and HTList_DupString link the element in as the new end, so they
// depend on TakeElement giving a null next.
HTList *new_element(void *object, HTThdGlobals *record) {
    HTList *element = TakeElement(record);
    element->object = object;
    return element;
}

// The element before the first one that holds the object, or null.
HTList *predecessor_of(HTList *list, const void *object) {
    // Starting at the head gives even the first content element a predecessor, so unlinking needs
    // no special case.
    for (HTList *previous = list; previous->next != nullptr; previous = previous->next)
        if (previous->next->object == object) return previous;
    return nullptr;
}

// Calls match once for each element and returns how many were removed. With free_objects the
// objects go to std::free, so they must be plain heap blocks.
int remove_matching(HTList *list, HTListMatch match, void *argument, bool free_objects, HTThdGlobals *record) {
    if (list == nullptr || match == nullptr) return 0;
    int removed = 0;
    HTList *previous = list;
    while (HTList *element = previous->next) {
        if (match(argument, element->object) == 0) {
            previous = element;
            continue;
        }
        // previous stays put after a removal, so neighbours are tested too: in 1, 1, 2 a match on
        // 1 removes both and leaves previous at the head.
        previous->next = element->next;
        if (free_objects) std::free(element->object);
        ReleaseElement(element, record);
        ++removed;
    }
    return removed;
}

}  // namespace

extern "C" {

HTList *HTList_new(HTThdGlobals *record) { return TakeElement(record); }
HTList *HTList_createElement(HTThdGlobals *record) { return TakeElement(record); }
void HTList_discardElement(HTList *element, HTThdGlobals *record) { ReleaseElement(element, record); }

void HTList_addObject(HTList *list, void *object, HTThdGlobals *record) {
    if (list == nullptr) return;
    HTList *element = new_element(object, record);
    element->next = list->next;
    list->next = element;
}

void HTList_appendObject(HTList *list, void *object, HTThdGlobals *record) {
    if (list == nullptr) return;
    HTList *last = list;
    while (last->next != nullptr) last = last->next;
    last->next = new_element(object, record);
}

// Puts the new object in front of the first element holding the existing one, on the head's side.
// Returns 0 and takes no element when it is not there.
int HTList_addBefore(HTList *list, void *new_object, void *existing, HTThdGlobals *record) {
    if (list == nullptr) return 0;
    HTList *previous = predecessor_of(list, existing);
    if (previous == nullptr) return 0;
    HTList *element = new_element(new_object, record);
    element->next = previous->next;
    previous->next = element;
    return 1;
}

// Unlinks only the first element that holds the object; the object is not freed.
int HTList_removeObject(HTList *list, void *object, HTThdGlobals *record) {
    if (list == nullptr) return 0;
    HTList *previous = predecessor_of(list, object);
    if (previous == nullptr) return 0;
    HTList *element = previous->next;
    previous->next = element->next;
    ReleaseElement(element, record);
    return 1;
}

// Takes the newest object, directly behind the head. Null can mean an empty list or a stored null.
void *HTList_removeLastObject(HTList *list, HTThdGlobals *record) {
    if (list == nullptr || list->next == nullptr) return nullptr;
    HTList *element = list->next;
    void *object = element->object;
    list->next = element->next;
    ReleaseElement(element, record);
    return object;
}

void *HTList_removeFirstObject(HTList *list, HTThdGlobals *record) {
    if (list == nullptr || list->next == nullptr) return nullptr;
    HTList *previous = list;
    while (previous->next->next != nullptr) previous = previous->next;
    HTList *element = previous->next;
    void *object = element->object;
    previous->next = nullptr;
    ReleaseElement(element, record);
    return object;
}

int HTList_removeMatching(HTList *list, HTListMatch match, void *argument, HTThdGlobals *record) {
    return remove_matching(list, match, argument, false, record);
}

int HTList_removeAndFreeMatching(HTList *list, HTListMatch match, void *argument, HTThdGlobals *record) {
    return remove_matching(list, match, argument, true, record);
}

// Gives back head and elements but leaves the objects alone; HTList_deleteAndFreeContents frees
// those too.
void HTList_delete(HTList *list, HTThdGlobals *record) { ReleaseChain(list, record); }

void HTList_deleteAndFreeContents(HTList *list, HTThdGlobals *record) {
    if (list == nullptr) return;
    // Each object must be a plain heap block and appear only once, or it would be freed twice.
    for (HTList *element = list->next; element != nullptr; element = element->next) std::free(element->object);
    while (list != nullptr) {
        // Read before the release, after which the element may no longer be touched. This loop
        // includes the head.
        HTList *next = list->next;
        ReleaseElement(list, record);
        list = next;
    }
}

// Moves the second list's elements behind the first's and releases the second head, so that
// pointer is dead afterwards. Callers must go on with the result, which is the second list when
// the first is null.
HTList *HTList_glue(HTList *first, HTList *second, HTThdGlobals *record) {
    if (first == nullptr) return second;
    if (second == nullptr) return first;
    HTList *last = first;
    while (last->next != nullptr) last = last->next;
    last->next = second->next;
    // Cuts the head off from the elements that now belong to the first list before it is released.
    second->next = nullptr;
    ReleaseElement(second, record);
    return first;
}

int HTList_count(const HTList *list) {
    int count = 0;
    if (list == nullptr) return 0;
    for (const HTList *element = list->next; element != nullptr; element = element->next) ++count;
    return count;
}

int HTList_isEmptyF(const HTList *list) { return list == nullptr || list->next == nullptr; }

void *HTList_lastObjectF(const HTList *list) {
    return list != nullptr && list->next != nullptr ? list->next->object : nullptr;
}

// Counts from the newest object: after adding A, B and C with HTList_addObject, C is at 0 and A at
// 2. HTList_objectAt uses the same numbering.
int HTList_indexOf(const HTList *list, const void *object) {
    if (list == nullptr) return -1;
    int position = 0;
    for (const HTList *element = list->next; element != nullptr; element = element->next, ++position)
        if (element->object == object) return position;
    return -1;
}

void *HTList_objectAt(const HTList *list, int position) {
    if (list == nullptr || position < 0) return nullptr;
    const HTList *element = list->next;
    // For position 2 in C, B, A it steps to B with 1 left and to A with 0 left. Past the end the
    // element becomes null, and so does the result.
    for (; element != nullptr && position > 0; element = element->next) --position;
    return element != nullptr ? element->object : nullptr;
}

// Steps first and reads afterwards, so the cursor must start at the head. A stored null looks like
// the end to a loop that tests the result, and the element under the cursor must not be removed
// before the next call.
void *HTList_nextObjectF(HTList **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    *cursor = (*cursor)->next;
    return *cursor != nullptr ? (*cursor)->object : nullptr;
}

// Finds the first string that begins with the text: "ab" finds "abc". The result is the list's own
// string, not a copy.
char *HTList_findstring(const HTList *list, const char *text, int exact_case) {
    if (list == nullptr || text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    for (const HTList *element = list->next; element != nullptr; element = element->next) {
        auto *candidate = static_cast<char *>(element->object);
        if (candidate == nullptr) continue;
        const bool match = exact_case ? std::strncmp(candidate, text, length) == 0
                                      : strncasecomp(candidate, text, static_cast<int>(length)) == 0;
        if (match) return candidate;
    }
    return nullptr;
}

// Copies strings as well as elements, keeping the order and any null objects. A null list gives a
// new empty one, not null.
HTList *HTList_DupString(const HTList *list, HTThdGlobals *record) {
    HTList *copy = HTList_new(record);
    if (list == nullptr) return copy;
    HTList *last = copy;
    for (const HTList *element = list->next; element != nullptr; element = element->next) {
        char *text = nullptr;
        if (element->object != nullptr) {
            text = HTAlloc_strdup(static_cast<const char *>(element->object));
            if (text == nullptr)
                out_of_memory(kSourceId, "HTList_DupString", __LINE__,
                              std::strlen(static_cast<const char *>(element->object)) + 1);
        }
        last->next = new_element(text, record);
        // Following the end of the copy saves the walk that HTList_appendObject would make for
        // each string.
        last = last->next;
    }
    return copy;
}

}  // extern "C"
