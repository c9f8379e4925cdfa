/*
 * Lets scripts write to and read from the host's console through the PluginConIO service. Each
 * call looks the service up afresh and keeps nothing between calls, so the methods need no set
 * order and ignore the private side and the object they are given. Without the service, print
 * answers 0 and the reading methods leave their result as it came in.
 */
#include "admin/components/basics/component_console.h"

#include "admin/components/basics/console_number.h"
#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_conio.h"
#include "runtime/text/sstring.h"

namespace {

// The console reads with echo on; the host's console ignores the flag.
constexpr bool kEcho = true;

PluginConIO* Console(LibManager& libs) { return FindHostService<PluginConIO>(libs, PLUGIN_CONIO_GUID); }

// Returns what the host's printf returned, for Print to add up, and 0 for a value that prints
// nothing.
int PrintValue(PluginConIO& console, ScriptValue& value) {
    if (value.IsInt()) return console.printf(sstring("%d"), value.GetAsInt());
    if (value.IsBool()) return console.printf(sstring("%s"), value.GetAsBool() ? "true" : "false");
    if (value.IsDouble()) return console.printf(sstring("%f"), value.GetAsDouble());
    // The binding counts null as an object (as the engine's typeof does), which prints
    // nothing, and arrays as no object, which print their text like any object.
    if (value.IsString() || ((value.IsObject() || value.IsArray()) && !value.IsNull())) {
        const sstring text = value.GetAsString();
        // The text goes in as an argument, not as the format, so a percent sign in a script's
        // string is printed instead of starting a conversion.
        return console.printf(sstring("%s"), text.c_str());
    }
    return 0;  // null and undefined print nothing
}

void Print(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsInt(0);
    PluginConIO* console = Console(libs);
    if (console == nullptr) return;
    int written = 0;
    // print("a", 5) makes two printf calls with nothing put between them and answers the sum of
    // their results.
    for (int index = 0; index < args.size(); ++index)
        if (ScriptValue* value = args[index]) written += PrintValue(*console, *value);
    result.SetAsInt(written);
}

void GetLine(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    PluginConIO* console = Console(libs);
    if (console == nullptr) return;
    sstring line;
    (void)console->getLine(line, kEcho);
    // The outcome of the read is dropped, so the script gets a string here even when the read
    // failed.
    result.SetAsString(line);
}

void GetChar(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    PluginConIO* console = Console(libs);
    if (console == nullptr) return;
    const int character = console->getChar(kEcho);
    if (character == 0) return;  // end of input reads as null
    // sstring is built from a C string here, so the character needs a terminating zero behind it.
    const char text[2] = {static_cast<char>(character), '\0'};
    result.SetAsString(sstring(text));
}

void GetNumber(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    PluginConIO* console = Console(libs);
    if (console == nullptr) return;
    const ConsoleNumber number =
        ConsoleNumber_Convert(ConsoleNumber_Collect([console] { return console->getChar(kEcho); }));
    // Input that yields no number (None) leaves the result untouched.
    switch (number.kind) {
        case ConsoleNumber::Kind::Integer:
            result.SetAsInt(number.integer);
            break;
        case ConsoleNumber::Kind::Real:
            result.SetAsDouble(number.real);
            break;
        case ConsoleNumber::Kind::None:
            break;
    }
}

void NeutralZero(ScriptValue& result) { result.SetAsInt(0); }

const ComponentMethod kConsoleMethods[] = {
    {"print", &GuardedMethod<&Print, &NeutralZero>, MethodScope::InstanceAndStatic},
    {"getLine", &GuardedMethod<&GetLine>, MethodScope::InstanceAndStatic},
    {"getChar", &GuardedMethod<&GetChar>, MethodScope::InstanceAndStatic},
    {"getNumber", &GuardedMethod<&GetNumber>, MethodScope::InstanceAndStatic},
};

}  // namespace

bool Console_ConfigClass(ScriptClass* scriptClass) { return ComponentFrame_AddMethods(scriptClass, kConsoleMethods); }
