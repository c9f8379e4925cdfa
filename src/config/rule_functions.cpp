// One-line directives: queries copy the lines of a directive out of the
// chain; edits remove, replace or add lines by word-by-word equality.

#include "config/rule_functions.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/chain.h"
#include "config/rule_table.h"

namespace {

// Standard method names, which HTTPDGetUserMethodRules leaves out of its result.
const char *const kExceptList[] = {"get", "head", "post", "put", "delete", "options", "trace", "connect"};

// Appends copies to a list; memory running out ends the copy early.
class CopyList {
public:
    // The tail pointer lets each copy go to the end without a walk, so the list keeps the order of
    // the configuration.
    bool Add(const ConfigLine *line) {
        auto *copy = static_cast<ConfigLine *>(std::calloc(1, sizeof(ConfigLine)));
        if (copy == nullptr) return false;
        LineCopyData(copy, line);
        copy->previous = last_;
        if (last_ != nullptr) last_->next = copy;
        else first_ = copy;
        last_ = copy;
        return true;
    }
    ConfigLine *first() const { return first_; }

private:
    ConfigLine *first_ = nullptr;
    ConfigLine *last_ = nullptr;
};

// Walks the main file and then the files chained to it, or the main file alone with main_only. The
// result is a separate list that the caller must free, null when nothing matches, and cut short if
// memory runs out.
template <typename Predicate>
ConfigLine *CopyMatching(ConfigFile *config, Predicate wanted, bool main_only = false) {
    CopyList copies;
    for (ConfigFile *file = config; file != nullptr; file = main_only ? nullptr : file->next_file)
        for (const ConfigLine *line = file->first_line; line != nullptr; line = line->next)
            if (wanted(line->text) && !copies.Add(line)) return copies.first();
    return copies.first();
}

// Takes a node out of a free-standing list and frees it; the list's new head.
ConfigLine *DropNode(ConfigLine *head, ConfigLine *node) {
    // The new head has to be taken before the node is unlinked and freed.
    ConfigLine *new_head = node == head ? node->next : head;
    LineRemove(node);
    config::FreeLine(node);
    return new_head;
}

// A negative n accepts any number of fields; HTTPDReplaceRules relies on this.
bool HasFields(const char *text, int n) { return n < 0 || HTTPDFieldCount(text) == n; }

// Drops from the list each line that equals a line of the directive; the last
// such line (whatever its field count) is where the rest goes, else the last
// line of the main file.
void AddAfterLastLine(ConfigFile *config, int id, ConfigLine *head) {
    // Takes over the list. With lines A and B in the list and A already in the chain, A is freed
    // and only B is inserted, after the last line of the directive.
    ConfigFile *insert_file = config;
    ConfigLine *insertion = nullptr;
    for (ConfigFile *file = config; file != nullptr; file = file->next_file)
        for (ConfigLine *line = file->first_line; line != nullptr; line = line->next) {
            if (!HTTPDRuleMatch(line->text, id)) continue;
            if (ConfigLine *same = RuleFound(line->text, head)) head = DropNode(head, same);
            // The walk goes forward and overwrites this each time, so the last match in the last
            // file that has one wins.
            insertion = line;
            insert_file = file;
        }
    if (head == nullptr) return;
    if (insertion == nullptr) insertion = config::LastLine(config);
    config::InsertAfter(insert_file, insertion, head);
}

// Walks backwards and keeps lines that the new list also has, so they stay where they are; other
// matching lines are removed. With the file X, D a, D b and the list D b, D c, the line D b stays,
// D a goes, and D c is inserted after X.
void Replace(ConfigFile *config, int id, int n, ConfigLine *head, int all_files) {
    bool matched = false;
    bool removed = false;
    ConfigFile *insert_file = nullptr;
    ConfigLine *insertion = nullptr;
    for (ConfigFile *file = config::LastFile(config); file != nullptr; file = file->previous_file) {
        for (ConfigLine *line = config::LastLine(file); line != nullptr;) {
            // Read before the line can be removed, because its links are gone afterwards.
            ConfigLine *previous = line->previous;
            if (HTTPDRuleMatch(line->text, id) && HasFields(line->text, n)) {
                matched = true;
                if (ConfigLine *same = RuleFound(line->text, head)) {
                    head = DropNode(head, same);
                } else {
                    // Must be tested before RemoveLine, which changes the file's first line.
                    const bool was_first = file->first_line == line;
                    config::RemoveLine(file, line);
                    removed = true;
                    insert_file = file;
                    // This never keeps a removed line: if the previous line is removed in its
                    // turn, the next step moves the position on. When the first line goes, the
                    // file's new first line is used, which is null if the file is now empty.
                    insertion = was_first ? file->first_line : previous;
                }
            }
            line = previous;
        }
        // Without all_files the walk stops at the last file that has a match, and files before it
        // keep their lines.
        if (matched && all_files == 0) break;
    }
    if (head == nullptr) return;
    if (removed && insertion != nullptr) {
        config::InsertAfter(insert_file, insertion, head);
        return;
    }
    // Reached when nothing was removed or the removal left no line to insert after, with new lines
    // still to place.
    AddAfterLastLine(config, id, head);
}

}  // namespace

extern "C" {

// Counts the directive itself and stops at a comment: "Port 80 # main" has two fields, and a line
// that starts with the number sign has none.
int HTTPDFieldCount(const char *line) {
    if (line == nullptr) return 0;
    int count = 0;
    for (const char *p = line; *p != '\0' && *p != '\n' && *p != '#'; p = PointToNextField(p)) ++count;
    return count;
}

ConfigLine *HTTPDGetRules(ConfigFile *config, int id) {
    return CopyMatching(config, [id](const char *text) { return HTTPDRuleMatch(text, id) != 0; });
}

// The ids must end with a zero. Lines of all the ids come back in one list, in the order of the
// configuration and not grouped by id.
ConfigLine *HTTPDGetMultiRules(ConfigFile *config, const int *ids) {
    if (ids == nullptr) return nullptr;
    return CopyMatching(config, [ids](const char *text) {
        for (const int *id = ids; *id != 0; ++id)
            if (HTTPDRuleMatch(text, *id)) return true;
        return false;
    });
}

ConfigLine *HTTPDGetRulesWithNFields(ConfigFile *config, int id, int n) {
    return CopyMatching(config,
                        [id, n](const char *text) { return HTTPDRuleMatch(text, id) && HTTPDFieldCount(text) == n; });
}

ConfigLine *HTTPDGetUserMethodRules(ConfigFile *config, int id) {
    return CopyMatching(
        config,
        [id](const char *text) {
            // Keeps lines whose second field is a method outside the standard list. The true
            // passed at the end limits the search to the main file.
            if (!HTTPDRuleMatch(text, id)) return false;
            const char *method = GetField(text, 2);
            if (*method == '\0') return false;  // no method named: nothing of the administrator's own
            for (const char *standard : kExceptList)
                if (strcasecmp(method, standard) == 0) return false;
            return true;
        },
        true);
}

// The list is only compared with and is handed back unchanged, so it still belongs to the caller,
// unlike in the replace and add functions below.
ConfigLine *HTTPDRemoveRules(ConfigFile *config, int id, ConfigLine *list) {
    for (ConfigFile *file = config; file != nullptr; file = file->next_file)
        for (ConfigLine *line = file->first_line; line != nullptr;) {
            // Saved first, since RemoveLine may take the current line out of the chain.
            ConfigLine *next = line->next;
            if (HTTPDRuleMatch(line->text, id) && RuleFound(line->text, list) != nullptr)
                config::RemoveLine(file, line);
            line = next;
        }
    return list;
}

void HTTPDReplaceRules(ConfigFile *config, int id, ConfigLine *list, int all_files) {
    if (config == nullptr) {
        // The function owns the list from the moment of the call, so it must be freed even when
        // there is no configuration to put it in.
        LinesFree(list);
        return;
    }
    Replace(config, id, -1, list, all_files);
}

void HTTPDReplaceRulesWithNFields(ConfigFile *config, int id, int n, ConfigLine *list, int all_files) {
    if (config == nullptr) {
        LinesFree(list);
        return;
    }
    // A negative count becomes 0, because Replace would take it as any number of fields.
    Replace(config, id, n < 0 ? 0 : n, list, all_files);
}

void HTTPDAddRules(ConfigFile *config, int id, ConfigLine *list) {
    if (config == nullptr) {
        LinesFree(list);
        return;
    }
    AddAfterLastLine(config, id, list);
}

int SearchForDirective(const char *name, const char *value, int n, ConfigFile *config) {
    if (value == nullptr) return 0;
    const int id = HTTPDRuleToID(name);
    // The id test in the loop condition skips the walk when HTTPDRuleToID gives a negative id, and
    // the answer is then 0.
    for (ConfigFile *file = config; id >= 0 && file != nullptr; file = file->next_file)
        for (const ConfigLine *line = file->first_line; line != nullptr; line = line->next)
            if (HTTPDRuleMatch(line->text, id) && strcasecmp(GetField(line->text, n), value) == 0) return 1;
    return 0;
}

// Finds the first line whose field n equals the value and returns a copy of the field after it.
// The caller frees the copy; null means no match.
char *SearchForHandler(const char *name, const char *value, int n, ConfigFile *config) {
    if (value == nullptr) return nullptr;
    const int id = HTTPDRuleToID(name);
    for (ConfigFile *file = config; id >= 0 && file != nullptr; file = file->next_file)
        for (const ConfigLine *line = file->first_line; line != nullptr; line = line->next)
            if (HTTPDRuleMatch(line->text, id) && strcasecmp(GetField(line->text, n), value) == 0)
                return strdup(GetField(line->text, n + 1));
    return nullptr;
}

// Skips leading letters and blanks, then reads pairs of number and unit: "2 hours 30 minutes" sets
// hours to 2 and minutes to 30. Parts that the text does not mention keep their old value, so
// callers should set them beforehand. The result is 0 in every case and tells nothing.
int ParseTimeSpec(const char *text, int *hours, int *minutes, int *seconds) {
    if (text == nullptr) return 0;
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const char *p = text;
    while (space(*p) || std::isalpha(static_cast<unsigned char>(*p))) ++p;
    while (*p != '\0') {
        long number = 0;
        while (digit(*p)) {
            // Digits past the ninth significant one are passed over. The largest number is thus
            // 999999999, which still fits the int it is stored in.
            if (number < 100000000) number = number * 10 + (*p - '0');
            ++p;
        }
        while (space(*p)) ++p;
        // Only the first letter of the unit counts, and it must be lower case. With another
        // letter, or a null pointer for that part, the number is dropped.
        int *target = *p == 'h' ? hours : *p == 'm' ? minutes : *p == 's' ? seconds : nullptr;
        if (target != nullptr) *target = static_cast<int>(number);
        while (*p != '\0' && !digit(*p)) ++p;
    }
    return 0;
}

}  // extern "C"
