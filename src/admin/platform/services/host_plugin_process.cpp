#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

// FIXME: process creation through this service comes with its own stage; until
// then no child is made, and every Release form refuses a NULL instance.

const char* HostPluginProcess::GetGuid() { return PLUGIN_PROCESS_GUID; }

const sstring& HostPluginProcess::GetDesc() {
    static const sstring description(
        "PluginProcess:  This plugin is used to provide basic process-control functionality.");
    return description;
}

ProcessInstance* HostPluginProcess::Create(sstring, bool, sstring) { return nullptr; }
ProcessInstance* HostPluginProcess::Create(sstring, sstring, bool, sstring) { return nullptr; }
ProcessInstance* HostPluginProcess::Create(sstring, sstring*, unsigned short, bool, sstring) { return nullptr; }
ProcessInstance* HostPluginProcess::Create(sstring, sstring*, unsigned short, sstring*, unsigned short, bool, bool,
                                           sstring) {
    return nullptr;
}
bool HostPluginProcess::Release(ProcessInstance*, PROCESS_RELEASE_FLAG, int*) { return false; }
bool HostPluginProcess::Release(ProcessInstance*, PROCESS_RELEASE_FLAG) { return false; }
bool HostPluginProcess::Release(ProcessInstance*) { return false; }
