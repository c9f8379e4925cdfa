// Protection rules and member blocks, found by their second word. Values are
// written one line each: a value is cut at its first line end, so that no
// value can add a directive of its own.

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

// The subdirectives in the order they are written; a block shows them in
// reverse, as each goes right after the head.
struct Subdirective {
    const char *name;
    // A pointer to member, so the same table row lets ReadProtectRule fill a field and
    // PutProtectRule read it back.
    char *ProtectRule::*field;
    const char *format;  // the line's start, before the value
    bool subject;        // certificate subject: quoted when it holds a blank
};

// A new subdirective needs only a row here to be both read and written. The padding after each
// name is part of the output. SSL_ClientAuth holds its whole line, the word client included, as no
// value is added to it.
const Subdirective kWritten[] = {
    {"UserID", &ProtectRule::UserID, "      UserID       ", false},
    {"GroupID", &ProtectRule::GroupID, "      GroupID      ", false},
    {"ServerID", &ProtectRule::ServerID, "      ServerID     ", false},
    {"AuthType", &ProtectRule::AuthType, "      AuthType     ", false},
    {"GetMask", &ProtectRule::GetMask, "      GetMask      ", false},
    {"PutMask", &ProtectRule::PutMask, "      PutMask      ", false},
    {"PostMask", &ProtectRule::PostMask, "      PostMask     ", false},
    {"DeleteMask", &ProtectRule::DeleteMask, "      DeleteMask   ", false},
    {"Mask", &ProtectRule::Mask, "      Mask         ", false},
    {"ACLOverride", &ProtectRule::ACLOverride, "      ACLOverride  ", false},
    {"PasswdFile", &ProtectRule::PasswdFile, "      PasswdFile   ", false},
    {"GroupFile", &ProtectRule::GroupFile, "      GroupFile    ", false},
    {"SSL_ClientAuth", &ProtectRule::SSL_ClientAuth, "      SSL_ClientAuth  client", false},
    {"CommonName", &ProtectRule::CommonName, "      CommonName   ", true},
    {"IssuerCommonName", &ProtectRule::IssuerCommonName, "      IssuerCommonName   ", true},
    {"Country", &ProtectRule::Country, "      Country   ", true},
    {"IssuerCountry", &ProtectRule::IssuerCountry, "      IssuerCountry   ", true},
    {"Locality", &ProtectRule::Locality, "      Locality   ", true},
    {"IssuerLocality", &ProtectRule::IssuerLocality, "      IssuerLocality   ", true},
    {"StateOrProvince", &ProtectRule::StateOrProvince, "      StateOrProvince   ", true},
    {"IssuerStateOrProvince", &ProtectRule::IssuerStateOrProvince, "      IssuerStateOrProvince   ", true},
    {"Organization", &ProtectRule::Organization, "      Organization   ", true},
    {"IssuerOrganization", &ProtectRule::IssuerOrganization, "      IssuerOrganization   ", true},
    {"OrgUnit", &ProtectRule::OrgUnit, "      OrgUnit   ", true},
    {"IssuerOrgUnit", &ProtectRule::IssuerOrgUnit, "      IssuerOrgUnit   ", true},
};

// Compares the field the row points to, so rewording the row's name or format doesn't change the
// answer.
bool IsSslClientAuth(const Subdirective &sub) { return sub.field == &ProtectRule::SSL_ClientAuth; }

// The first line of the chain whose second word is the name.
Place FindBySecondWord(ConfigFile *config, const char *name, const char *first_word = nullptr) {
    // Files are taken in chain order and lines from the top, so the earliest match wins when a
    // name occurs twice. Without first_word the directive isn't looked at, and a Protect and a
    // Protection line can both match.
    for (ConfigFile *file = config; file != nullptr; file = file->next_file)
        for (ConfigLine *line = file->first_line; line != nullptr; line = line->next)
            if (SecondWordIs(line->text, name) && (first_word == nullptr || FirstWordIs(line->text, first_word)))
                return {file, line};
    return {};
}

// The entry's last line: the head itself, or the first line after it holding
// "}" (a block without one runs to the end of its file).
ConfigLine *EntryEnd(ConfigLine *head) {
    // A head without a brace is a one-line entry, and one that opens and closes on the same line
    // ends there too.
    if (!Holds(head, "{") || Holds(head, "}")) return head;
    if (ConfigLine *end = FirstHolding(head->next, "}")) return end;
    // Starting from the head keeps the result non-null even when the head is the last line of its
    // file.
    ConfigLine *last = head;
    while (last->next != nullptr) last = last->next;
    return last;
}

// Null stays null, so a field that was never set stays distinct from an empty one. The copies are
// later released with std::free.
char *Copy(const char *text) { return text == nullptr ? nullptr : NewText(text); }

// Fills a new rule from the first entry with that second word, in either its block form or its
// one-line form. The caller owns the result and releases it with HTTPDFreeProtectRule.
ProtectRule *ReadProtectRule(ConfigFile *config, const char *name) {
    const Place head = FindBySecondWord(config, name);
    if (!head) return nullptr;
    // Zeroed memory makes each field null from the start, so the catch below can free a
    // half-filled rule.
    auto *rule = static_cast<ProtectRule *>(std::calloc(1, sizeof(ProtectRule)));
    if (rule == nullptr) throw std::bad_alloc();
    try {
        // Kept without a copy, unlike the GetField results below, and freed together with the
        // rule.
        rule->directive = getToken(head.line->text);
        const char *second = TokenNext(head.line->text);
        if (std::strchr(second, '{') != nullptr) {
            // In a block the second word is the setup's own name for Protection, and the request
            // template for other directives. The empty string stands in for a null directive,
            // which strcasecmp can't take.
            char *&named = strcasecmp(rule->directive != nullptr ? rule->directive : "", "Protection") == 0
                               ? rule->setup_name
                               : rule->request_template;
            named = Copy(GetField(head.line->text, 2));
            const char *third = GetField(head.line->text, 3);
            if (*third != '\0' && std::strchr(third, '{') == nullptr) rule->address = Copy(third);
            // Stops at the first line holding "}", which is not itself read, or at the end of the
            // file.
            for (ConfigLine *line = head.line; line != nullptr && !Holds(line, "}"); line = line->next)
                for (const Subdirective &sub : kWritten) {
                    if (!FirstWordIs(line->text, sub.name)) continue;
                    char *&field = rule->*sub.field;
                    // A repeated subdirective replaces the earlier one, so the last wins. The
                    // field is nulled after the free because Copy may throw, and the cleanup would
                    // then free the old pointer a second time.
                    std::free(field);
                    field = nullptr;
                    if (IsSslClientAuth(sub)) {
                        // Whatever follows the word on the line is ignored; "1" is the value the
                        // writer tests for.
                        field = Copy("1");
                    } else {
                        const char *rest = PointToNextField(line->text);
                        if (!sub.subject) {
                            field = Copy(rest);
                        } else {
                            // StripQuotes gets a writable local string, and its result is copied
                            // while that string is still alive.
                            std::string value = OneLine(rest);
                            field = Copy(StripQuotes(value.data()));
                        }
                    }
                    break;
                }
        } else {
            rule->request_template = Copy(GetField(head.line->text, 2));
            rule->setup_name = Copy(GetField(head.line->text, 3));
            rule->address = Copy(GetField(head.line->text, 5));
        }
    } catch (...) {
        HTTPDFreeProtectRule(rule);
        throw;
    }
    return rule;
}

// Treats an empty string like null, so blank names count as missing when a rule is written.
bool Present(const char *value) { return value != nullptr && *value != '\0'; }

std::string SubdirectiveLine(const Subdirective &sub, const char *value) {
    if (IsSslClientAuth(sub)) return std::string(sub.format) + "\n";
    std::string text = OneLine(value);
    // Quotes are added after the cut at the line end, so the closing one is always there: the
    // value John Doe gives CommonName "John Doe". Reading strips them again.
    if (sub.subject && text.find(' ') != std::string::npos) text = "\"" + text + "\"";
    return sub.format + text + "\n";
}

int DirectiveId(const char *name) { return HTTPDRuleToID(name); }

// The default place for a new rule: before the first line of its own kind in
// the file, else after what precedes the first mapping rule (comments right
// above it stay with it), else the file's top.
Place DefaultPlace(ConfigFile *file, const ProtectRule &rule, bool *before) {
    const bool protection = strcasecmp(rule.directive, "Protection") == 0;
    const int own = DirectiveId(rule.directive);
    // A Protection rule also counts Protect lines, so it lands above the first of them when
    // nothing earlier decides. For other rules the last slot is -1, which the loop below skips.
    const int others[] = {DirectiveId("exec"), DirectiveId("pass"), DirectiveId("map"), DirectiveId("fail"),
                          DirectiveId("redirect"), protection ? DirectiveId("protect") : -1};
    *before = false;
    // Both tests share one pass, so whichever kind of line comes first in the file decides the
    // place.
    for (ConfigLine *line = file->first_line; line != nullptr; line = line->next) {
        if (HTTPDRuleMatch(line->text, own)) {
            *before = true;
            return {file, line};
        }
        bool other = false;
        for (int id : others) other = other || (id >= 0 && HTTPDRuleMatch(line->text, id));
        if (!other) continue;
        // Nothing precedes the mapping rule, and a null line stands for the top of the file.
        if (line == file->first_line) return {file, nullptr};
        // For the lines A, #x, #y, Pass the climb goes from #y over #x to A, and the new text goes
        // after A. Stopping at the first line keeps above from becoming null.
        ConfigLine *above = line->previous;
        while (above != file->first_line && Holds(above, "#")) above = above->previous;
        return {file, above};
    }
    return {file, nullptr};
}

// Returns 2 for a rule without a directive and 3 for one with neither template nor setup name;
// these checks come before any change to the chain. Mode 3 replaces the anchor's entry, mode 2
// inserts after it, and other modes insert before it. A Protection rule replaces it in every mode.
int PutProtectRule(ConfigFile *config, const ProtectRule *rule, const char *anchor, int mode) {
    if (rule == nullptr) return 1;
    if (!Present(rule->directive)) return 2;
    if (!Present(rule->request_template) && !Present(rule->setup_name)) return 3;
    const bool protection = strcasecmp(rule->directive, "Protection") == 0;
    Place at;               // the new text goes after at.line (the top of at.file when null)
    bool placed = false;    // an insertion point was found
    bool before = false;    // ... right before at.line instead
    ConfigFile *search_file = protection ? config : LastFile(config);
    ConfigFile *top_file = search_file;  // whose top "the top" means
    if (mode == 3 || protection) {
        ConfigFile *held = nullptr;
        // Looked up before the deletion, because a null from HTTPDDeleteProtectRule means either
        // no entry or one that began its file. Afterwards entry.line is a removed line, so only
        // the test of entry itself may be used.
        const Place entry = FindBySecondWord(config, anchor);
        ConfigLine *preceding = entry ? HTTPDDeleteProtectRule(config, anchor, &held) : nullptr;
        if (mode == 3) {
            // A null preceding puts the text at the top of the file that held the entry; without
            // an entry it goes to the top of the first file.
            at = {entry ? held : config, preceding};
            placed = true;
        } else if (entry && preceding != nullptr) {
            at = {held, preceding};
            placed = true;
        } else if (entry) {
            // The removed entry began its file. DefaultPlace still chooses the spot, but if it
            // falls back to a top, it is the top of this file.
            top_file = held;
        }
    } else {
        // Asking for Protect as the first word keeps a Protection setup of the same name from
        // serving as the anchor.
        const Place entry = FindBySecondWord(config, anchor, "Protect");
        if (entry) {
            placed = true;
            if (mode == 2) {
                at = {entry.file, EntryEnd(entry.line)};
            } else {
                at = entry;
                before = true;
            }
        }
    }
    if (!placed) {
        at = DefaultPlace(search_file, *rule, &before);
        // A line found by DefaultPlace keeps its own file; only the fallback to the top is
        // redirected.
        if (at.line == nullptr) at.file = top_file;
    }

    const std::string address = OneLine(rule->address);
    const std::string named = OneLine(Present(rule->request_template) ? rule->request_template : rule->setup_name);
    const std::string directive = OneLine(rule->directive);
    std::vector<std::string> lines;
    // Having both names selects the one-line form, in which the subdirectives are not written.
    if (Present(rule->request_template) && Present(rule->setup_name)) {
        std::string line = directive + "  " + named + "  " + OneLine(rule->setup_name);
        if (!address.empty()) line += "  FOR " + address;
        lines.push_back(line + "\n");
    } else {
        lines.push_back(directive + "  " + named + "  " + (address.empty() ? "" : address + "  ") + "{\n");
        // Walked backwards, so IssuerOrgUnit comes first in the block and UserID last.
        for (auto sub = std::rbegin(kWritten); sub != std::rend(kWritten); ++sub) {
            const char *value = rule->*sub->field;
            // An empty value still gets its line, as only null means unset; SSL_ClientAuth is
            // written for exactly "1".
            if (IsSslClientAuth(*sub) ? (value != nullptr && std::strcmp(value, "1") == 0) : value != nullptr)
                lines.push_back(SubdirectiveLine(*sub, value));
        }
        lines.push_back("}\n");
    }
    ConfigLine *list = BuildList(lines);
    if (before) InsertBefore(at.file, at.line, list);
    else InsertAfter(at.file, at.line, list);
    return 1;
}

// Serves both exported deletes. Returns null when nothing matches, and also when the entry has no
// neighbour on the requested side; file_out is set only when an entry was removed.
ConfigLine *DeleteEntry(ConfigFile *config, const char *name, ConfigFile **file_out, bool return_following) {
    const Place head = FindBySecondWord(config, name);
    if (!head) return nullptr;
    ConfigLine *end = EntryEnd(head.line);
    // Both neighbours are read before RemoveRange takes the lines out of the list.
    ConfigLine *preceding = head.line->previous;
    ConfigLine *following = end->next;
    RemoveRange(head.file, head.line, end);
    if (file_out != nullptr) *file_out = head.file;
    return return_following ? following : preceding;
}

// Returns 1 once the block is inserted and 0 for a missing rule or name. Mode 3 replaces the
// anchor's entry, mode 2 goes after it, and other modes go before it.
int PutMemberRule(ConfigFile *config, const RCAMemberRule *rule, const char *anchor, int mode) {
    if (rule == nullptr || rule->name == nullptr) return 0;
    Place at;
    bool before = false;
    if (mode == 3) {
        const Place entry = FindBySecondWord(config, anchor);
        if (entry) {
            // Must be read before DeleteEntry removes the line it hangs on.
            ConfigLine *preceding = entry.line->previous;
            DeleteEntry(config, anchor, nullptr, true);
            at = preceding != nullptr ? Place{entry.file, preceding} : Place{config, config->first_line};
        } else {
            at = {config, LastLine(config)};
        }
    } else {
        Place last_member;
        Place anchor_line;
        for (ConfigFile *file = config; file != nullptr; file = file->next_file)
            for (ConfigLine *line = file->first_line; line != nullptr; line = line->next) {
                // Overwritten at each match, so it ends as the last Member line of the whole
                // chain, while anchor_line keeps its first match.
                if (FirstWordIs(line->text, "Member")) last_member = {file, line};
                if (!anchor_line && SecondWordIs(line->text, anchor)) anchor_line = {file, line};
            }
        if (anchor_line && mode == 2) {
            ConfigLine *end = FirstHolding(anchor_line.line, "}");
            at = {anchor_line.file, end != nullptr ? end : LastLine(anchor_line.file)};
        } else if (anchor_line) {
            // before the anchor's block, at the top of its file when it begins one (never
            // inside the anchor's block)
            at = anchor_line;
            before = true;
        } else if (last_member) {
            // No anchor was found, so the new block follows the last member's closing brace, or
            // the end of that file if there is none.
            ConfigLine *end = FirstHolding(last_member.line, "}");
            at = {last_member.file, end != nullptr ? end : LastLine(last_member.file)};
        } else {
            ConfigFile *last = LastFile(config);
            at = {last, LastLine(last)};
        }
    }
    // The unit is added here, so a Timeout of 500 becomes "Timeout 500 milliseconds" and the field
    // should hold the bare number.
    ConfigLine *list = BuildList({
        "Member " + OneLine(rule->name) + " {\n",
        "     RCAAddr " + OneLine(rule->RCAAddr) + "\n",
        "     RCAPort " + OneLine(rule->RCAPort) + "\n",
        "     Timeout " + OneLine(rule->Timeout) + " milliseconds\n",
        "     BindSpecific " + OneLine(rule->BindSpecific) + "\n",
        "     ReuseAddr " + OneLine(rule->ReuseAddr) + "\n",
        "}\n",
    });
    if (before) InsertBefore(at.file, at.line, list);
    else InsertAfter(at.file, at.line, list);
    return 1;
}

}  // namespace
}  // namespace config

extern "C" {

ProtectRule *HTTPDGetProtectRule(ConfigFile *config, const char *name) {
    if (name == nullptr) return nullptr;
    try {
        return config::ReadProtectRule(config, name);
    } catch (const std::bad_alloc &) {
        // Exceptions must not cross the C interface, so running out of memory gives the same null
        // as a name that isn't found.
        return nullptr;
    }
}

void HTTPDFreeProtectRule(ProtectRule *rule) {
    if (rule == nullptr) return;
    // Walks the structure as an array of char pointers, which holds only while every member of
    // ProtectRule is a char * that the rule owns. A member of another type would be passed to free
    // as well.
    char **fields = reinterpret_cast<char **>(rule);
    for (size_t i = 0; i < sizeof(ProtectRule) / sizeof(char *); ++i) std::free(fields[i]);
    std::free(rule);
}

int HTTPDPutProtectRule(ConfigFile *config, const ProtectRule *rule, const char *anchor, int mode) {
    // The result 1 covers a null config and a failed allocation as well as success; 2 and 3 speak
    // only of the rule's contents.
    if (config == nullptr) return 1;
    try {
        return config::PutProtectRule(config, rule, anchor, mode);
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

// Returns the line before the removed entry, which is where PutProtectRule inserts the
// replacement.
ConfigLine *HTTPDDeleteProtectRule(ConfigFile *config, const char *name, ConfigFile **file) {
    return config::DeleteEntry(config, name, file, false);
}

int HTTPDPutMemberRule(ConfigFile *config, const RCAMemberRule *rule, const char *anchor, int mode) {
    if (config == nullptr) return 0;
    try {
        return config::PutMemberRule(config, rule, anchor, mode);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Returns the line after the removed entry, or null if it ended its file or wasn't found.
ConfigLine *HTTPDDeleteMemberRule(ConfigFile *config, const char *name) {
    return config::DeleteEntry(config, name, nullptr, true);
}

}  // extern "C"
