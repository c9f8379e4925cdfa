/*
 * Answers each registry call with a fixed result and keeps no state: creating or opening a key
 * gives null, deleting gives false and closing does nothing. The arguments are not examined, so
 * callers must be ready for a null key whatever they ask for.
 */
#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

// FIXME: the registry emulation comes with its own stage; until then no key opens.

const char* HostPluginRegistry::GetGuid() { return PLUGIN_REGISTRY_GUID; }

const sstring& HostPluginRegistry::GetDesc() {
    static const sstring description("PluginRegistry:  This plugin is used to access the Windows registry.");
    return description;
}

RegKey* HostPluginRegistry::RegCreateKey(STD_KEY, sstring, sstring) { return nullptr; }
RegKey* HostPluginRegistry::RegCreateKey(RegKey*, sstring, sstring) { return nullptr; }
RegKey* HostPluginRegistry::RegOpenKey(STD_KEY, sstring) { return nullptr; }
RegKey* HostPluginRegistry::RegOpenKey(RegKey*, sstring) { return nullptr; }
bool HostPluginRegistry::RegDeleteKey(RegKey*, sstring) { return false; }
void HostPluginRegistry::RegCloseKey(RegKey*) {}
