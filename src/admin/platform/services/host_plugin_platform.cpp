#include "admin/platform/services/host_services.h"
#include "rez/script_args.h"
#include "rez/script_array.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

const char* HostPluginPlatform::GetGuid() { return PLUGIN_PLATFORM_GUID; }

const sstring& HostPluginPlatform::GetDesc() {
    static const sstring description(
        "PluginPlatform:  This plugin exposes internal platform functionality to components");
    return description;
}

// The engine's own factories make the host's implementations; the caller owns them.
ScriptObject* HostPluginPlatform::NewScriptObject(ScriptEngine* engine) {
    return engine ? engine->NewScriptObject() : nullptr;
}
ScriptArgs* HostPluginPlatform::NewScriptArgs(ScriptEngine* engine) {
    return engine ? engine->NewScriptArgs() : nullptr;
}
ScriptValue* HostPluginPlatform::NewScriptValue(ScriptEngine* engine) {
    return engine ? engine->NewScriptValue() : nullptr;
}
ScriptArray* HostPluginPlatform::NewScriptArray(ScriptEngine* engine) {
    return engine ? engine->NewScriptArray() : nullptr;
}

// A script object is a wrapper that the engine shares with everyone who holds the
// same engine object: deleting it outright would leave the others dangling, so it
// goes back through its engine, which drops the caller's references.
void HostPluginPlatform::DeleteScriptObject(ScriptObject* object) {
    if (object == nullptr) return;
    if (ScriptEngine* engine = object->GetEngine()) engine->DeleteScriptObject(object);
}
void HostPluginPlatform::DeleteScriptArgs(ScriptArgs* args) { delete args; }
void HostPluginPlatform::DeleteScriptValue(ScriptValue* value) { delete value; }
void HostPluginPlatform::DeleteScriptArray(ScriptArray* array) { delete array; }
