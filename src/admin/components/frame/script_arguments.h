#pragma once
// Reading script arguments the way every component method does: a value that does
// not convert is a failure of the call (std::nullopt), never a silent 0. The host's
// own conversions are lenient (the text "abc", NaN and null all read as the integer
// 0), which would turn bad input into a valid position.
#include <optional>

#include "rez/script_args.h"
#include "rez/script_value.h"
#include "runtime/text/sstring.h"

class ScriptObject;

// The argument at index, or NULL when there are fewer.
ScriptValue* ScriptArg(ScriptArgs& args, int index);

// An integer: an integer value, a boolean (0 or 1), a finite number within the
// integer range (truncated toward zero) or a text that reads as such a number.
std::optional<int> ScriptValue_Integer(const ScriptValue& value);
// A whole number of up to 53 bits, by the same rules (for sizes and positions
// beyond the integer range).
std::optional<double> ScriptValue_Whole(const ScriptValue& value);
// The value's truth (any kind converts) unless the host reports a failure.
std::optional<bool> ScriptValue_Bool(const ScriptValue& value);
// The value's text unless the host reports a failure.
std::optional<sstring> ScriptValue_Text(const ScriptValue& value);
// The object of an object value; null, undefined and other kinds give NULL.
ScriptObject* ScriptValue_Object(const ScriptValue& value);

// The same for the argument at index; std::nullopt (or NULL) when it is missing.
std::optional<int> ScriptArg_Integer(ScriptArgs& args, int index);
std::optional<bool> ScriptArg_Bool(ScriptArgs& args, int index);
std::optional<sstring> ScriptArg_Text(ScriptArgs& args, int index);

// Sets an integer result, or a number when it does not fit an integer.
void ScriptValue_SetWhole(ScriptValue& result, double number);
