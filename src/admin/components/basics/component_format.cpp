/*
 * Turns a script value into text by building a printf format string from the call's optional
 * arguments and handing it to the host's console service. The value goes down either a real or an
 * integer path, which decides the conversion and which arguments follow it. The result stays null
 * when the console service is not found.
 */
#include "admin/components/basics/component_format.h"

#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_conio.h"

namespace {

constexpr int kWidestField = 25;

// Keeps a number within 0 to kWidestField: 40 becomes 25 and -3 becomes 0. In printf a negative
// width passed through "*" would mean left alignment.
int Clamped(int value) { return value < 0 ? 0 : value > kWidestField ? kWidestField : value; }

// Optional arguments take whatever their conversion yields.
int IntegerOr(ScriptArgs& args, int index, int fallback) {
    const ScriptValue* value = ScriptArg(args, index);
    return value != nullptr ? value->GetAsInt() : fallback;
}

bool FlagOr(ScriptArgs& args, int index) {
    const ScriptValue* value = ScriptArg(args, index);
    return value != nullptr && value->GetAsBool();
}

void FormatNumber(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    PluginConIO* console = FindHostService<PluginConIO>(libs, PLUGIN_CONIO_GUID);
    if (console == nullptr) return;
    bool real = false;
    double real_value = 0;
    int integer_value = 0;
    if (const ScriptValue* value = ScriptArg(args, 0)) {
        // Text counts as real only when it holds a ".": "2.50" is read as a double, "1e3" as an
        // integer.
        if (value->IsString()) {
            const sstring text = value->GetAsString();
            real = text.find(static_cast<unsigned short>('.')) != sstring::npos;
        } else {
            real = value->IsDouble();
        }
        if (real)
            real_value = value->GetAsDouble();
        else
            integer_value = value->GetAsInt();
    }
    const int width = Clamped(IntegerOr(args, 1, 1));
    const int precision = Clamped(IntegerOr(args, 2, 6));
    sstring format("%");
    if (FlagOr(args, 6)) format += "-";
    if (FlagOr(args, 3)) format += "+";
    if (FlagOr(args, 5)) format += "0";
    if (FlagOr(args, 4)) format += " ";
    // Each "*" consumes one int ahead of the value, so the calls below must pass width and
    // precision for reals but width alone for integers. Value 3.14159, width 8, precision 2 and a
    // true argument 3 give "%+*.*f" and "   +3.14".
    format += real ? "*.*f" : "*d";
    sstring text;
    if (real)
        (void)console->sprintf(text, format, width, precision, real_value);
    else
        (void)console->sprintf(text, format, width, integer_value);
    result.SetAsString(text);
}

const ComponentMethod kFormatMethods[] = {
    {"formatNumber", &GuardedMethod<&FormatNumber>, MethodScope::InstanceAndStatic},
};

}  // namespace

bool Format_ConfigClass(ScriptClass* scriptClass) { return ComponentFrame_AddMethods(scriptClass, kFormatMethods); }
