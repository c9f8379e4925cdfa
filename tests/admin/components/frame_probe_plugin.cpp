// A test-only full-build plug-in on the frame: two classes matched without regard
// to case, as the full-build plug-ins match theirs, and one listed class that this
// build does not provide.
#include <iterator>

#include "admin/components/frame/method_table.h"
#include "admin/components/frame/plugin_entry.h"
#include "rez/script_interfaces.h"

namespace {

void Answer(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsInt(args.size());
}

const ComponentMethod kAlphaMethods[] = {
    {"answer", &Answer, MethodScope::Instance},
    {"count", &Answer, MethodScope::Static},
};

bool Alpha_ConfigClass(ScriptClass* scriptClass) { return ComponentFrame_AddMethods(scriptClass, kAlphaMethods); }

bool Beta_ConfigClass(ScriptClass* scriptClass) {
    return ComponentFrame_AddMethods(scriptClass, std::span<const ComponentMethod>(kAlphaMethods, 1));
}

const char* const kNames[] = {"Alpha", "Beta", "Gamma", nullptr};
const ComponentConfigureFunc kConfigure[] = {&Alpha_ConfigClass, &Beta_ConfigClass, nullptr, nullptr};
static_assert(std::size(kNames) == std::size(kConfigure));
const ComponentClassTable kClasses{kNames, kConfigure, ClassNameMatch::IgnoreCase};

}  // namespace

REZ_FULL_COMPONENT_PLUGIN(kClasses)
