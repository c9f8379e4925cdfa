// PICS filter blocks ("DefinePicsRule"), in the main file only. A block holds
// one PICS rule in nested parentheses; clauses are found by their first word.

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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    size_t end = text.size();
    while (end > start && IsBlank(text[end - 1])) --end;
    return std::string(text.substr(start, end - start));
}

// The name of a head line: the first run after the directive of characters
// other than CR, LF, TAB, "{" and the double quote (a quoted name keeps its
// blanks).
std::string HeadName(const char *text) {
    // The directive is skipped by its length without being compared, so the text must be a head
    // line, as IsHead tests. With a shorter text p would run past the end.
    const char *p = text;
    while (IsBlank(*p)) ++p;
    p += std::strlen("DefinePicsRule");
    // strchr also finds the terminating zero, so the loop is entered at the end of the text too.
    // The test inside turns that into an empty name.
    while (*p == ' ' || std::strchr("\r\n\t{\"", *p) != nullptr) {
        if (*p == '\0') return {};
        ++p;
    }
    // For DefinePicsRule "my rule" { the run stops at the closing quote and gives "my rule".
    // Unquoted, it stops at "{" and the blanks before that are cut off below.
    const size_t length = std::strcspn(p, "\r\n\t{\"");
    std::string name(p, length);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

bool IsHead(const ConfigLine *line) { return FirstWordIs(line->text, "DefinePicsRule"); }

// Heads of the rule in the main file: the first, or the last.
ConfigLine *FindHead(ConfigFile *config, const char *name, bool last = false) {
    ConfigLine *found = nullptr;
    for (ConfigLine *line = config->first_line; line != nullptr; line = line->next)
        if (IsHead(line) && HeadName(line->text) == name) {
            found = line;
            if (!last) return found;
        }
    return found;
}

// The block's line holding "}", or the file's last line.
ConfigLine *BlockEnd(ConfigLine *head) {
    // The search starts after the head, so a "}" on the head line itself does not end the block.
    // Without any "}" the block runs to the end of the file, and the result is not null.
    if (ConfigLine *end = FirstHolding(head->next, "}")) return end;
    ConfigLine *last = head;
    while (last->next != nullptr) last = last->next;
    return last;
}

}  // namespace

std::string PicsRuleName(const char *text) { return HeadName(text); }

// Quotes are paired from left to right with no escape character: "a" x "b" gives a and b. An empty
// pair counts as an empty text, and a last quote without a partner is ignored.
std::vector<std::string> QuotedTexts(const char *text) {
    std::vector<std::string> texts;
    for (const char *p = std::strchr(text, '"'); p != nullptr;) {
        const char *close = std::strchr(p + 1, '"');
        if (close == nullptr) break;
        texts.emplace_back(p + 1, close - p - 1);
        p = std::strchr(close + 1, '"');
    }
    return texts;
}

namespace {

// The value after a keyword: its quoted text, or its second word.
std::string KeywordValue(const char *text) {
    const auto quoted = QuotedTexts(text);
    // An empty quoted value is still a value and does not fall back to the second word.
    if (!quoted.empty()) return quoted.front();
    return GetField(text, 2);
}

bool IsNameClause(const ConfigLine *line) {
    // The "(" tells this clause from the name "..." line inside a serviceinfo clause.
    // ReadDescription also relies on it being there.
    return FirstWordIs(line->text, "name") && Holds(line, " name ") && Holds(line, "(");
}

// The clause from its first line up to and including the first line holding ")".
ConfigLine *ClauseEnd(ConfigLine *first, ConfigLine *limit) {
    for (ConfigLine *line = first; line != nullptr; line = line->next) {
        if (Holds(line, ")") || line == limit) return line;
    }
    return first;
}

// The description of a name clause.
std::string ReadDescription(ConfigLine *clause) {
    // The line must hold "(", which IsNameClause has checked; strchr would otherwise give null.
    std::string joined = std::strchr(clause->text, '(');
    ConfigLine *line = clause;
    // The current line is tested before moving on, so the line with ")" is joined and then ends
    // the loop. At most four lines after the first are read.
    for (int more = 0; more < 4 && !Holds(line, ")") && line->next != nullptr; ++more) {
        line = line->next;
        joined += line->text;
    }
    for (char &c : joined)
        if (std::strchr("()\t\r\n", c) != nullptr) c = ' ';
    // words, a quoted text being one word
    std::vector<std::string> words;
    for (size_t i = 0; i < joined.size();) {
        if (joined[i] == ' ') {
            ++i;
            continue;
        }
        if (joined[i] == '"') {
            const size_t close = joined.find('"', i + 1);
            // A quoted word keeps its quotes so that unquote can recognise it. Without a closing
            // quote the rest of the text becomes one word, which unquote then turns into an empty
            // text.
            words.push_back(joined.substr(i, close == std::string::npos ? std::string::npos : close - i + 1));
            i = close == std::string::npos ? joined.size() : close + 1;
            continue;
        }
        const size_t end = joined.find_first_of(" \"", i);
        // When no blank or quote follows, end is npos and substr stops at the end of the text.
        words.push_back(joined.substr(i, end - i));
        i = end == std::string::npos ? joined.size() : end;
    }
    const auto unquote = [](std::string word) {
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"') return word.substr(1, word.size() - 2);
        return std::string();
    };
    size_t at = 0;
    // For rulename "r1" description "No ads" the index moves from 0 to 2, finds description there
    // and returns word 3 as No ads. The description is found only as the first word or right after
    // the rule name, and an unquoted one gives an empty text.
    if (at < words.size() && strcasecmp(words[at].c_str(), "rulename") == 0) at += 2;
    if (at < words.size() && strcasecmp(words[at].c_str(), "description") == 0 && at + 1 < words.size())
        return unquote(words[at + 1]);
    return {};
}

char *Copy(const std::string &text) { return NewText(text); }

PicsFilterRule *ReadRule(ConfigFile *config, const char *name) {
    ConfigLine *head = FindHead(config, name);
    if (head == nullptr) return nullptr;
    // Zeroed memory leaves a field null when its keyword does not occur. BlockLines and
    // ReplaceRule take a null time to mean that no line is written for it.
    auto *rule = static_cast<PicsFilterRule *>(std::calloc(1, sizeof(PicsFilterRule)));
    if (rule == nullptr) throw std::bad_alloc();
    try {
        rule->name = Copy(name);
        for (ConfigLine *line = head->next; line != nullptr; line = line->next) {
            if (IsNameClause(line)) {
                std::free(rule->description);
                rule->description = Copy(ReadDescription(line));
            }
            // Pairs each keyword with the field it fills, so another plain field needs only
            // another row here, besides its release in HTTPDFreePicsFilterRule.
            const struct {
                const char *keyword;
                char *PicsFilterRule::*field;
            } keywords[] = {{"active-days", &PicsFilterRule::active_days},
                            {"start-time", &PicsFilterRule::start_time},
                            {"end-time", &PicsFilterRule::end_time}};
            for (const auto &k : keywords)
                if (FirstWordIs(line->text, k.keyword)) {
                    std::free(rule->*k.field);
                    rule->*k.field = Copy(KeywordValue(line->text));
                }
            // The test comes after the parsing, so a keyword on the line that holds "}" is still
            // read.
            if (Holds(line, "}")) break;
        }
    } catch (...) {
        HTTPDFreePicsFilterRule(rule);
        throw;
    }
    return rule;
}

std::string Quoted(const char *value) { return "\"" + OneLine(value) + "\""; }

std::string HeadLine(const char *name) { return "DefinePicsRule " + Quoted(name) + " {\n"; }

// The layout matters to the other functions here. Clauses start on lines of their own because they
// are found by first word, and the two lines after the head are the ones ReadSubdirective and
// WriteSubdirective count past. The times are optional, while active-days is written in any case.
std::vector<std::string> BlockLines(const PicsFilterRule &rule) {
    std::vector<std::string> lines = {
        HeadLine(rule.name),
        "     (PicsRule-1.0\n",
        "          (\n",
        "          name     (\n",
        "                   rulename " + Quoted(rule.name) + "\n",
        "                   description " + Quoted(rule.description) + "\n",
        "                   )\n",
        "          kov-tarrock-extensions (\n",
        "               active-days " + Quoted(rule.active_days) + "\n",
    };
    if (rule.start_time != nullptr) lines.push_back("               start-time " + Quoted(rule.start_time) + "\n");
    if (rule.end_time != nullptr) lines.push_back("               end-time " + Quoted(rule.end_time) + "\n");
    // These close the extensions clause, the inner group, the PicsRule-1.0 group and the block.
    // HTTPDPutFilterSubdirective counts three lines up from "}" and depends on this order.
    for (const char *line : {"                                )\n", "         )\n", "    )\n", "}\n"})
        lines.push_back(line);
    return lines;
}

// Places new lines by the anchor block: before it (mode 1), else after its "}".
void PlaceByAnchor(ConfigFile *config, ConfigLine *anchor, int mode, ConfigLine *list) {
    // A null anchor, whether not asked for or not found, sends the lines to the end of the file
    // whatever the mode is.
    if (anchor == nullptr) InsertAfter(config, LastLine(config), list);
    else if (mode == 1) InsertBefore(config, anchor, list);
    else InsertAfter(config, BlockEnd(anchor), list);
}

// Rebuilds the block under the new name: a fresh head line, the inner lines of the source, and a
// fresh "}". Source and anchor are the last blocks of their names, unlike in the other edits here,
// which take the first.
int CopyRule(ConfigFile *config, const char *source_name, const char *anchor_name, const char *new_name, int mode) {
    ConfigLine *source = FindHead(config, source_name, true);
    if (source == nullptr) return 0;
    std::vector<std::string> lines = {HeadLine(new_name)};
    ConfigLine *end = BlockEnd(source);
    for (ConfigLine *line = source->next; line != nullptr && line != end; line = line->next) {
        std::string text(LineBytes(*line));
        const size_t keyword = text.find("rulename");
        if (keyword != std::string::npos) {
            const size_t open = text.find('"', keyword);
            // A missing opening quote carries npos on to close, so the one test below covers both.
            // The replaced span includes both quotes, because Quoted brings its own; a line
            // without a quoted name is copied unchanged.
            const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
            if (close != std::string::npos) text.replace(open, close - open + 1, Quoted(new_name));
        }
        lines.push_back(text);
    }
    lines.push_back("}\n");
    // The anchor is looked up before the new lines are in the file, so the copy cannot be taken
    // for its own anchor. The anchor may be the source block.
    PlaceByAnchor(config, anchor_name != nullptr ? FindHead(config, anchor_name, true) : nullptr, mode,
                  BuildList(lines));
    return 0;
}

// Replaces first .. last (same file) by the lines.
void ReplaceRange(ConfigFile *file, ConfigLine *first, ConfigLine *last, const std::vector<std::string> &lines) {
    // The new list is built first: if that throws, the old lines are still in place.
    ConfigLine *list = BuildList(lines);
    // Has to be read before the removal takes the first line out. Callers pass lines that follow a
    // head, so there is a line before them.
    ConfigLine *before = first->previous;
    RemoveRange(file, first, last);
    InsertAfter(file, before, list);
}

// Finds the block by its old name and rewrites the head plus the name and extensions clauses,
// leaving other clauses alone. A clause the block does not have is not added.
int ReplaceRule(ConfigFile *config, const PicsFilterRule &rule, const char *name) {
    ConfigLine *head = FindHead(config, name);
    if (head == nullptr) return 0;
    // The block carries the new name from here on, so the loop works from the head pointer and
    // does not search by name again.
    LineSetText(head, HeadLine(rule.name).c_str());
    for (ConfigLine *line = head->next; line != nullptr;) {
        // Found anew on every turn, because the replacements below change the lines of the block.
        ConfigLine *end = BlockEnd(head);
        if (line == end) break;
        if (IsNameClause(line)) {
            ConfigLine *last = ClauseEnd(line, end);
            // Saved before last is removed. Going on from here also steps over the new lines, so
            // they are not matched a second time.
            ConfigLine *after = last->next;
            ReplaceRange(config, line, last,
                         {"          name      (\n", "                    rulename " + Quoted(rule.name) + "\n",
                          "                    description " + Quoted(rule.description) + "\n",
                          "                    )\n"});
            line = after;
            continue;
        }
        if (FirstWordIs(line->text, "kov-tarrock-extensions")) {
            ConfigLine *last = ClauseEnd(line, end);
            ConfigLine *after = last->next;
            std::vector<std::string> lines = {"          kov-tarrock-extensions (\n",
                                              "                    active-days " + Quoted(rule.active_days) + "\n"};
            // The whole clause is written anew, so a null time removes its old line, and any other
            // line inside the clause goes too.
            if (rule.start_time != nullptr)
                lines.push_back("                    start-time " + Quoted(rule.start_time) + "\n");
            if (rule.end_time != nullptr)
                lines.push_back("                    end-time " + Quoted(rule.end_time) + "\n");
            lines.push_back("                    )\n");
            ReplaceRange(config, line, last, lines);
            line = after;
            continue;
        }
        line = line->next;
    }
    return 1;
}

// Trim takes off the line end first, so a line ending in a blank and ")" matches. A ")" joined
// directly to the word before it does not.
bool LastWordIs(const char *text, const char *word) {
    std::string trimmed = Trim(text);
    const size_t blank = trimmed.find_last_of(" \t");
    return trimmed.substr(blank == std::string::npos ? 0 : blank + 1) == word;
}

// values[0] brings the array size as a number in text form, and the results start at values[1]
// with a null after the last. The result counts all values found, even those that did not fit.
int ReadSubdirective(ConfigFile *config, const char *subdirective, char **values, const char *name) {
    ConfigLine *head = FindHead(config, name);
    if (head == nullptr || head->next == nullptr) return 0;
    int capacity = std::atoi(values[0] != nullptr ? values[0] : "0");
    // No size, zero, a negative number or a text without a number means 22 entries.
    if (capacity <= 0) capacity = 22;
    int found = 0;
    const auto add = [&](const std::string &value) {
        ++found;
        // Leaves room for the closing null. With 22 entries, value 20 goes to values[20] and the
        // null to values[21]; value 21 is only counted.
        if (found < capacity - 1) {
            values[found] = Copy(value);
            values[found + 1] = nullptr;
        }
    };
    // With a size of 1 there is no values[1] to write. Otherwise this makes the list empty until
    // something is found.
    if (capacity > 1) values[1] = nullptr;
    ConfigLine *end = BlockEnd(head);
    // The line after the head opens the rule in the layout of BlockLines, so the search starts one
    // line later.
    for (ConfigLine *line = head->next->next; line != nullptr && line != end; line = line->next) {
        if (!FirstWordIs(line->text, subdirective)) continue;
        if (strcasecmp(subdirective, "passurl") == 0 || strcasecmp(subdirective, "failurl") == 0) {
            for (ConfigLine *part = line; part != nullptr && part != end; part = part->next) {
                // Texts are taken before the ")" test, so a clause written on one line is read as
                // well as one with a value per line.
                for (const std::string &text : QuotedTexts(part->text)) add(text);
                if (Holds(part, ")")) break;
            }
        } else if (strcasecmp(subdirective, "applies-to") == 0) {
            const std::string text = line->text;
            const size_t open = text.find('(');
            const size_t close = text.rfind(')');
            // In the one-line form everything between the first "(" and the last ")" is one value,
            // with its blanks kept: ( a ) gives " a ".
            if (open != std::string::npos && close != std::string::npos && close > open) {
                add(text.substr(open + 1, close - open - 1));
                continue;
            }
            for (ConfigLine *part = line->next; part != nullptr && part != end; part = part->next) {
                const std::string value = Trim(part->text);
                // Only a line that starts with ")" ends the list, so a value may contain
                // parentheses.
                if (!value.empty() && value[0] == ')') break;
                add(value);
            }
        } else if (strcasecmp(subdirective, "serviceinfo") == 0) {
            // The value is five words in a fixed order. OPT1 and OPT2 hold the places of an absent
            // bureau and ratfile, and WriteSubdirective leaves those lines out when it sees them.
            std::string shortname, service, bureau = "OPT1", ratfile = "OPT2", with_content = "YES";
            for (ConfigLine *part = line; part != nullptr && part != end; part = part->next) {
                const auto quoted = QuotedTexts(part->text);
                if (!quoted.empty()) {
                    // One keyword is taken per line, with its first quoted text. The blanks in "
                    // name " keep that test from matching shortname.
                    if (Holds(part, "shortname")) shortname = quoted[0];
                    else if (Holds(part, "bureau")) bureau = quoted[0];
                    else if (Holds(part, "ratfile")) ratfile = quoted[0];
                    else if (Holds(part, "available-with-content")) with_content = quoted[0];
                    else if (Holds(part, " name ")) service = quoted[0];
                }
                if (Holds(part, ")")) break;
            }
            // The 4 counts the blanks between the five words. At 1024 characters or more, bureau
            // and ratfile give way to their place holders.
            const size_t length = shortname.size() + service.size() + bureau.size() + ratfile.size() +
                                  with_content.size() + 4;
            if (length < 1024) add(shortname + " " + service + " " + bureau + " " + ratfile + " " + with_content);
            else add(shortname + " " + service + " OPT1 OPT2 " + with_content);
        }
    }
    return found;
}

std::vector<std::string> Words(const char *text) {
    std::vector<std::string> words;
    for (const char *p = text; *p != '\0';) {
        p += std::strspn(p, " \t\r\n");
        const size_t length = std::strcspn(p, " \t\r\n");
        if (length > 0) words.emplace_back(p, length);
        // Trailing blanks give a last run of length zero, which adds no word and ends the loop.
        p += length;
    }
    return words;
}

// Removes the clauses of this subdirective from the block and writes the values from values[1] up
// to the null in their place. An empty list therefore just deletes them.
int WriteSubdirective(ConfigFile *config, const char *subdirective, char **values, const char *name) {
    ConfigLine *head = FindHead(config, name);
    if (head == nullptr || head->next == nullptr || head->next->next == nullptr) return 0;
    // If there is no old clause, the new lines go after the second line below the head. In the
    // layout of BlockLines that is the "(" opening the inner group, so they land inside it.
    ConfigLine *insertion = head->next->next;
    for (ConfigLine *line = insertion; line != nullptr && line != BlockEnd(head);) {
        if (!FirstWordIs(line->text, subdirective)) {
            line = line->next;
            continue;
        }
        ConfigLine *last = line;
        // A clause whose first line ends in a separate ")" is complete on that line; otherwise it
        // runs to the line that starts with ")".
        if (!LastWordIs(line->text, ")")) {
            while (last->next != nullptr && last != BlockEnd(head) && !FirstWordIs(last->text, ")")) last = last->next;
        }
        ConfigLine *after = last->next;
        // The new lines will follow the line before the last removed clause. This also moves the
        // insertion point off a line that is about to be removed.
        insertion = line->previous;
        RemoveRange(config, line, last);
        line = after;
    }
    std::vector<std::string> lines;
    std::vector<std::string> given;
    // values[0] is skipped, as it holds the size on reading and not a value.
    for (char **value = values + 1; *value != nullptr; ++value) given.push_back(OneLine(*value));
    if (std::strcmp(subdirective, "serviceinfo") == 0) {
        for (const std::string &value : given) {
            std::vector<std::string> words = Words(value.c_str());
            // Pads with empty words or cuts to exactly five, so the indexes below exist. "s1 svc
            // OPT1 OPT2 YES" gives shortname, name and available-with-content lines, but no bureau
            // or ratfile line.
            words.resize(5);
            const std::string indent(22, ' ');
            lines.push_back("          serviceinfo (\n");
            lines.push_back(indent + "shortname \"" + words[0] + "\"\n");
            lines.push_back(indent + "name \"" + words[1] + "\"\n");
            if (words[2] != "OPT1") lines.push_back(indent + "bureau \"" + words[2] + "\"\n");
            if (words[3] != "OPT2") lines.push_back(indent + "ratfile \"" + words[3] + "\"\n");
            lines.push_back(indent + "available-with-content \"" + words[4] + "\"\n");
            lines.push_back(indent + ")\n");
        }
    } else if ((strcasecmp(subdirective, "passurl") == 0 || strcasecmp(subdirective, "failurl") == 0) &&
               !given.empty()) {
        // Both forms end in a ")" that stands alone as a word, which is what the removal loop
        // above needs to find the end of the clause again.
        if (given.size() == 1) {
            lines.push_back("          " + std::string(subdirective) + " ( \"" + given[0] + "\" )\n");
        } else {
            lines.push_back("          " + std::string(subdirective) + " (\n");
            for (const std::string &value : given) lines.push_back("             \"" + value + "\"\n");
            lines.push_back("             )\n");
        }
    } else if (strcasecmp(subdirective, "applies-to") == 0 && !given.empty()) {
        lines.push_back("          applies-to (\n");
        // The values are written without quotes, one per line, since ReadSubdirective takes each
        // trimmed line as a value.
        for (const std::string &value : given) lines.push_back("                     " + value + "\n");
        lines.push_back("                     )\n");
    }
    if (!lines.empty()) InsertAfter(config, insertion, BuildList(lines));
    return 0;
}

// The Filter clause: from its line until the parentheses balance.
bool FindFilterClause(ConfigLine *head, ConfigLine **first, ConfigLine **last) {
    ConfigLine *end = BlockEnd(head);
    for (ConfigLine *line = head->next; line != nullptr && line != end; line = line->next) {
        if (!FirstWordIs(line->text, "Filter")) continue;
        *first = line;
        // Counts open parentheses across lines: "Filter (a (b" leaves 2, and "c))" on the next
        // line brings it to 0 and ends the clause. A first line without parentheses is a clause by
        // itself.
        int depth = 0;
        for (ConfigLine *part = line; part != nullptr; part = part->next) {
            for (const char *c = part->text; *c != '\0'; ++c) depth += *c == '(' ? 1 : *c == ')' ? -1 : 0;
            *last = part;
            // Stops before the closing line of the block even if the parentheses do not balance,
            // so removing the clause leaves "}" in place.
            if (depth <= 0 || part->next == end) break;
        }
        return true;
    }
    return false;
}

}  // namespace
}  // namespace config

using namespace config;

extern "C" {

// Null stands for a null argument, an unknown rule and lack of memory alike. The catch keeps
// bad_alloc from passing through the C interface, as in the functions below.
PicsFilterRule *HTTPDGetPicsFilterRule(ConfigFile *config, const char *name) {
    if (config == nullptr || name == nullptr) return nullptr;
    try {
        return ReadRule(config, name);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Also used by ReadRule for a partly filled rule; free() accepts the fields that are still null.
void HTTPDFreePicsFilterRule(PicsFilterRule *rule) {
    if (rule == nullptr) return;
    std::free(rule->name);
    std::free(rule->description);
    std::free(rule->active_days);
    std::free(rule->start_time);
    std::free(rule->end_time);
    std::free(rule);
}

// Adds the rule as a new block even if one of that name exists. Here the anchor is the first block
// of its name.
int HTTPDPutPicsFilterRule(ConfigFile *config, const PicsFilterRule *rule, const char *anchor, int mode) {
    if (config == nullptr || rule == nullptr || rule->name == nullptr) return 0;
    try {
        PlaceByAnchor(config, anchor != nullptr ? FindHead(config, anchor) : nullptr, mode, BuildList(BlockLines(*rule)));
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int HTTPDCopyPicsFilterRule(ConfigFile *config, const char *source, const char *anchor, const char *new_name,
                            int mode) {
    if (config == nullptr || source == nullptr || new_name == nullptr) return 0;
    try {
        return CopyRule(config, source, anchor, new_name, mode);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// The name argument finds the block, while rule->name is what it will be called afterwards; the
// two may differ.
int HTTPDReplacePicsFilterRule(ConfigFile *config, const PicsFilterRule *rule, const char *name) {
    if (config == nullptr || rule == nullptr || rule->name == nullptr || name == nullptr) return 0;
    try {
        return ReplaceRule(config, *rule, name);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

void HTTPDDeletePicsFilterRule(ConfigFile *config, const char *name) {
    if (config == nullptr || name == nullptr) return;
    // Takes out the lines from the head to the closing one. Only the first block of that name
    // goes, and an unknown name changes nothing.
    if (ConfigLine *head = FindHead(config, name)) RemoveRange(config, head, BlockEnd(head));
}

int HTTPDGetPicsFilterSubdirective(ConfigFile *config, const char *subdirective, char **values, const char *name) {
    if (config == nullptr || subdirective == nullptr || values == nullptr || name == nullptr) return 0;
    try {
        return ReadSubdirective(config, subdirective, values, name);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Takes the array in the form HTTPDGetPicsFilterSubdirective leaves it, so values can be read,
// changed and put back.
int HTTPDPutPicsFilterSubdirective(ConfigFile *config, const char *subdirective, char **values, const char *name) {
    if (config == nullptr || subdirective == nullptr || values == nullptr || name == nullptr) return 0;
    try {
        return WriteSubdirective(config, subdirective, values, name);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int HTTPDPutFilterSubdirective(ConfigFile *config, const char *name, const char *filter) {
    if (config == nullptr || name == nullptr || filter == nullptr) return 0;
    ConfigLine *head = FindHead(config, name);
    if (head == nullptr) return 0;
    try {
        while (*filter == ' ' || *filter == '\t') ++filter;
        // Built before any line is removed, so that running out of memory here leaves the old
        // filter in the file.
        ConfigLine *list = BuildList({"           " + OneLine(filter) + "\n"});
        ConfigLine *first = nullptr;
        ConfigLine *last = nullptr;
        if (FindFilterClause(head, &first, &last)) {
            ConfigLine *before = first->previous;
            RemoveRange(config, first, last);
            InsertAfter(config, before, list);
            return 1;
        }
        ConfigLine *at = BlockEnd(head);
        // In the layout of BlockLines, three steps up from "}" reach the ")" that closes the
        // extensions clause, so the filter lands inside the inner group. In a shorter block the
        // walk stops at the head and does not leave the block.
        for (int up = 0; up < 3 && at->previous != nullptr && at != head; ++up) at = at->previous;
        InsertAfter(config, at, list);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int HTTPDDeleteFilterSubdirective(ConfigFile *config, const char *name) {
    if (config == nullptr || name == nullptr) return 0;
    ConfigLine *head = FindHead(config, name);
    ConfigLine *first = nullptr;
    ConfigLine *last = nullptr;
    // The head is tested first because FindFilterClause reads through it. An unknown rule and a
    // rule without a filter both give 0.
    if (head == nullptr || !FindFilterClause(head, &first, &last)) return 0;
    RemoveRange(config, first, last);
    return 1;
}

}  // extern "C"
