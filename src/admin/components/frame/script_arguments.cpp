/*
 * Converts script values to C++ types and reports a value that does not convert as std::nullopt or
 * NULL. The ScriptValue functions do the converting, with NumberOf shared by the two numeric ones.
 * The ScriptArg functions add the lookup by index, so a missing argument and a bad one look the
 * same to the caller.
 */
#include "admin/components/frame/script_arguments.h"

#include <climits>
#include <cmath>

namespace {

// Below 2^53 every whole number is exact as a double.
constexpr double kLargestWhole = 9007199254740991.0;

// Takes doubles and texts only; integers and booleans are handled by the callers beforehand. A
// double may still be NaN or infinite here, which the callers refuse.
std::optional<double> NumberOf(const ScriptValue& value) {
    if (value.IsDouble()) return value.GetAsDouble();
    if (!value.IsString()) return std::nullopt;
    // An empty or blank text reads as 0 in the engine; that is no number either.
    bool failed = false;
    const sstring text = value.GetAsString(nullptr, &failed);
    if (failed || text.getLength() == 0) return std::nullopt;
    bool blank = true;
    for (unsigned int index = 0; index < text.getLength() && blank; ++index)
        blank = text[index] == ' ' || text[index] == '\t' || text[index] == '\n' || text[index] == '\r';
    if (blank) return std::nullopt;
    // Reset for the second conversion, which reports whether the text reads as a number.
    failed = false;
    const double number = value.GetAsDouble(&failed);
    if (failed) return std::nullopt;
    return number;
}

}  // namespace

// A negative index gives NULL too.
ScriptValue* ScriptArg(ScriptArgs& args, int index) {
    if (index < 0 || index >= args.size()) return nullptr;
    return args[index];
}

std::optional<int> ScriptValue_Integer(const ScriptValue& value) {
    if (value.IsInt()) return value.GetAsInt();
    if (value.IsBool()) return value.GetAsBool() ? 1 : 0;
    const std::optional<double> number = NumberOf(value);
    // NaN has to go here: it would pass both range comparisons below, and casting it to int is
    // undefined.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    // Truncated before the range check, so 2147483647.9 is accepted as 2147483647 and -2.7 becomes
    // -2.
    const double whole = std::trunc(*number);
    if (whole < static_cast<double>(INT_MIN) || whole > static_cast<double>(INT_MAX)) return std::nullopt;
    return static_cast<int>(whole);
}

std::optional<double> ScriptValue_Whole(const ScriptValue& value) {
    if (value.IsInt()) return value.GetAsInt();
    if (value.IsBool()) return value.GetAsBool() ? 1.0 : 0.0;
    const std::optional<double> number = NumberOf(value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    const double whole = std::trunc(*number);
    // Beyond this limit neighbouring whole numbers share one double, so a size or position could
    // be off by one.
    if (whole < -kLargestWhole || whole > kLargestWhole) return std::nullopt;
    return whole;
}

std::optional<bool> ScriptValue_Bool(const ScriptValue& value) {
    bool failed = false;
    const bool flag = value.GetAsBool(&failed);
    if (failed) return std::nullopt;
    return flag;
}

std::optional<sstring> ScriptValue_Text(const ScriptValue& value) {
    bool failed = false;
    sstring text = value.GetAsString(nullptr, &failed);
    if (failed) return std::nullopt;
    return text;
}

// Null is tested apart from the kind, so that it never reaches the object conversion.
ScriptObject* ScriptValue_Object(const ScriptValue& value) {
    if (value.IsNull() || !value.IsObject()) return nullptr;
    bool failed = false;
    ScriptObject* object = value.GetAsObject(&failed);
    return failed ? nullptr : object;
}

std::optional<int> ScriptArg_Integer(ScriptArgs& args, int index) {
    const ScriptValue* value = ScriptArg(args, index);
    if (value == nullptr) return std::nullopt;
    return ScriptValue_Integer(*value);
}

std::optional<bool> ScriptArg_Bool(ScriptArgs& args, int index) {
    const ScriptValue* value = ScriptArg(args, index);
    if (value == nullptr) return std::nullopt;
    return ScriptValue_Bool(*value);
}

std::optional<sstring> ScriptArg_Text(ScriptArgs& args, int index) {
    const ScriptValue* value = ScriptArg(args, index);
    if (value == nullptr) return std::nullopt;
    return ScriptValue_Text(*value);
}

// Expects a whole number, as a fraction within the integer range would be cut off. 3000000000 goes
// out as a double, because casting it to int would be undefined.
void ScriptValue_SetWhole(ScriptValue& result, double number) {
    if (number >= static_cast<double>(INT_MIN) && number <= static_cast<double>(INT_MAX))
        result.SetAsInt(static_cast<int>(number));
    else
        result.SetAsDouble(number);
}
