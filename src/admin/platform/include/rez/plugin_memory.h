#pragma once
// The host's heap service. Slim plug-ins take every string buffer from it, so that
// blocks made on one side of the plug-in boundary can be freed on the other.
// The order of the virtual operations is a binary contract between rez and its
// plug-ins: never reorder them, only append in a new interface version.
#include "rez/services/rez_plugin.h"

class sstring;

class PluginMemory : public RezPlugin {
public:
    // A block from the host process heap; null when none is left.
    virtual void* malloc(unsigned long size) = 0;
    // Returns a block to the host process heap; null is ignored.
    virtual void free(void* block) = 0;
    virtual void* realloc(void* block, unsigned long size) = 0;
    virtual void* calloc(unsigned long count, unsigned long size) = 0;
    // Told about every buffer of a tared string; the host does nothing with it.
    virtual void tare(void* block) = 0;
    // Reads the bytes as text (byte-order mark and "charset=" detection); false when
    // there is nothing to read, the text then keeps its earlier value.
    virtual bool toString(void* data, unsigned long length, sstring& text) = 0;
};
