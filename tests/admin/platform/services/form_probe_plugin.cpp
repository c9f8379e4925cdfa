// A test-only component plug-in whose class "FormProbe" hands a script object and
// markup to the host's form property service, the way a page plug-in does:
//   FormProbe.assign(object, markup)          fields of the markup -> properties
//   FormProbe.query(object, markup) -> text   properties -> the markup, as written back
// A null object reaches the service as NULL.
#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/plugin_entry.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_formprop.h"
#include "runtime/text/sstring.h"

namespace {

struct FormCall {
    PluginFormProp* service = nullptr;
    ScriptObject* object = nullptr;
    sstring markup;
};

bool Arguments(LibManager& libs, ScriptArgs& args, FormCall& call) {
    call.service = FindHostService<PluginFormProp>(libs, PLUGIN_FORMPROP_GUID);
    if (call.service == nullptr || args.size() != 2 || args[0] == nullptr || args[1] == nullptr) return false;
    if (!args[0]->IsNull()) call.object = args[0]->GetAsObject();
    call.markup = args[1]->GetAsString();
    return true;
}

void Assign(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    FormCall call;
    if (!Arguments(libs, args, call)) return;
    call.service->AssignFormProperties(call.object, call.markup);
    result.SetAsBool(true);
}

void Query(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    FormCall call;
    if (!Arguments(libs, args, call)) return;
    call.service->QueryFormProperties(call.object, call.markup);
    result.SetAsString(call.markup);
}

const ComponentMethod kMethods[] = {
    {"assign", &GuardedMethod<&Assign>, MethodScope::Static},
    {"query", &GuardedMethod<&Query>, MethodScope::Static},
};

bool ConfigFormProbe(ScriptClass* scriptClass) { return ComponentFrame_AddMethods(scriptClass, kMethods); }

const char* const kClassNames[] = {"FormProbe", nullptr};
const ComponentConfigureFunc kConfigure[] = {&ConfigFormProbe, nullptr};
const ComponentClassTable kClasses{kClassNames, kConfigure, ClassNameMatch::Exact};

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kClasses)
