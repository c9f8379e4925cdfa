/*
 * Registers a method table with the host in table order, stopping at the first refusal; methods
 * added before it stay registered.
 */
#include "admin/components/frame/method_table.h"

#include "rez/script_class.h"
#include "runtime/text/sstring.h"

bool ComponentFrame_AddMethods(ScriptClass* scriptClass, std::span<const ComponentMethod> methods) {
    if (scriptClass == nullptr) return false;
    for (const ComponentMethod& method : methods) {
        const sstring name(method.name);
        // Each test excludes only the opposite scope, so InstanceAndStatic passes both.
        if (method.scope != MethodScope::Static && !scriptClass->AddMethod(name, method.function)) return false;
        if (method.scope != MethodScope::Instance && !scriptClass->AddStaticMethod(name, method.function)) return false;
    }
    return true;
}
