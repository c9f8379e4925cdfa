/*
 * Gives the slim runtime the host's memory service at start and shuts that runtime down at the
 * end; without the service, starting fails.
 */
#include "admin/components/frame/host_service.h"
#include "admin/components/frame/plugin_entry.h"
#include "rez/plugin_memory.h"
#include "runtime/slim/lib_derulite.h"

bool ComponentFrame_InitSlim(LibManager& libs) {
    auto* memory = FindHostService<PluginMemory>(libs, PLUGIN_MEMORY_GUID);
    if (memory == nullptr) return false;
    return LibDERULite_Init(memory);
}

void ComponentFrame_ShutdownSlim() { LibDERULite_ShutDown(); }
