/*
 * Calls one script function for each line of a text within a single entry into the engine's realm.
 * The arguments are checked first; then the argument and the whole text are converted once. Before
 * each line the loop asks the optional check about the function, then passes the line to it or to
 * a native method standing in for it. A failure on one line is reported and the loop goes on.
 */
#include "admin/platform/engine/host_script_line_calls.h"

#include "admin/platform/engine/error_reporter.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

#include <js/String.h>

namespace {

// Compares by subtraction because start plus length could wrap: in a text of 10 units, start 8 and
// length 0xFFFFFFFF would sum to 7, but here the length exceeds the 2 units left. Testing start
// first keeps the subtraction from going below zero.
bool SpansInside(unsigned length, const ScriptLineSpan* lines, int count) {
    for (int index = 0; index < count; ++index)
        if (lines[index].start > length || lines[index].length > length - lines[index].start) return false;
    return true;
}

// A component's native method stands in for the function: it gets host values,
// as from CallMethod.
void CallNative(RezScriptEngine* engine, RezScriptObject* self, ScriptMethodFunc native, ScriptValue& argument,
                const unsigned short* text, const ScriptLineSpan& line) {
    RezScriptArgs args(engine);
    args.push_back(argument);
    args.push_back(sstring(text, line.start, line.length));
    RezScriptValue result(engine);
    native(engine->GetLibManager(), static_cast<ScriptPrivate*>(self), self, args, result);
}

}  // namespace

const char* HostScriptLineCalls::GetGuid() { return SCRIPT_LINE_CALLS_GUID; }

const sstring& HostScriptLineCalls::GetDesc() {
    static const sstring description(
        "ScriptLineCalls:  This plugin calls one script function for each line of a text");
    return description;
}

// Returns -1 when the arguments are refused before any call, otherwise the number of calls
// started, including those that threw.
int HostScriptLineCalls::CallForEachLine(ScriptObject* target, ScriptValue& function, ScriptValue& argument,
                                         const unsigned short* text, unsigned length, const ScriptLineSpan* lines,
                                         int count, LineHandlerCheck check, void* parameter) {
    RezScriptObject* self = AsRezScriptObject(target);
    auto* function_value = dynamic_cast<RezScriptValue*>(&function);
    auto* argument_value = dynamic_cast<RezScriptValue*>(&argument);
    if (self == nullptr || function_value == nullptr || argument_value == nullptr || count < 0) return -1;
    if (count > 0 && (lines == nullptr || (text == nullptr && length != 0))) return -1;
    if (!SpansInside(length, lines, count)) return -1;
    RezScriptEngine* engine = self->GetRezEngine();
    if (engine == nullptr || self->GetObj() == nullptr) return -1;
    if (count == 0) return 0;

    EngineRealm realm(engine);
    JSContext* context = realm.context();
    JS::RootedObject object(context, self->GetObj());
    // (argument, line): the argument is wrapped into the realm once; every line
    // is a piece of one engine string of the whole text, so no line copies or
    // allocates characters of its own.
    JS::RootedValueArray<2> values(context);
    if (!argument_value->GetAsJsval(context, values[0])) {
        (void)ReportPendingException(context);
        return 0;
    }
    // Empty text may come as a null pointer; a real address then serves both the engine string and
    // the pieces given to native methods.
    static const unsigned short kNoUnits[1] = {0};
    if (text == nullptr) text = kNoUnits;
    JS::RootedString whole(context, JS_NewUCStringCopyN(context, reinterpret_cast<const char16_t*>(text), length));
    if (whole == nullptr) {
        (void)ReportPendingException(context);
        return 0;
    }

    JS::RootedValue callee(context);
    JS::RootedValue returned(context);
    bool taken = false;
    bool callable = false;
    int calls = 0;
    for (int index = 0; index < count; ++index) {
        const int said = check != nullptr ? check(parameter, function) : LINE_HANDLER_SAME;
        if (said == LINE_HANDLER_NONE) continue;
        // The function is converted on the first line that needs it and again after a reported
        // change. For the answers none, same, same, changed, that happens on the second and fourth
        // lines. A value that is not callable has its lines skipped until the next change.
        if (said == LINE_HANDLER_CHANGED || !taken) {
            taken = true;
            callable = function_value->GetAsJsval(context, &callee);
            if (!callable) (void)ReportPendingException(context);
            callable = callable && engine->ValueToFunction(callee) != nullptr;
        }
        if (!callable) continue;
        const ScriptLineSpan& line = lines[index];
        // per line, as CallMethod decides it for each call
        if (ScriptMethodFunc native = self->NativeMethodFor(context, object, callee)) {
            ++calls;
            CallNative(engine, self, native, argument, text, line);
            continue;
        }
        JSString* piece = JS_NewDependentString(context, whole, line.start, line.length);
        if (piece == nullptr) {
            (void)ReportPendingException(context);
            continue;
        }
        // The new string goes into the rooted array at once, so a garbage collection during the
        // call cannot lose it.
        values[1].setString(piece);
        ++calls;
        // Drops anything an earlier step left pending, so an exception reported after the call
        // belongs to this call.
        JS_ClearPendingException(context);
        if (!JS_CallFunctionValue(context, object, callee, JS::HandleValueArray::fromMarkedLocation(2, values.begin()), &returned))
            (void)ReportPendingException(context);
    }
    return calls;
}

HostScriptLineCalls& HostScriptLineCalls_Service() {
    // Built on the first request and shared by all callers.
    static HostScriptLineCalls service;
    return service;
}
