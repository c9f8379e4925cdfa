/*
 * Finds lines by word or substring, removes ranges of them and builds new ones for the block
 * functions. FirstHolding can supply the ends of a range for RemoveRange, which frees it.
 * BuildList returns an unlinked list that the caller must link into a file or free.
 */
#include "config/block_support.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "config/chain.h"
#include "config/rule_table.h"

namespace config {

bool FirstWordIs(const char *text, const char *word) { return TokenMatch(text, word) != 0; }

bool SecondWordIs(const char *text, const char *name) {
    if (name == nullptr) return false;
    const char *second = TokenNext(text);
    return second != nullptr && TokenMatch(second, name) != 0;
}

ConfigLine *FirstHolding(ConfigLine *from, const char *text) {
    for (; from != nullptr; from = from->next)
        if (Holds(from, text)) return from;
    return nullptr;
}

void RemoveRange(ConfigFile *file, ConfigLine *first, ConfigLine *last) {
    for (ConfigLine *line = first; line != nullptr;) {
        // RemoveLine clears the links and frees the node, so next and the test against last are
        // taken first. If last is never met, removal runs to the end of the file.
        ConfigLine *next = line->next;
        const bool done = line == last;
        RemoveLine(file, line);
        if (done) return;
        line = next;
    }
}

ConfigLine *BuildList(const std::vector<std::string> &lines) {
    ConfigLine *first = nullptr;
    ConfigLine *last = nullptr;
    try {
        for (const std::string &text : lines) {
            ConfigLine *line = NewLine(text);
            line->previous = last;
            if (last != nullptr) last->next = line;
            else first = line;
            last = line;
        }
    } catch (...) {
        LinesFree(first);
        throw;
    }
    return first;
}

std::string OneLine(const char *value) {
    if (value == nullptr) return {};
    // strcspn gives the full length when neither byte occurs.
    return std::string(value, std::strcspn(value, "\r\n"));
}

char *NewText(std::string_view text) {
    char *copy = strndup(text.data(), text.size());
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

}  // namespace config
