#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

// FIXME: form-field handling comes with its own stage; until then nothing moves.

const char* HostPluginFormProp::GetGuid() { return PLUGIN_FORMPROP_GUID; }

const sstring& HostPluginFormProp::GetDesc() {
    static const sstring description(
        "PluginFormProp:  This internal-use plugin manipulates HTML textstreams for handling form data");
    return description;
}

void HostPluginFormProp::AssignFormProperties(ScriptObject*, const sstring&) {}
void HostPluginFormProp::QueryFormProperties(ScriptObject*, sstring&) {}
