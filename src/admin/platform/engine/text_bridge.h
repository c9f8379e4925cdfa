#pragma once
// Text crossing the engine boundary. The engine's strings are UTF-16, like the
// host's own text, so nothing is narrowed to 8 bits on the way.

#include "runtime/text/sstring.h"

#include <jsapi.h>

#include <string>
#include <vector>

std::u16string ToUtf16(const sstring& text);
sstring ToSstring(const std::u16string& text);

// The characters of an engine string; false when they cannot be read.
[[nodiscard]] bool CopyEngineString(JSContext* context, JSString* string, std::u16string& out);
// A new engine string with a copy of the text; NULL when the engine has no memory.
JSString* NewEngineString(JSContext* context, const std::u16string& text);
// Makes result a new engine array of the texts; false with an exception pending,
// and the program ends when the engine has no memory for the array or a text.
[[nodiscard]] bool SetEngineStringArray(JSContext* context, const std::vector<sstring>& texts,
                                        JS::MutableHandleValue result);
// A property key as text: names as they are, indexes in decimal.
[[nodiscard]] bool IdToText(JSContext* context, JS::HandleId id, std::u16string& out);
// Narrows text the engine made for messages and file names (plain ASCII or UTF-8).
std::string ToUtf8(const std::u16string& text);
// Widens UTF-8 (script files); malformed bytes become U+FFFD.
std::u16string FromUtf8(const std::string& bytes);
