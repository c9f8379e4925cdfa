// The generators of page items: option lists, check marks, text fields and
// table rows built from configuration lines. Every text taken from the
// configuration is HTML-escaped; the generators' own markup and catalogue
// texts are not.

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/block_support.h"
#include "config/chain.h"
#include "config/html_page.h"
#include "config/line_list.h"
#include "config/message_text.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"

namespace config {
namespace {

using Words = std::vector<std::string>;

std::string Message(int number) { return ConfigMessage(2, number, ""); }

// Directive names and keywords are compared without regard to case throughout the generators.
bool Equal(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }
bool StartsWith(const std::string &a, const char *b) { return strncasecmp(a.c_str(), b, std::strlen(b)) == 0; }

// Words split at the separators; a word starting with "#" ends them.
Words SplitWords(const char *text, const char *separators = " \r\n\t{") {
    // With the default separators "{" parts words just as a blank does, so "name{" gives "name".
    // The "#" counts only at the start of a word: "a#b" stays whole, "a #b" gives just "a". No
    // empty word is ever returned, which TableRow relies on for its gap.
    Words words;
    for (const char *p = text; p != nullptr && *p != '\0';) {
        p += std::strspn(p, separators);
        const size_t length = std::strcspn(p, separators);
        if (length == 0) break;
        if (*p == '#') break;
        words.emplace_back(p, length);
        p += length;
    }
    return words;
}

// Copies of the directive's lines, held by their owner.
class Rules {
public:
    // The list returned by the lookup belongs to this object and goes with it, so pointers from
    // first() and last() must not outlive it.
    Rules(ConfigFile *config, const char *directive) : list_(HTTPDGetRules(config, HTTPDRuleToID(directive))) {}
    explicit Rules(ConfigLine *list) : list_(list) {}
    ConfigLine *first() const { return list_.get(); }
    // The generators that show a single setting mostly read this line, so the last of several
    // lines for a directive decides. Null when there is none.
    ConfigLine *last() const {
        ConfigLine *line = list_.get();
        while (line != nullptr && line->next != nullptr) line = line->next;
        return line;
    }

private:
    LineList list_;
};

void Print(const char *line, const std::string &item) { GenHtmlLine(line, item.c_str()); }

// The text from field n on (1: the whole line).
std::string FromField(const char *text, int n) {
    // Fields count from 1, so n = 2 moves on once, past the directive name. When the line has too
    // few fields the result is what is left at the end of the text. Trailing line ends are kept;
    // callers trim or blank them.
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    for (int i = 1; i < n && *p != '\0'; ++i) p = PointToNextField(p);
    return p;
}

// Keeps a configuration text on one line of the page; each line end becomes one blank.
std::string Blanked(std::string text) {
    for (char &c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// The order of these four tables matters: a word's index is added to the number of the table's
// first message. "lt" is index 2, so its text is message 60 + 2 = 62. Adding or moving an entry
// shifts the texts of those after it.
const char *const kComparisons[] = {"eq", "neq", "lt", "gt", "le", "ge"};
const char *const kUnits[] = {"second", "minute", "hour", "day", "week", "month"};
const char *const kEncodings[] = {"8bit", "7bit", "binary", "ebcdic"};
const char *const kQualities[] = {"1.0", "0.9", "0.8", "0.7", "0.6", "0.5", "0.4", "0.3", "0.2", "0.1", "0.0"};

template <size_t N>
int IndexOf(const char *const (&table)[N], const std::string &word, bool prefix = false) {
    // With prefix set, the word only has to begin with the table entry, so "hours" finds "hour".
    // The first matching entry wins, and -1 means there is none.
    for (size_t i = 0; i < N; ++i)
        if (prefix ? StartsWith(word, table[i]) : Equal(word, table[i])) return static_cast<int>(i);
    return -1;
}

// The translated cell of a word, or the word escaped.
std::string Translated(int index, int first_message, const std::string &word) {
    // Catalogue text goes out unescaped because it may hold markup; a word from the configuration
    // must be escaped here, as TableRow puts the result straight into the cell.
    return index >= 0 ? Message(first_message + index) : HtmlEscape(word);
}

// Builds one table row in two steps: the line is split into words, then the words are dealt out to
// cells. The count in columns leaves out the leading row number. Words beyond the last column are
// joined to it with blanks: with two columns, "a b c" gives the cells "a" and "b c".
std::string TableRow(int row, const std::string &directive, const char *text, int columns, int skip_name,
                     bool fail_gap = false) {
    std::string rest = text;
    Words words;
    if (Equal(directive, "sslservercert")) {
        std::string after = FromField(text, 2);
        while (!after.empty() && (after.back() == '\n' || after.back() == '\r')) after.pop_back();
        if (!after.empty()) {
            // The first character after the directive name is itself the separator for this
            // directive: "=x=y z" splits at "=" into "x" and "y z". The line end is removed
            // beforehand because it is no separator here and would stay in the last word.
            const char separator[2] = {after[0], '\0'};
            words = SplitWords(after.c_str() + 1, separator);
        }
        if (skip_name == 0) words.insert(words.begin(), GetField(text, 1));
    } else {
        words = SplitWords(text);
        if (skip_name != 0 && !words.empty()) words.erase(words.begin());
    }
    std::vector<std::string> cells;
    // The test for an empty row keeps back() valid even when columns is 0.
    const auto add = [&](const std::string &cell) {
        if (static_cast<int>(cells.size()) < columns || cells.empty()) cells.push_back(cell);
        else cells.back() += " " + cell;
    };
    // A number in first place means that the leading value was left out. A blank cell stands in
    // for it so that the number and its unit still land in columns 2 and 3: "CacheClean 2 weeks",
    // with the name skipped, gives a blank, "2" and message 69 + 4 = 73.
    if ((Equal(directive, "cacheclean") || Equal(directive, "cachemaxexpiry")) && !words.empty() &&
        std::isdigit(static_cast<unsigned char>(words[0][0])))
        cells.push_back("");
    // The empty word makes a blank third cell and moves the words after it one column to the
    // right. With only two words nothing follows, so no gap is made.
    if (fail_gap && words.size() >= 3) words.insert(words.begin() + 2, std::string());
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        // The column is taken from the cells made so far and not from the word's position, so
        // blank cells put in for left-out values count as well.
        const int column = static_cast<int>(cells.size()) + 1;
        if (fail_gap && word.empty()) {
            cells.push_back("");
            continue;
        }
        // Past the last column the words are only escaped and appended; the translations below
        // apply to words that have a cell of their own.
        if (column > columns && !cells.empty()) {
            add(HtmlEscape(word));
            continue;
        }
        if (Equal(directive, "direct") && column == 3) {
            add(Translated(IndexOf(kComparisons, word), 60, word));
        } else if ((Equal(directive, "cacheclean") || Equal(directive, "cachemaxexpiry")) && column == 3) {
            // Matched by prefix so that plurals are translated too.
            add(Translated(IndexOf(kUnits, word, true), 69, word));
        } else if (Equal(directive, "addtype") && column == 2 && IndexOf(kEncodings, word) >= 0) {
            // An encoding in second place means that the value before it was left out. The blank
            // cell fills column 2, the encoding goes to column 3, and the next word is then read
            // as column 4.
            cells.push_back("");
            add(Translated(IndexOf(kEncodings, word), 78, word));
        } else if (Equal(directive, "addtype") && column == 3) {
            add(Translated(IndexOf(kEncodings, word), 78, word));
        } else if (Equal(directive, "addtype") && column == 4) {
            // Compared as text and not as a number: "0.9" is index 1 and gives message 92, while
            // "0.90" is not in the table and is shown as written.
            add(Translated(IndexOf(kQualities, word), 91, word));
        } else if (Equal(directive, "addencoding") && column == 3) {
            add(Translated(IndexOf(kQualities, word), 91, word));
        } else if (Equal(directive, "cacheminhold") && column == 2) {
            // Up to three pairs of number and unit share one cell, so "2 days 3 hours" becomes
            // "2", message 72, "3", message 71. The index moves on inside this loop, and the break
            // below ends the row; words after the third pair are not shown.
            std::string cell;
            for (size_t pair = 0; pair < 3 && i < words.size(); ++pair) {
                const std::string &number = words[i++];
                cell += (cell.empty() ? "" : " ") + HtmlEscape(number);
                if (i >= words.size()) break;
                const std::string &unit = words[i++];
                // These numbers follow from kUnits: minute, hour and day are indexes 1 to 3
                // counted from 69. Another unit is shown escaped.
                const int message = StartsWith(unit, "Day") ? 72 : StartsWith(unit, "Hour") ? 71
                                                              : StartsWith(unit, "Minute") ? 70 : -1;
                cell += " " + (message > 0 ? Message(message) : HtmlEscape(unit));
            }
            add(cell);
            break;
        } else {
            add(HtmlEscape(word));
        }
    }
    // With no third value the comparison column gets a text of its own, the same one
    // GenSocksTableItems uses when a line has no comparison.
    if (Equal(directive, "direct") && cells.size() == 2) cells.push_back(Message(66));
    std::string out = "<tr><td>" + std::to_string(row);
    for (const std::string &cell : cells) out += "</td><td>" + cell;
    return out + "</td></tr>";
}

// Chooses the word table by the caller's whole list of names, its closing "0" included, so the
// strings here must match what the pages pass, blanks and all. For the first list "redirect" is
// index 4 and gives 82 + 4 = 86. -1 means that the word stays as it is.
int FirstColumnMessage(const std::string &list, const std::string &word) {
    const struct {
        const char *list;
        const char *words[6];
        int first;
    } lists[] = {
        {"Map Pass Fail Exec Redirect Proxy Service NameTrans 0", {"map", "pass", "fail", "exec", "redirect", "proxy"}, 82},
        {"CacheOnly NoCaching 0", {"cacheonly", "nocaching", nullptr, nullptr, nullptr, nullptr}, 104},
        {"CacheQueries 0", {"public", "always", nullptr, nullptr, nullptr, nullptr}, 106},
    };
    for (const auto &l : lists) {
        if (!Equal(list, l.list)) continue;
        for (int i = 0; i < 6 && l.words[i] != nullptr; ++i)
            if (Equal(word, l.words[i])) return l.first + i;
    }
    return -1;
}

}  // namespace
}  // namespace config

using namespace config;

namespace {

// Keeps an allocation failure from leaving the extern "C" functions as an exception. The result is
// then 0, even when some rows have already been printed, so a row count of 0 does not prove that
// the table is empty.
template <typename Body>
int Guard(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Both ends are included: 1 to 3 with 2 selected gives three options, the middle one marked. A
// selected number outside the range marks none. An upper end of 0 or less, or a reversed range,
// gives the single option 0.
std::string OptionItem(int low, int high, int selected) {
    if (high <= 0 || high < low) return "<OPTION>0";
    std::string item;
    for (int n = low; n <= high; ++n)
        item += (n == selected ? "<OPTION SELECTED>" : "<OPTION>") + std::to_string(n);
    return item;
}

// The field only has to begin with value, so "On" also accepts "only", and an empty value accepts
// every field. The second word of the spec is stricter: when given, it must equal field 2 in full,
// apart from case.
bool CheckedBy(const char *text, const std::string &spec_second, const char *value, int field) {
    if (value == nullptr) return false;
    const std::string found = GetField(text, field);
    if (strncasecmp(found.c_str(), value, std::strlen(value)) != 0) return false;
    return spec_second.empty() || Equal(GetField(text, 2), spec_second.c_str());
}

void Checked(const char *line, const char *spec, const char *value, int default_value, int field,
             const char *mark, ConfigFile *config, bool any_line) {
    // The spec is a directive name, optionally followed by a word that field 2 of the line must
    // equal. This lets several boxes watch lines of one directive that differ in that word.
    const std::string spec_text = spec != nullptr ? spec : "";
    const std::string directive = GetField(spec_text.c_str(), 1);
    const std::string second = GetField(spec_text.c_str(), 2);
    Rules rules(config, directive.c_str());
    const std::string marked = mark != nullptr ? mark : "";
    // The default counts only when the directive has no line at all; lines that exist but do not
    // match leave the box unmarked. Only a default of exactly 1 marks it.
    if (rules.first() == nullptr) {
        Print(line, default_value == 1 ? marked : "");
        return;
    }
    bool passes = false;
    // For a directive that may be repeated, one matching line anywhere is enough; otherwise the
    // last line alone decides.
    if (any_line) {
        for (ConfigLine *l = rules.first(); l != nullptr && !passes; l = l->next)
            passes = CheckedBy(l->text, second, value, field);
    } else {
        passes = CheckedBy(rules.last()->text, second, value, field);
    }
    Print(line, passes ? marked : "");
}

// The default is returned as passed in, because only text taken from a configuration line needs
// escaping. A rest of 1 takes everything from field n on, any other value just that field.
std::string TextItem(ConfigLine *last, int n, int rest, const char *default_value) {
    if (last == nullptr) return default_value != nullptr ? default_value : "";
    return HtmlEscape(Blanked(rest == 1 ? FromField(last->text, n) : std::string(GetField(last->text, n))));
}

// Turns a list of names into rule ids closed by 0, the end mark in the array handed to
// HTTPDGetMultiRules. The last word is always dropped: "CacheOnly NoCaching 0" gives two ids and
// the 0. A list passed without its closing word would lose its last name. Names beyond the limit
// are ignored.
std::vector<int> Ids(const std::string &names, const char *separators, size_t limit) {
    std::vector<int> ids;
    Words words = SplitWords(names.c_str(), separators);
    if (!words.empty()) words.pop_back();  // the last word is no name
    for (const std::string &word : words) {
        if (ids.size() == limit) break;
        ids.push_back(HTTPDRuleToID(word.c_str()));
    }
    ids.push_back(0);
    return ids;
}

}  // namespace

extern "C" {

void GenOptionString(const char *line, int low, int high, int selected) {
    Guard([&] {
        Print(line, OptionItem(low, high, selected));
        return 0;
    });
}

// Marks the choice that equals field 2 of the directive's first line or, without a line, the
// default. Choices are split at commas only, so a blank beside a comma belongs to the choice and
// counts in the comparison.
void GenOptionList(const char *line, const char *directive, const char *choices, const char *default_value,
                   ConfigFile *config) {
    Guard([&] {
        if (choices == nullptr || line == nullptr) {
            Print(line, "<OPTION>0");
            return 0;
        }
        Rules rules(config, directive);
        const std::string value = rules.first() != nullptr ? GetField(rules.first()->text, 2)
                                                           : (default_value != nullptr ? default_value : "");
        const std::string text = line;
        // The line is cut at its "%s" and the options are written between the halves directly, so
        // a percent sign in a choice is not read as part of the template.
        const size_t slot = text.find("%s");
        std::string options;
        for (const std::string &choice : SplitWords(choices, ","))
            options += (Equal(choice, value.c_str()) ? "<OPTION SELECTED>" : "<OPTION>") + HtmlEscape(choice);
        // Without a slot the options simply follow the line.
        if (slot == std::string::npos) {
            GenHtmlLine(text.c_str(), nullptr);
            std::fwrite(options.data(), 1, options.size(), stdout);
            return 0;
        }
        GenHtmlLine(text.substr(0, slot).c_str(), nullptr);
        std::fwrite(options.data(), 1, options.size(), stdout);
        GenHtmlLine(text.substr(slot + 2).c_str(), nullptr);
        return 0;
    });
}

// Each box of an on/off pair calls this with its own value of on. "Yes" marks the on box and
// "none" the off box; a value in neither word list leaves both unmarked. Without any line, a
// default other than 0 marks the box.
void GenCheckedSettingOnOff(const char *line, const char *directive, int on, int default_value, ConfigFile *config) {
    Guard([&] {
        Rules rules(config, directive);
        if (rules.first() == nullptr) {
            Print(line, default_value != 0 ? "CHECKED" : "");
            return 0;
        }
        const std::string value = GetField(rules.last()->text, 2);
        const char *const on_words[] = {"ON", "YES", "OK", "ENABLE"};
        const char *const off_words[] = {"OFF", "NO", "NONE", "DISABLE"};
        bool checked = false;
        for (const char *word : on != 0 ? on_words : off_words) checked = checked || Equal(value, word);
        Print(line, checked ? "CHECKED" : "");
        return 0;
    });
}

// For settings where a later line replaces an earlier one: Checked looks at the last line only.
void GenSingleCheckedSetting(const char *line, const char *spec, const char *value, int default_value, int field,
                             const char *mark, ConfigFile *config) {
    Guard([&] {
        Checked(line, spec, value, default_value, field, mark, config, false);
        return 0;
    });
}

// For directives whose lines add up: the box is marked as soon as one of them matches.
void GenCheckedSetting(const char *line, const char *spec, const char *value, int default_value, int field,
                       const char *mark, ConfigFile *config) {
    Guard([&] {
        Checked(line, spec, value, default_value, field, mark, config, true);
        return 0;
    });
}

void GenTextField(const char *line, const char *directive, int n, int rest, const char *default_value,
                  ConfigFile *config) {
    Guard([&] {
        Rules rules(config, directive);
        Print(line, TextItem(rules.last(), n, rest, default_value));
        return 0;
    });
}

// Prints the whole rest of the line after the directive name, so a path with blanks in it stays
// complete.
void GenPathField(const char *line, const char *directive, const char *default_value, ConfigFile *config) {
    Guard([&] {
        Rules rules(config, directive);
        if (rules.last() == nullptr) {
            Print(line, default_value != nullptr ? default_value : "");
            return 0;
        }
        std::string value = FromField(rules.last()->text, 2);
        // For a value of nothing but blanks the search returns npos, and npos + 1 wraps to 0, so
        // the whole text is erased.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        Print(line, HtmlEscape(value));
        return 0;
    });
}

// Looks only at lines of the directive that have count fields, so forms of one directive that
// differ in length can fill separate inputs.
void GenTextFieldDirectiveWithNFields(const char *line, const char *directive, int count, int n, int rest,
                                      const char *default_value, ConfigFile *config) {
    Guard([&] {
        Rules rules(HTTPDGetRulesWithNFields(config, HTTPDRuleToID(directive), count));
        Print(line, TextItem(rules.last(), n, rest, default_value));
        return 0;
    });
}

void GenMultiDirectiveText(const char *line, const char *directive, int n, ConfigFile *config) {
    Guard([&] {
        Rules rules(config, directive);
        if (rules.last() == nullptr) {
            Print(line, "");
            return 0;
        }
        std::string field = GetField(rules.last()->text, n);
        // A bare name gets the icon directory in front, "a.gif" becoming "/lricons/a.gif"; a field
        // with a slash or backslash in it is taken as a full location and left alone.
        if (field.find_first_of("/\\") == std::string::npos) field = "/lricons/" + field;
        Print(line, HtmlEscape(field));
        return 0;
    });
}

// The row numbers count the directive's lines from 1 in list order, and the result is the number
// of rows printed.
int GenTableItems(const char *line, const char *directive, int columns, int skip_name, ConfigFile *config) {
    return Guard([&] {
        Rules rules(config, directive);
        int row = 0;
        for (ConfigLine *l = rules.first(); l != nullptr; l = l->next)
            Print(line, TableRow(++row, directive != nullptr ? directive : "", l->text, columns, skip_name));
        return row;
    });
}

// Lists the lines of several directives in one table. The string in names serves twice: Ids turns
// it into rule ids, and FirstColumnMessage uses it to choose the translations for the first
// column.
int GenMultiTableItems(const char *line, const char *names, int columns, int skip_name, ConfigFile *config) {
    return Guard([&] {
        const std::string list = names != nullptr ? names : "";
        const std::vector<int> ids = Ids(list, " \t", 19);
        Rules rules(HTTPDGetMultiRules(config, ids.data()));
        int row = 0;
        for (ConfigLine *l = rules.first(); l != nullptr; l = l->next) {
            const std::string directive = GetField(l->text, 1);
            std::string text = TableRow(++row, directive, l->text, columns, skip_name, Equal(directive, "FAIL"));
            // the first column's word, translated for the lists that have words for it
            Words words = SplitWords(l->text);
            // Must drop the name just as TableRow does, so that words[0] is the word that normally
            // fills the first cell.
            if (skip_name != 0 && !words.empty()) words.erase(words.begin());
            if (!words.empty()) {
                const int message = FirstColumnMessage(list, words[0]);
                if (message > 0) {
                    const std::string prefix = "<tr><td>" + std::to_string(row) + "</td><td>";
                    const std::string escaped = HtmlEscape(words[0]);
                    // The cell is replaced only if the row really starts with that word. Where
                    // TableRow put something else first, such as a blank cell, the row stays as
                    // built. Comparing the escaped form also gives the right length to replace.
                    if (text.compare(0, prefix.size() + escaped.size(), prefix + escaped) == 0)
                        text.replace(prefix.size(), escaped.size(), Message(message));
                }
            }
            Print(line, text);
        }
        return row;
    });
}

int GenAPITableItems(const char *line, const char *names, ConfigFile *config) {
    return Guard([&] {
        const std::vector<int> ids = Ids(names != nullptr ? names : "", "&", 64);
        Rules rules(HTTPDGetMultiRules(config, ids.data()));
        // Lines of these directives get a blank second cell, so that their remaining words stand
        // under the later columns.
        const char *const gapped[] = {"ServerInit", "PreExit",  "PostAuth", "Transmogrifier", "DataFilter",
                                      "PostExit",   "ServerTerm", "Midnight", "PICSDBLookup"};
        int row = 0;
        for (ConfigLine *l = rules.first(); l != nullptr; l = l->next) {
            Words words = SplitWords(l->text);
            if (words.empty()) continue;
            bool gap = false;
            for (const char *name : gapped) gap = gap || Equal(words[0], name);
            // A name written as two words is joined into one, "GC Advisor" becoming "GCAdvisor",
            // so that it fills a single cell; the blank cell then follows it.
            if (words.size() >= 2 && (Equal(words[0], "GC") || Equal(words[0], "Proxy")) &&
                Equal(words[1], "Advisor")) {
                words[0] += words[1];
                words.erase(words.begin() + 1);
                gap = true;
            }
            if (Equal(words[0], "ServerInit") && words.size() > 1) {
                // The arguments are read again from the line itself and kept as one cell, because
                // SplitWords would cut them at blanks and braces and stop at a "#".
                std::string rest = Blanked(FromField(l->text, 2));
                while (!rest.empty() && rest.back() == ' ') rest.pop_back();
                words.resize(1);
                words.push_back(rest);
            }
            // Numbered only here, after lines without words have been passed over, so the numbers
            // have no holes.
            std::string text = "<tr><td>" + std::to_string(++row) + "</td>";
            for (size_t i = 0; i < words.size(); ++i) {
                text += "<td>" + (Equal(words[i], "Basic") ? Message(108) : HtmlEscape(words[i])) + "</td>";
                if (i == 0 && gap) text += "<td></td>";
            }
            Print(line, text + "</tr>");
        }
        return row;
    });
}

int GenMethTableItems(const char *line, ConfigFile *config) {
    return Guard([&] {
        Rules rules(HTTPDGetUserMethodRules(config, HTTPDRuleToID("enable")));
        int row = 0;
        for (ConfigLine *l = rules.first(); l != nullptr; l = l->next) {
            const std::string method = HtmlEscape(GetField(l->text, 2));
            const std::string handler = HtmlEscape(GetField(l->text, 3));
            std::string text = "<tr><td>" + std::to_string(++row) + "</td><td>" + method + "</td><td>" + handler +
                               (handler.empty() ? "</td><td></td></tr>" : "</td></tr>");
            Print(line, text);
        }
        return row;
    });
}

int GenProtectTableItems(const char *line, ConfigFile *config) {
    return Guard([&] {
        Rules rules(config, "protect");
        int row = 0;
        for (ConfigLine *l = rules.first(); l != nullptr; l = l->next) {
            Words words = SplitWords(l->text, " {\r\n\t");
            if (!words.empty()) words.erase(words.begin());
            // Only ever lengthens the list: words 0 to 3 can then be read below without a check,
            // missing ones being empty.
            words.resize(std::max<size_t>(words.size(), 4));
            std::string text = "<tr><td>" + std::to_string(++row) + "</td>";
            text += "<td>" + HtmlEscape(words[0]) + "</td>";
            // A line that opens a block with "{" names no setup in this place, so a blank cell
            // comes first and the next word moves one column on.
            text += std::string("<td>") + (Holds(l, "{") ? "</td><td>" : "") + HtmlEscape(words[1]) + "</td>";
            // "FOR" may stand third or fourth after the directive name is removed, depending on
            // whether another word comes before it; the word that follows it is shown. The size
            // test protects words[4], which the resize above does not guarantee.
            if (Equal(words[2], "FOR")) text += "<td>" + HtmlEscape(words[3]) + "</td>";
            else if (words.size() > 4 && Equal(words[3], "FOR")) text += "<td>" + HtmlEscape(words[4]) + "</td>";
            Print(line, text + "</tr>");
        }
        return row;
    });
}

int GenCacheURLTableItems(const char *line, ConfigFile *config) {
    return Guard([&] {
        // The closing 0 ends the list. The first id is used again below to tell the two directives
        // apart, so loadurl has to stay in front.
        const int ids[] = {HTTPDRuleToID("loadurl"), HTTPDRuleToID("ignoreurl"), 0};
        Rules rules(HTTPDGetMultiRules(config, ids));
        int row = 0;
        for (ConfigLine *l = rules.first(); l != nullptr; l = l->next) {
            std::string rest = Blanked(FromField(l->text, 2));
            while (!rest.empty() && rest.back() == ' ') rest.pop_back();
            const bool load = HTTPDRuleMatch(l->text, ids[0]) != 0;
            Print(line, "<tr><td>" + std::to_string(++row) + "</td><td>" + HtmlEscape(rest) + "</td><td>" +
                            Message(load ? 76 : 77) + "</td></tr>");
        }
        return row;
    });
}

// Takes apart lines such as "Sockd @=srv a b eq 80": the server "srv" is removed from the words,
// then "a" and "b" fill two cells, message 60 and "80" the next, and the server goes last.
int GenSocksTableItems(const char *line, ConfigFile *config) {
    return Guard([&] {
        Rules rules(config, "sockd");
        int row = 0;
        for (ConfigLine *l = rules.first(); l != nullptr; l = l->next) {
            const char *p = l->text;
            p += std::strspn(p, " \t");
            // The name also ends at "@", so a server part written directly against it,
            // "Sockd@=srv", is still found.
            p += std::strcspn(p, " \t\r\n@");
            Words words = SplitWords(p);
            std::string server = " ";
            // The server may be joined to "@=" or be the next word. Either way its words are
            // removed, so that what follows starts at index 0; a lone "@=" leaves no words at all.
            if (!words.empty() && words[0].compare(0, 2, "@=") == 0) {
                if (words[0].size() > 2) {
                    server = words[0].substr(2);
                    words.erase(words.begin());
                } else if (words.size() > 1) {
                    server = words[1];
                    words.erase(words.begin(), words.begin() + 2);
                } else {
                    words.clear();
                }
            }
            words.resize(std::max<size_t>(words.size(), 2));
            std::string text = "<tr><td>" + std::to_string(++row) + "</td><td>" + HtmlEscape(words[0]) +
                               "</td><td>" + HtmlEscape(words[1]) + "</td><td>";
            if (words.size() > 2) {
                int comparison = IndexOf(kComparisons, words[2]);
                // A word that merely begins with "gt" is also shown as the "gt" comparison, index
                // 3 and so message 63.
                if (comparison < 0 && StartsWith(words[2], "gt")) comparison = 3;
                text += (comparison >= 0 ? Message(60 + comparison) : HtmlEscape(words[2])) + " " +
                        HtmlEscape(words.size() > 3 ? words[3] : "");
            } else {
                text += Message(66);
            }
            Print(line, text + "</td><td>" + HtmlEscape(server) + "</td></tr>");
        }
        return row;
    });
}

// Reads the files' own lines across the whole chain instead of copies of one directive, because
// each Member's settings stand on the lines that follow it.
int GenMemberTableItems(const char *line, ConfigFile *config) {
    return Guard([&] {
        int row = 0;
        for (ConfigFile *file = config; file != nullptr; file = file->next_file)
            for (ConfigLine *l = file->first_line; l != nullptr; l = l->next) {
                if (!FirstWordIs(l->text, "Member")) continue;
                std::string after = FromField(l->text, 2);
                // Leading quotes are removed and the name ends at the next blank, quote or brace,
                // so a quoted name, a bare one and one with "{" right behind it all give the same
                // text.
                after.erase(0, after.find_first_not_of('"'));
                const std::string name = after.substr(0, after.find_first_of(" \t\r\n{\""));
                std::string values[5];
                const char *const keys[5][2] = {{"RCAAddr", "RCA-Addr"}, {"RCAPort", "RCA-Port"},
                                                {"Timeout", nullptr},    {"BindSpecific", nullptr},
                                                {"ReuseAddr", nullptr}};
                // The block runs from the line after the head to the first line with "}"; settings
                // on the head line itself are not read.
                for (ConfigLine *part = l->next; part != nullptr && !Holds(part, "}"); part = part->next)
                    for (int k = 0; k < 5; ++k) {
                        // The keys are matched with their exact case, anywhere in the line; the
                        // first two may also be written with a hyphen. The first value found for a
                        // key is kept and later ones are ignored.
                        const char *at = std::strstr(part->text, keys[k][0]);
                        if (at == nullptr && keys[k][1] != nullptr) at = std::strstr(part->text, keys[k][1]);
                        if (at == nullptr || !values[k].empty()) continue;
                        const char *value = PointToNextField(at);
                        values[k] = std::string(value, std::strcspn(value, " \t\r\n#"));
                    }
                std::string cells[5];
                for (int k = 0; k < 5; ++k) {
                    // Only the last two keys are switches whose "on" and "off" are translated;
                    // other values are shown as written.
                    const bool switchable = k >= 3;
                    cells[k] = switchable && Equal(values[k], "on")    ? Message(67)
                               : switchable && Equal(values[k], "off") ? Message(68)
                                                                       : HtmlEscape(values[k]);
                }
                Print(line, "<tr><td>" + std::to_string(++row) + "</td><td>" + HtmlEscape(name) + "</td><td>" +
                                cells[0] + "</td><td>" + cells[1] + "</td> \t\t<td align=center>" + cells[2] +
                                "</td><td align=center>" + cells[3] + "</td><td align=center>" + cells[4] +
                                "</td></tr>");
            }
        return row;
    });
}

int GenPicsFilterTableItems(const char *line, ConfigFile *config) {
    return Guard([&] {
        Rules rules(config, "definepicsrule");
        int row = 0;
        for (ConfigLine *l = rules.first(); l != nullptr; l = l->next)
            Print(line, "<tr><td>" + std::to_string(++row) + "</td><td>" + HtmlEscape(PicsRuleName(l->text)) +
                            "</td></tr>");
        return row;
    });
}

// Finds the rule by name, then prints the entries of one subdirective in the shape it needs: a row
// per quoted text, a row per line, one row of several cells, or plain lines. The name must match
// in case as well.
int GenPicsFilterSubTableItems(const char *line, const char *rule_name, const char *subdirective, ConfigFile *config) {
    return Guard([&] {
        if (config == nullptr || rule_name == nullptr || subdirective == nullptr) return 0;
        int row = 0;
        const auto simple_row = [&](const std::string &value) {
            Print(line, "<tr><td>" + std::to_string(++row) + "</td><td>" + HtmlEscape(value) + "</td></tr>");
        };
        for (ConfigLine *head = config->first_line; head != nullptr; head = head->next) {
            if (!FirstWordIs(head->text, "DefinePicsRule") || PicsRuleName(head->text) != rule_name) continue;
            if (head->next == nullptr) break;
            // Starts at the second line after the head, so the line directly after the head is not
            // searched; a line with "}" ends the rule.
            for (ConfigLine *l = head->next->next; l != nullptr && !Holds(l, "}"); l = l->next) {
                if (!FirstWordIs(l->text, subdirective)) continue;
                if (Equal(subdirective, "passurl") || Equal(subdirective, "failurl")) {
                    // The quoted texts may stand on the subdirective's line or on later ones. The
                    // line with ")" is read before the loop ends, so values in front of the
                    // bracket still count.
                    for (ConfigLine *part = l; part != nullptr && !Holds(part, "}"); part = part->next) {
                        for (const std::string &value : QuotedTexts(part->text)) simple_row(value);
                        if (Holds(part, ")")) break;
                    }
                } else if (Equal(subdirective, "applies-to")) {
                    // When both brackets are on one line, the text between the first "(" and the
                    // last ")" is a single row. Otherwise each following line gives a row,
                    // trimmed, until one that begins with ")".
                    const std::string text = l->text;
                    const size_t open = text.find('('), close = text.rfind(')');
                    if (open != std::string::npos && close != std::string::npos && close > open) {
                        simple_row(text.substr(open + 1, close - open - 1));
                        continue;
                    }
                    for (ConfigLine *part = l->next; part != nullptr && !Holds(part, "}"); part = part->next) {
                        std::string value = part->text;
                        value.erase(0, value.find_first_not_of(" \t\r\n"));
                        value.erase(value.find_last_not_of(" \t\r\n") + 1);
                        if (!value.empty() && value[0] == ')') break;
                        simple_row(value);
                    }
                } else if (Equal(subdirective, "serviceinfo")) {
                    // The values may come in any order over several lines, so they are collected
                    // first and printed as one row at the end. Each line gives its first quoted
                    // text to the first key that it matches.
                    std::string shortname, service, bureau = " ", ratfile = " ", with_content;
                    for (ConfigLine *part = l; part != nullptr && !Holds(part, "}"); part = part->next) {
                        const auto quoted = QuotedTexts(part->text);
                        if (!quoted.empty()) {
                            if (Holds(part, "shortname")) shortname = HtmlEscape(quoted[0]);
                            else if (Holds(part, "bureau")) bureau = HtmlEscape(quoted[0]);
                            else if (Holds(part, "ratfile")) ratfile = HtmlEscape(quoted[0]);
                            else if (Holds(part, "available-with-content"))
                                with_content = Equal(quoted[0], "YES")  ? Message(102)
                                               : Equal(quoted[0], "NO") ? Message(103)
                                                                        : HtmlEscape(quoted[0]);
                            else if (Holds(part, " name ")) service = HtmlEscape(quoted[0]);
                        }
                        if (Holds(part, ")")) break;
                    }
                    Print(line, "<tr><td>" + std::to_string(++row) + "</td><td>" + shortname + "</td><td>" + service +
                                    "</td><td>" + bureau + "</td><td>" + ratfile + "</td><td>" + with_content +
                                    "</td></tr>");
                } else if (std::strcmp(subdirective, "Filter") == 0) {
                    ++row;
                    int depth = 0;
                    for (ConfigLine *part = l; part != nullptr; part = part->next) {
                        GenHtmlLine(line, HtmlEscape(part->text).c_str());
                        // Counts brackets to find where the expression ends: "(a or (b)" leaves a
                        // depth of 1 and the listing goes on, and a ")" on the next line brings it
                        // to 0 and stops it. A first line without brackets is printed alone. All
                        // the lines together count as one entry.
                        for (const char *c = part->text; *c != '\0'; ++c) depth += *c == '(' ? 1 : *c == ')' ? -1 : 0;
                        if (depth <= 0 || Holds(part->next, "}")) break;
                    }
                }
            }
        }
        return row;
    });
}

}  // extern "C"
