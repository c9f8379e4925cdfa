#pragma once
// Catalogue texts with arguments, filled without printf: "%s" takes the next
// text, "%d" the next number, "%%" prints "%"; anything else stays as it is,
// so a catalogue or template text can never act as a format.

#include <string>
#include <variant>
#include <vector>

namespace config {

using MessageArgument = std::variant<std::string, long long>;

std::string FillMessage(const char *text, const std::vector<MessageArgument> &arguments);

// Message (set, number) of the "config" catalogue, or the built-in text.
const char *ConfigMessage(int set, int number, const char *built_in);

// & < > " ' as character references, for texts from the configuration or the form.
std::string HtmlEscape(std::string_view text);

}  // namespace config
