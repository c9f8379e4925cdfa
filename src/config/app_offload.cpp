// The "ApplicationProxy" module of the main file, in the form in which the
// application router reads it: three settings right after the module head
// and one "<Application> { ... }" block per application.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/block_rules.h"
#include "config/block_support.h"
#include "config/chain.h"
#include "config/rule_table.h"

namespace config {
namespace {

// Tests for module heads, module ends, block heads and setting lines all come through here: the
// directive name is turned into a rule ID and the line's text is matched against that ID, not
// compared as a plain string.
bool Is(const ConfigLine *line, const char *directive) {
    return HTTPDRuleMatch(line->text, HTTPDRuleToID(directive)) != 0;
}
// Both tests are needed: the begin of some other module matches the rule but lacks the word.
// strstr is case-sensitive, so the word must be spelled exactly this way.
bool IsModuleHead(const ConfigLine *line) {
    return Is(line, "<modulebegin>") && std::strstr(line->text, "ApplicationProxy") != nullptr;
}
bool IsModuleEnd(const ConfigLine *line) { return Is(line, "<moduleend>"); }
bool IsBlockHead(const ConfigLine *line) { return Is(line, "<application>"); }

// A module is complete only when head and end are both set; callers test both before they look for
// blocks.
struct Module {
    ConfigLine *head = nullptr;
    ConfigLine *end = nullptr;  // the last module end after the head
    bool second_head = false;
};

// Each later module end overwrites the one before. A second head stops the scan at once, so head
// stays the first one and end is whatever was seen up to there.
Module FindModule(ConfigFile *config) {
    Module module;
    for (ConfigLine *line = config->first_line; line != nullptr; line = line->next) {
        if (IsModuleHead(line)) {
            if (module.head != nullptr) {
                module.second_head = true;
                return module;
            }
            module.head = line;
        } else if (module.head != nullptr && IsModuleEnd(line)) {
            module.end = line;
        }
    }
    return module;
}

// The line closing a block that starts at head, or null (malformed).
ConfigLine *BlockClose(ConfigLine *head) {
    // A closing brace counts only after an opening one. A line holding both braces only opens, so
    // the close is looked for on the lines below it.
    bool open = false;
    for (ConfigLine *line = head; line != nullptr; line = line->next) {
        // A module boundary before the closing brace means the block was never closed. The head
        // itself is exempt from the test.
        if (line != head && (IsModuleEnd(line) || IsModuleHead(line))) return nullptr;
        if (Holds(line, "{")) open = true;
        else if (open && Holds(line, "}")) return line;
    }
    return nullptr;
}

// Steps through the blocks: null as previous gives the first, a block head gives the one after it.
// Null with *malformed 0 means there are no more; null with 1 means the structure is broken. The
// flag is reset on each call, so it speaks only for the latest one.
ConfigLine *NextBlock(ConfigFile *config, ConfigLine *previous, int *malformed) {
    int ignored = 0;
    // Lets callers pass null for malformed while the code below writes to it freely.
    if (malformed == nullptr) malformed = &ignored;
    *malformed = 0;
    ConfigLine *start = nullptr;
    if (previous == nullptr) {
        const Module module = FindModule(config);
        if (module.second_head) {
            *malformed = 1;
            return nullptr;
        }
        if (module.head == nullptr || module.end == nullptr) return nullptr;
        start = module.head;
    } else {
        // Walks back to make sure that previous lies below a module head; without one the line
        // cannot be a block of this module.
        for (start = previous; start != nullptr && !IsModuleHead(start); start = start->previous) {
        }
        if (start == nullptr) {
            *malformed = 1;
            return nullptr;
        }
        start = previous;
    }
    // The body lines of the previous block are passed over here too, because they are not block
    // heads.
    for (ConfigLine *line = start->next; line != nullptr; line = line->next) {
        if (IsModuleHead(line) || IsModuleEnd(line)) return nullptr;
        if (!IsBlockHead(line)) continue;
        if (BlockClose(line) == nullptr) {
            *malformed = 1;
            return nullptr;
        }
        return line;
    }
    return nullptr;
}

// Blocks count from 0: n = 2 takes three steps, from null to block 0, then 1, then 2. Null means
// fewer than n + 1 blocks or a malformed module, and *malformed tells which. A negative n returns
// before the flag is written.
ConfigLine *BlockAt(ConfigFile *config, int n, int *malformed) {
    if (n < 0) return nullptr;
    ConfigLine *block = nullptr;
    for (int i = 0; i <= n; ++i) {
        block = NextBlock(config, block, malformed);
        if (block == nullptr) return nullptr;
    }
    return block;
}

// The value of a keyword line: its second word.
char *Value(const char *text) { return getToken(PointToNextField(text)); }

// Builds a ruleset from block n; its strings belong to the caller. A keyword missing from the
// block leaves its field zero or null.
AppOffloadRuleset *ReadRuleset(ConfigFile *config, int n, int *malformed) {
    ConfigLine *head = BlockAt(config, n, malformed);
    if (head == nullptr) return nullptr;
    // Zeroed memory matters: EarName and HTTPFailoverStatusCodes are freed before they are set,
    // and unused array slots must be null when the ruleset is freed.
    auto *ruleset = static_cast<AppOffloadRuleset *>(std::calloc(1, sizeof(AppOffloadRuleset)));
    if (ruleset == nullptr) throw std::bad_alloc();
    ConfigLine *line = FirstHolding(head, "{");
    int roots = 0;
    int uris = 0;
    for (bool first = true; line != nullptr; line = line->next, first = false) {
        // On the first line only the text behind the brace is matched, so a keyword on the same
        // line as "{" is read. BlockAt has already made sure that an opening brace exists.
        const char *text = first ? std::strchr(line->text, '{') + 1 : line->text;
        // The closing line ends the loop before its text is matched. The first line is tested
        // after matching instead, at the bottom of the loop.
        if (!first && Holds(line, "}")) break;
        const auto matches = [text](const char *name) { return HTTPDRuleMatch(text, HTTPDRuleToID(name)) != 0; };
        if (matches("earname")) {
            // When the keyword is repeated the last value wins, so the earlier string is released
            // first.
            std::free(ruleset->EarName);
            ruleset->EarName = Value(text);
        } else if (matches("distributiontype")) {
            char *value = Value(text);
            // Only the first nine letters count, in any case. Any other word, or none, selects
            // cds_managed; with no such line at all both flags stay 0.
            const bool preloaded = value != nullptr && strncasecmp(value, "preloaded", 9) == 0;
            ruleset->preloaded = preloaded;
            ruleset->cds_managed = !preloaded;
            std::free(value);
        } else if (matches("enable")) {
            char *value = Value(text);
            // A prefix test in any case: "YES" enables, while "no", "1" or a missing word
            // disables.
            ruleset->enabled = value != nullptr && strncasecmp(value, "yes", 3) == 0;
            std::free(value);
        } else if (matches("context-root")) {
            // The first three roots are kept in file order; a fourth is ignored.
            if (roots < 3) ruleset->ContextRoot[roots++] = Value(text);
        } else if (matches("nonquendilableuri")) {
            // Works like the roots, with room for four.
            if (uris < 4) ruleset->NonQuendilableURI[uris++] = Value(text);
        } else if (matches("httpfailoverstatuscodes")) {
            std::free(ruleset->HTTPFailoverStatusCodes);
            ruleset->HTTPFailoverStatusCodes = Value(text);
        }
        if (first && Holds(line, "}")) break;
    }
    return ruleset;
}

// Rewrites the body of block n and keeps its brace lines. Lines in between that the ruleset has no
// field for are removed as well.
int ReplaceRuleset(ConfigFile *config, int n, const AppOffloadRuleset &ruleset) {
    int malformed = 0;
    ConfigLine *head = BlockAt(config, n, &malformed);
    if (head == nullptr) return 0;
    ConfigLine *open = FirstHolding(head, "{");
    ConfigLine *close = BlockClose(head);
    // With an empty body open->next is close and close->previous is open, so the range would run
    // backwards; it is skipped then.
    if (open != close && open->next != close) RemoveRange(config, open->next, close->previous);
    std::vector<std::string> lines;
    if (ruleset.EarName != nullptr) lines.push_back("\t\tEarName " + OneLine(ruleset.EarName) + "\n");
    // This line and Enable are written for each ruleset, the others only when their string is set.
    // The word depends on preloaded alone; cds_managed is not consulted.
    lines.push_back(std::string("\t\tDistributionType ") + (ruleset.preloaded ? "PreLoaded" : "CDSManaged") + "\n");
    lines.push_back(std::string("\t\tEnable ") + (ruleset.enabled ? "yes" : "no") + "\n");
    for (const char *root : ruleset.ContextRoot)
        if (root != nullptr) lines.push_back("\t\tContext-root " + OneLine(root) + "\n");
    for (const char *uri : ruleset.NonQuendilableURI)
        if (uri != nullptr) lines.push_back("\t\tNonQuendilableURI " + OneLine(uri) + "\n");
    if (ruleset.HTTPFailoverStatusCodes != nullptr)
        lines.push_back("\t\tHTTPFailoverStatusCodes " + OneLine(ruleset.HTTPFailoverStatusCodes) + "\n");
    InsertAfter(config, open, BuildList(lines));
    return 1;
}

// Puts an empty block beside block n, to be filled by ReplaceRuleset. With two blocks, n = 1 makes
// the new one block 1 if before is set, else block 2; n = 2 returns 0.
int AddRuleset(ConfigFile *config, int n, int before) {
    int malformed = 0;
    ConfigLine *block = BlockAt(config, n, &malformed);
    ConfigLine *list = nullptr;
    if (block == nullptr) {
        const Module module = FindModule(config);
        // Tells a complete module without blocks from a bad index or a malformed one. The order
        // counts: the first test reads the flag left by BlockAt, the last the one NextBlock has
        // just reset.
        const bool empty_module = !malformed && module.head != nullptr && module.end != nullptr &&
                                  !module.second_head && NextBlock(config, nullptr, &malformed) == nullptr &&
                                  !malformed;
        // With no block to stand beside, only n = 0 with before = 0 is accepted.
        if (!empty_module || n != 0 || before != 0) return 0;
        list = BuildList({"\t\t<Application> {\n", "\t\t}\n"});
        InsertAfter(config, module.head, list);
        return 1;
    }
    list = BuildList({"\t\t<Application> {\n", "\t\t}\n"});
    if (before != 0) InsertBefore(config, block, list);
    else InsertAfter(config, FirstHolding(block, "}"), list);
    return 1;
}

// Returns 0 only for a null value pointer. Without a config, module or matching line it returns 1
// and leaves *value alone, so the caller should preset its default. The first matching line wins.
int GetSetting(ConfigFile *config, const char *directive, int *value) {
    if (value == nullptr) return 0;
    if (config == nullptr) return 1;
    const Module module = FindModule(config);
    if (module.head == nullptr) return 1;
    for (ConfigLine *line = module.head->next; line != nullptr && line != module.end; line = line->next)
        if (Is(line, directive)) {
            *value = std::atoi(GetField(line->text, 2));
            return 1;
        }
    return 1;
}

// directive is the name to look up, format_name the spelling written to the file. Returns 0 when
// there is no module to hold the setting.
int SetSetting(ConfigFile *config, const char *directive, const char *format_name, int value) {
    const Module module = FindModule(config);
    if (module.head == nullptr) return 0;
    for (ConfigLine *line = module.head->next; line != nullptr && line != module.end; line = line->next)
        if (Is(line, directive)) {
            // Only the first match is removed, and the loop ends because line has left the list.
            RemoveLine(config, line);
            break;
        }
    // Inserting right behind the head puts the new value above any remaining duplicate, so
    // GetSetting finds it first.
    InsertAfter(config, module.head,
                BuildList({std::string("\t\t") + format_name + " " + std::to_string(value) + "\n"}));
    return 1;
}

// Turns running out of memory into the given failure value, so that bad_alloc does not pass
// through the C interface. Other exceptions are not caught.
template <typename Body>
auto Guarded(Body body, decltype(body()) failure) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return failure;
    }
}

}  // namespace
}  // namespace config

using namespace config;

extern "C" {

// Returns the head even when no module end follows, and then sets *malformed to 1. When no head is
// found the flag is not written, so callers should initialise it. A second head is not looked for.
ConfigLine *HTTPDGetTopAppOffloadModule(ConfigFile *config, int *malformed) {
    if (config == nullptr) return nullptr;
    for (ConfigLine *line = config->first_line; line != nullptr; line = line->next) {
        if (!IsModuleHead(line)) continue;
        bool ended = false;
        for (ConfigLine *after = line->next; after != nullptr && !ended; after = after->next) ended = IsModuleEnd(after);
        if (malformed != nullptr) *malformed = ended ? 0 : 1;
        return line;
    }
    return nullptr;
}

int HTTPDDoesAppOffloadModuleExist(ConfigFile *config) {
    int malformed = 0;
    return HTTPDGetTopAppOffloadModule(config, &malformed) != nullptr && malformed == 0;
}

// Appends without looking for an existing module. Ask HTTPDDoesAppOffloadModuleExist first, since
// NextBlock reports a second head as malformed.
int HTTPDAddAppOffloadModule(ConfigFile *config) {
    if (config == nullptr) return 0;
    return Guarded(
        [config] {
            InsertAfter(config, LastLine(config), BuildList({"<ModuleBegin> ApplicationProxy\n", "<ModuleEnd>\n"}));
            return 1;
        },
        0);
}

ConfigLine *HTTPDGetNextAppOffloadBlock(ConfigFile *config, ConfigLine *previous, int *malformed) {
    if (config == nullptr) return nullptr;
    return NextBlock(config, previous, malformed);
}

// Gives -1 when the walk breaks after at least one good block, or when there is a second module
// head. A broken first block under a single head gives 0.
int HTTPDGetNumAppOffloadEntries(ConfigFile *config) {
    if (config == nullptr) return 0;
    int count = 0;
    int malformed = 0;
    for (ConfigLine *block = NextBlock(config, nullptr, &malformed); block != nullptr;
         block = NextBlock(config, block, &malformed))
        ++count;
    if (malformed != 0 && count > 0) return -1;
    if (count == 0) {
        // a second module head after a complete first module is malformed too
        const Module module = FindModule(config);
        if (module.second_head && module.head != nullptr) return -1;
    }
    return count;
}

// Null stands for a missing block, a malformed module or lack of memory. The result is released
// with HTTPDFreeAppOffloadRuleset.
AppOffloadRuleset *HTTPDGetAppOffloadRuleset(ConfigFile *config, int n, int *malformed) {
    if (config == nullptr) return nullptr;
    return Guarded([&] { return ReadRuleset(config, n, malformed); }, static_cast<AppOffloadRuleset *>(nullptr));
}

// Accepts null, and needs no count of used slots because free ignores the null ones.
void HTTPDFreeAppOffloadRuleset(AppOffloadRuleset *ruleset) {
    if (ruleset == nullptr) return;
    std::free(ruleset->EarName);
    for (char *root : ruleset->ContextRoot) std::free(root);
    for (char *uri : ruleset->NonQuendilableURI) std::free(uri);
    std::free(ruleset->HTTPFailoverStatusCodes);
    std::free(ruleset);
}

// Removes the block from its head through its closing line. Later blocks move down by one: after
// deleting 0, the old block 1 is block 0.
int HTTPDDeleteAppOffloadRuleset(ConfigFile *config, int n) {
    if (config == nullptr) return 0;
    int malformed = 0;
    ConfigLine *head = BlockAt(config, n, &malformed);
    if (head == nullptr) return 0;
    RemoveRange(config, head, FirstHolding(head, "}"));
    return 1;
}

// Takes the ruleset by const pointer and writes it out as text, so the caller still owns it and
// its strings.
int HTTPDReplaceAppOffloadRuleset(ConfigFile *config, int n, const AppOffloadRuleset *ruleset) {
    if (config == nullptr || ruleset == nullptr) return 0;
    return Guarded([&] { return ReplaceRuleset(config, n, *ruleset); }, 0);
}

int HTTPDAddAppOffloadRuleset(ConfigFile *config, int n, int before) {
    if (config == nullptr) return 0;
    return Guarded([&] { return AddRuleset(config, n, before); }, 0);
}

// A null config is let through to GetSetting, which reports 1 and leaves the caller's value as it
// was; the other two getters do the same.
int HTTPDGetAppServerAdminPort(ConfigFile *config, int *port) { return GetSetting(config, "approuteradminport", port); }
int HTTPDGetAppServerQOBPort(ConfigFile *config, int *port) { return GetSetting(config, "approuterlocalqobport", port); }
int HTTPDGetAppServerRetryInterval(ConfigFile *config, int *interval) {
    return GetSetting(config, "approuterretryinterval", interval);
}

// Unlike the getters, the setters must stop a null config here, because SetSetting reads its lines
// without a check.
int HTTPDSetAppServerAdminPort(ConfigFile *config, int port) {
    if (config == nullptr) return 0;
    return Guarded([&] { return SetSetting(config, "approuteradminport", "AppRouterAdminPort", port); }, 0);
}
int HTTPDSetAppServerQOBPort(ConfigFile *config, int port) {
    if (config == nullptr) return 0;
    return Guarded([&] { return SetSetting(config, "approuterlocalqobport", "AppRouterLocalQOBPort", port); }, 0);
}
int HTTPDSetAppServerRetryInterval(ConfigFile *config, int interval) {
    if (config == nullptr) return 0;
    return Guarded([&] { return SetSetting(config, "approuterretryinterval", "ApprouterRetryInterval", interval); },
                   0);
}

}  // extern "C"
