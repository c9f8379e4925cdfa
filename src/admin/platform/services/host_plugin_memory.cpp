#include <cstdlib>

#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/sstring.h"

const char* HostPluginMemory::GetGuid() { return PLUGIN_MEMORY_GUID; }

const sstring& HostPluginMemory::GetDesc() {
    static const sstring description("PluginMemory:  This plugin is used to allocate memory on the process heap.");
    return description;
}

// Plain process heap: blocks made on either side of the plug-in boundary are
// freed with the same allocator.
void* HostPluginMemory::malloc(unsigned long size) { return std::malloc(size); }
void HostPluginMemory::free(void* block) { std::free(block); }
void* HostPluginMemory::realloc(void* block, unsigned long size) { return std::realloc(block, size); }
void* HostPluginMemory::calloc(unsigned long count, unsigned long size) { return std::calloc(count, size); }
void HostPluginMemory::tare(void*) {}

bool HostPluginMemory::toString(void* data, unsigned long length, sstring& text) {
    if (data == nullptr || length == 0) return false;
    // The stream's length is 32 bits wide; a longer buffer would be read cut short.
    if (length > 0xFFFFFFFFul) return false;
    try {
        textstream stream(static_cast<unsigned char*>(data), static_cast<unsigned int>(length), 0);
        if (!stream.isOpen()) return false;
        sstring decoded = stream.toString();
        text = decoded;
        return true;
    } catch (...) {
        return false;  // services report failure by their result only
    }
}
