#pragma once
// Catalogue texts with arguments, filled without printf: "%s" takes the next
// text, "%d" the next number, "%%" prints "%"; anything else stays as it is,
// so a catalogue or template text can never act as a format.

#include <string>
#include <variant>
#include <vector>

#include "runtime/markup/html_escape.h"

namespace config {

using MessageArgument = std::variant<std::string, long long>;

std::string FillMessage(const char *text, const std::vector<MessageArgument> &arguments);

// Message (set, number) of the "config" catalogue, or the built-in text.
const char *ConfigMessage(int set, int number, const char *built_in);

// For texts from the configuration or the form.
using ::HtmlEscape;

}  // namespace config
