#pragma once
// The text form in which the administration application hands requests to
// daemon-call and reads its answers: one line per request or answer, fields
// separated by tabs, each field's bytes with '%', tabs, line ends and the
// other control bytes written as %XX. Pure functions over text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line's fields with their escapes undone; none when an escape is not two
// hexadecimal digits.
std::optional<std::vector<std::string>> SplitCallLine(std::string_view line);
std::string EscapeCallField(std::string_view bytes);
std::string JoinCallLine(const std::vector<std::string>& fields);

// UTF-8 to UTF-16 units; none for bytes that are not UTF-8 (overlong forms and
// surrogates included).
std::optional<std::u16string> Utf8ToUnits(std::string_view bytes);
// UTF-16 units to UTF-8; a unit that is half of no pair becomes U+FFFD.
std::string UnitsToUtf8(std::u16string_view units);
