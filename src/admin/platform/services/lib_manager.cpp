#include "rez/services/lib_manager.h"

#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/services/host_script_thread_calls.h"
#include "admin/platform/services/host_services.h"

namespace {

// Constructed before main and destroyed after it returns; never unregistered.
LibManager libManager;

}  // namespace

RezPlugin* LibManager::GetPlugin(const char* const& guid) {
    if (!guid) return nullptr;
    auto found = services_.find(sstring(guid));
    return found == services_.end() ? nullptr : found->second;
}

void LibManager::AddPlugin(RezPlugin* service) {
    if (!service) REZ_PANIC(PANIC_NULL_POINTER);
    services_[sstring(service->GetGuid())] = service;
}

LibManager& GetLibManager() { return libManager; }

void InitLibManager() {
    // Made on the first call, destroyed after main in reverse order of creation.
    static HostPluginMemory memory;
    static HostPluginFileIO file_io;
    static HostPluginConIO console_io;
    static HostPluginProcess process;
    static HostPluginRegistry registry;
    static HostPluginLoadFile load_file;
    static HostPluginFormProp form_properties;
    static HostPluginPlatform platform;
    RezPlugin* const services[] = {&memory,   &file_io,   &console_io,      &process,
                                   &registry, &load_file, &form_properties, &platform};
    for (RezPlugin* service : services) GetLibManager().AddPlugin(service);
    // after the eight, so that their order stays as plug-ins know it
    static HostScriptThreadCalls script_thread_calls;
    GetLibManager().AddPlugin(&script_thread_calls);
}
