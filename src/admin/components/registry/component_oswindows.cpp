/*
 * Supplies a script class whose methods do no work and answer with constants: false for the
 * actions, -1 for the sizes. Scripts written for the other system can therefore call them here and
 * see an ordinary failure. The property handlers claim no name and change nothing.
 * OSWin_ConfigClass adds the method table first and the property handlers after it.
 */
#include "admin/components/registry/component_oswindows.h"

#include "admin/components/frame/method_table.h"
#include "rez/script_class.h"
#include "rez/script_interfaces.h"

namespace {

// The arguments are never looked at (shellExec's default verb would be "open").
void shellExecMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
}
void logoffMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
}
void rebootMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
}
void shutdownMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
}
void getDiskFreeMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    // A double, as a real size would be, and negative so that it cannot be mistaken for an empty
    // disk.
    result.SetAsDouble(-1.0);
}
void getDiskTotalMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsDouble(-1.0);
}
void getFileSizeMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsDouble(-1.0);
}

// Declines each name, so the class offers no property of its own.
bool addPropFunction(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) { return false; }
// The value is left exactly as the host passed it in.
void getPropFunction(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, ScriptValue&, bool) {}
void setPropFunction(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, const ScriptValue&, bool) {}
void deletePropFunction(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) {}

// Each method on the class object first, then on instances.
const ComponentMethod kOSWindowsMethods[] = {
    {"shellExec", &shellExecMethod, MethodScope::Static},     {"shellExec", &shellExecMethod, MethodScope::Instance},
    {"logoff", &logoffMethod, MethodScope::Static},           {"logoff", &logoffMethod, MethodScope::Instance},
    {"reboot", &rebootMethod, MethodScope::Static},           {"reboot", &rebootMethod, MethodScope::Instance},
    {"shutdown", &shutdownMethod, MethodScope::Static},       {"shutdown", &shutdownMethod, MethodScope::Instance},
    {"getDiskFree", &getDiskFreeMethod, MethodScope::Static}, {"getDiskFree", &getDiskFreeMethod, MethodScope::Instance},
    {"getDiskTotal", &getDiskTotalMethod, MethodScope::Static},
    {"getDiskTotal", &getDiskTotalMethod, MethodScope::Instance},
    {"getFileSize", &getFileSizeMethod, MethodScope::Static}, {"getFileSize", &getFileSizeMethod, MethodScope::Instance},
};

}  // namespace

// Only a failure to add the methods makes the configuration fail. A refusal of the property
// handlers is dropped, which costs nothing visible since they do no work.
bool OSWin_ConfigClass(ScriptClass* scriptClass) {
    if (!ComponentFrame_AddMethods(scriptClass, kOSWindowsMethods)) return false;
    (void)scriptClass->SetPropHandlers(&addPropFunction, &getPropFunction, &setPropFunction, &deletePropFunction);
    return true;
}
