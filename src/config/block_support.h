#pragma once
// What the block functions share: places in a chain, ranges of lines, words.

#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"

namespace config {

struct Place {
    ConfigFile *file = nullptr;
    ConfigLine *line = nullptr;
    explicit operator bool() const { return line != nullptr; }
};

inline bool Holds(const ConfigLine *line, const char *text) {
    return line != nullptr && std::string_view(line->text).find(text) != std::string_view::npos;
}
// The first word is the given one (without regard to case; "#" ends words).
bool FirstWordIs(const char *text, const char *word);
// The second word is the given name (without regard to case).
bool SecondWordIs(const char *text, const char *name);
// The line itself or the first after it in its file that holds the text; null when none.
ConfigLine *FirstHolding(ConfigLine *from, const char *text);
// Unlinks and frees first .. last (inclusive, same file).
void RemoveRange(ConfigFile *file, ConfigLine *first, ConfigLine *last);
// A new free-standing list of lines; throws std::bad_alloc.
ConfigLine *BuildList(const std::vector<std::string> &lines);
// A value as one line may hold it: cut at its first CR or LF.
std::string OneLine(const char *value);
// The name of a "DefinePicsRule" head line (a quoted name keeps its blanks).
std::string PicsRuleName(const char *text);
// The quoted texts of a line, in order.
std::vector<std::string> QuotedTexts(const char *text);

// A new C text (free()); throws std::bad_alloc.
char *NewText(std::string_view text);

}  // namespace config
