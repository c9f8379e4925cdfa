#include <cstdlib>

#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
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

// FIXME: text decoding of raw bytes comes with the memory service's own stage.
bool HostPluginMemory::toString(void*, unsigned long, sstring&) { return false; }
