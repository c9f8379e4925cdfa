// The method table: 93 usable entries, the first 28 filled at start.

#include <pthread.h>

#include <cstring>

#include "library/core/ht_alloc.h"
#include "library/lists/list.h"
#include "library/request/request.h"
#include "library/text/strings.h"

namespace {

// Keeps the process-wide table of HTTP methods, where a method is known by its index and index 0
// stands for an unknown one. Lookups read the table without a lock; HTMethod_add takes the mutex,
// fills the next free entry and only then raises the count that readers test against. Entries are
// not removed, so an index stays good once handed out. Enabling and disabling share one helper
// that respects the lock on an entry.
struct MethodEntry {
    const char *name;
    int disabled;
    int locked;
    int flags;
};

const char kInvalid[] = "INVALID-METHOD";

// Order matters: the position is the method's index, and HT_METHOD_GET (2) relies on GET staying
// third.
MethodEntry methods[HT_METHOD_TABLE_SIZE] = {
    {kInvalid, 1, 0, 0},
    {"HEAD", 0, 0, 2}, {"GET", 0, 0, 2}, {"POST", 0, 0, 3}, {"PUT", 1, 0, 3}, {"DELETE", 1, 0, 2},
    {"OPTIONS", 0, 0, 2}, {"TRACE", 0, 0, 2}, {"CONNECT", 1, 0, 2}, {"SEARCH", 1, 0, 3}, {"PROPFIND", 1, 0, 3},
    {"PROPPATCH", 1, 0, 3}, {"MKCOL", 1, 0, 2}, {"COPY", 1, 0, 2}, {"MOVE", 1, 0, 2}, {"LOCK", 1, 0, 3},
    {"UNLOCK", 1, 0, 3}, {"BMOVE", 1, 0, 3}, {"BCOPY", 1, 0, 3}, {"BDELETE", 1, 0, 3}, {"BPROPFIND", 1, 0, 3},
    {"BPROPPATCH", 1, 0, 3}, {"POLL", 1, 0, 3}, {"NOTIFY", 1, 0, 2}, {"SUBSCRIBE", 1, 0, 2},
    {"UNSUBSCRIBE", 1, 0, 2}, {"ACL", 1, 0, 3}, {"SUBSCRIPTIONS", 1, 0, 2}, {"X-MS-ENUMATTS", 1, 0, 2},
};
int method_count = 29;
pthread_mutex_t add_mutex = PTHREAD_MUTEX_INITIALIZER;

int count() { return __atomic_load_n(&method_count, __ATOMIC_ACQUIRE); }
bool valid(int index) { return index >= 1 && index < count(); }

int find(const char *name) {
    for (int i = 1; i < count(); ++i)
        if (std::strcmp(methods[i].name, name) == 0) return i;
    return 0;
}

// Once an entry is locked, later calls leave it as it is; an invalid index is ignored too.
void change(int index, int disabled, int lock) {
    if (!valid(index) || methods[index].locked) return;
    methods[index].disabled = disabled;
    if (lock) methods[index].locked = 1;
}

}  // namespace

extern "C" {

// A name already present gives back its index and keeps its old flags; 0 means a null name, a full
// table or a failed copy.
int HTMethod_add(const char *name, int flags) {
    if (name == nullptr) return 0;
    pthread_mutex_lock(&add_mutex);
    int index = find(name);
    // The last add happens at count 92, so the highest index is 92.
    if (index == 0 && method_count < HT_METHOD_TABLE_SIZE - 1) {
        char *copy = HTAlloc_strdup(name);
        if (copy != nullptr) {
            index = method_count;
            methods[index] = MethodEntry{copy, 0, 0, flags};
            // The release store pairs with the acquire load in count(): a reader that sees the new
            // count also sees the filled entry.
            __atomic_store_n(&method_count, method_count + 1, __ATOMIC_RELEASE);
        }
    }
    pthread_mutex_unlock(&add_mutex);
    return index;
}

int HTMethod_enum(const char *name) { return name != nullptr ? find(name) : 0; }
void HTMethod_enable(int index, int lock) { change(index, 0, lock); }
void HTMethod_disable(int index, int lock) { change(index, 1, lock); }
int HTMethod_check(int index) { return valid(index) ? methods[index].disabled : -1; }
int HTMethod_count(void) { return count(); }
const char *HTMethod_name(int index) { return valid(index) ? methods[index].name : kInvalid; }
int HTMethod_hasBody(int index) { return valid(index) ? (methods[index].flags & HT_METHOD_HAS_BODY) : 0; }
int HTMethod_needResponseBuffering(int index) {
    return valid(index) ? (methods[index].flags & HT_METHOD_BUFFER_RESPONSE) != 0 : 0;
}

// Gives the zero-based position in the list, or -1. Case is ignored here, unlike in find().
int HTMethod_inList(int index, HTList *names) {
    const char *name = HTMethod_name(index);
    int position = 0;
    HTList *cursor = names;
    while (auto *entry = static_cast<const char *>(HTList_nextObjectF(&cursor))) {
        if (strcasecomp(entry, name) == 0) return position;
        ++position;
    }
    return -1;
}

}  // extern "C"
