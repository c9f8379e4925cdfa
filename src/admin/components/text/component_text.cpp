/*
 * Registers two static script methods and adapts them to the pure substitution functions:
 * arguments are checked, turned into UTF-16 strings, substituted and turned back into a script
 * text. Both methods set the result to null first, so every early return for unsuitable arguments
 * yields null.
 */
#include "admin/components/text/component_text.h"

#include <string>
#include <vector>

#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "admin/components/text/text_replace.h"
#include "rez/script_interfaces.h"

namespace {

std::u16string Units(const sstring& text) {
    // The length is passed along, so the copy does not stop at a zero unit inside the text.
    const unsigned short* units = text.getUnicode();
    return std::u16string(reinterpret_cast<const char16_t*>(units), text.getLength());
}

sstring Text(const std::u16string& units) {
    std::u16string terminated = units;
    sstring text(reinterpret_cast<const unsigned short*>(terminated.c_str()), 0,
                 static_cast<unsigned int>(terminated.size()));
    return text;
}

void NothingMade(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
}

void ReplaceString(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    if (args.size() != 3) return;
    // Numbers are not converted here, unlike in ReplaceParameters: an integer as any of the three
    // arguments leaves the result null.
    for (int index = 0; index < 3; ++index)
        if (!ScriptArg(args, index)->IsString()) return;
    const std::optional<sstring> text = ScriptArg_Text(args, 0);
    const std::optional<sstring> search = ScriptArg_Text(args, 1);
    const std::optional<sstring> replacement = ScriptArg_Text(args, 2);
    if (!text || !search || !replacement) return;
    result.SetAsString(Text(TextReplace_String(Units(*text), Units(*search), Units(*replacement))));
}

// An integer becomes its decimal digits, so -5 inserts "-5". A value that gives an empty string
// makes its marker vanish from the text.
std::u16string ParameterValue(const ScriptValue& value) {
    if (value.IsString()) {
        const std::optional<sstring> text = ScriptValue_Text(value);
        return text ? Units(*text) : std::u16string();
    }
    if (value.IsInt()) {
        std::u16string digits;
        for (char digit : std::to_string(static_cast<long>(value.GetAsInt()))) digits += static_cast<char16_t>(digit);
        return digits;
    }
    return {};  // fractional numbers, booleans, objects and null insert nothing
}

void ReplaceParameters(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    if (args.size() < 1 || !ScriptArg(args, 0)->IsString()) return;
    const std::optional<sstring> text = ScriptArg_Text(args, 0);
    if (!text) return;
    std::vector<std::u16string> values;
    // Argument 1 becomes values[0] and so fills "%1". Unsupported values are still pushed, as
    // empty strings, because skipping one would shift every later argument to a lower marker.
    for (int index = 1; index < args.size(); ++index) values.push_back(ParameterValue(*ScriptArg(args, index)));
    result.SetAsString(Text(TextReplace_Parameters(Units(*text), values)));
}

void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }

const ComponentMethod kTextMethods[] = {
    {"replaceString", &GuardedMethod<&ReplaceString>, MethodScope::Static},
    {"replaceParameters", &GuardedMethod<&ReplaceParameters>, MethodScope::Static},
};

}  // namespace

bool Text_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    if (!scriptClass->SetConstructor(&GuardedMethod<&NothingMade, &NeutralFalse>)) return false;
    if (!scriptClass->SetDestructor(&GuardedMethod<&NothingMade, &NeutralFalse>)) return false;
    return ComponentFrame_AddMethods(scriptClass, kTextMethods);
}
