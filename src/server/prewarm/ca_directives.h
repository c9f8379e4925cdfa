#pragma once
// One directive line of a configuration file, parsed apart from what it does:
// the name compared lower-cased without "-" and "_", the words as
// written, and the raw text after the name.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

struct CADirective {
    std::string name;                // standardized
    std::vector<std::string> words;  // words[0] is the name as written, words[1] the value
    std::string raw;                 // the line after the name and the blanks behind it

    const char *value() const { return words[1].c_str(); }
    int number() const { return std::atoi(value()); }
    int count() const { return static_cast<int>(words.size()); }
};

// Directive names and when-values are compared lower-cased without "-" and "_".
std::string CAStandardized(const char *text);

// Nothing for a line of fewer than two words.
std::optional<CADirective> CAParseDirective(const char *line);
