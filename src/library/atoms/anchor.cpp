// Anchors: a new zeroed record in the thread's pool for every address.

#include "library/atoms/atom.h"
#include "library/memory/mem_pool.h"

extern "C" {

// Keeps what is known about one address: its text, physical path, protocol, format and title.
// Despite the name nothing is searched, so two calls with the same address give two separate
// anchors. The record given here is kept as the owner, and later address and title copies come
// from its pool. The accessors accept a null anchor: getters then return null and setters do
// nothing.
HTAnchor *HTAnchor_findAddress(const char *address, HTThdGlobals *record) {
    auto *anchor = static_cast<HTAnchor *>(HTMemPool_calloc(1, sizeof(HTAnchor), record));
    anchor->address = HTMemPoolStrdup(address, record);
    anchor->owner = record;
    return anchor;
}

// Releases nothing and leaves the anchor as it is; the result is always 1.
int HTAnchor_delete(HTAnchor *) { return 1; }

char *HTAnchor_address(HTAnchor *anchor) { return anchor != nullptr ? anchor->address : nullptr; }

void HTAnchor_setAddress(HTAnchor *anchor, const char *address) {
    if (anchor != nullptr) anchor->address = HTMemPoolStrdup(address, anchor->owner);
}

char *HTAnchor_physical(HTAnchor *anchor) { return anchor != nullptr ? anchor->physical : nullptr; }

// Takes its memory from the record passed in, not from the anchor's owner.
void HTAnchor_setPhysical(HTAnchor *anchor, const char *address, HTThdGlobals *record) {
    if (anchor != nullptr) anchor->physical = HTMemPoolStrdup(address, record);
}

HTProtocol *HTAnchor_protocol(HTAnchor *anchor) { return anchor != nullptr ? anchor->protocol : nullptr; }

// Stores the pointer itself without a copy, so the protocol must outlive its use through the
// anchor.
void HTAnchor_setProtocol(HTAnchor *anchor, HTProtocol *protocol) {
    if (anchor != nullptr) anchor->protocol = protocol;
}

HTAtom *HTAnchor_format(HTAnchor *anchor) { return anchor != nullptr ? anchor->format : nullptr; }

void HTAnchor_setFormat(HTAnchor *anchor, HTAtom *format) {
    if (anchor != nullptr) anchor->format = format;
}

char *HTAnchor_title(HTAnchor *anchor) { return anchor != nullptr ? anchor->title : nullptr; }

void HTAnchor_setTitle(HTAnchor *anchor, const char *title) {
    if (anchor != nullptr) anchor->title = HTMemPoolStrdup(title, anchor->owner);
}

// The result is stored back into title, since the joined text need not lie where the old one did.
void HTAnchor_appendTitle(HTAnchor *anchor, const char *text) {
    if (anchor != nullptr) anchor->title = HTMemPool_cat(anchor->title, text, anchor->owner);
}

}  // extern "C"
