#pragma once
// What every page handler shares: the values a handler may need beside the
// form and the configuration, the walk over the posted fields, directive
// fields, list edits and token lists, and the lines handlers make.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "config/form_input.h"
#include "config/html_page.h"
#include "serverconfig/page_status.h"

namespace serverconfig {

struct PageExtras {
    const PackageParams *edition = nullptr;
    std::string page_name;   // upper case, as GetHtmlPage left it
    int page_id = -1;
    std::string server_root;
    std::string query;       // QUERY_STRING of a request that is not a post
    std::string rule_file;
    FormArg *form = nullptr; // the posted fields, null without a post
};

using OutputHandler = void (*)(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras);
using DisplayHandler = void (*)(const PageTemplate &page, PageStatus &status, ConfigFile *config,
                                const PageExtras &extras);

// Output handler skeleton, step 1: message 12 with type "1" and ok 1.
void StartOutput(PageStatus &status);

// One posted field as the page's action sees it: the id of its varList row,
// its name as the form spelled it and its value ("" when it had none).
struct PostedField {
    int id;
    const char *name;
    const char *value;
};

// Walks the posted fields: of consecutive fields of one name only the last
// is seen; each is validated (its message ends the walk with ok 0) and then
// handed to the action. True when no field failed.
bool WalkFields(FormArg *form, PageStatus &status, const std::function<void(const PostedField &)> &action);

// A line made by a handler: the text formatted from a page's format.
std::string Format(const char *format, const std::vector<std::string> &values);

// Replaces every line of the directive by the text (last file first, stopping
// at the first file that holds it).
void ReplaceDirective(ConfigFile *config, int id, const std::string &text);
void ReplaceDirective(ConfigFile *config, const char *directive, const std::string &text);
// Replaces every line of the directive by the lines, in order.
void ReplaceDirective(ConfigFile *config, const char *directive, const std::vector<std::string> &lines);
// Removes every line of the directive.
void RemoveDirective(ConfigFile *config, int id);
void RemoveDirective(ConfigFile *config, const char *directive);
// Removes the lines of the directive that equal the text word by word.
void RemoveEqualLines(ConfigFile *config, const char *directive, const std::string &text);
// Adds the line after the directive's last line unless an equal line exists.
void AddDirectiveLine(ConfigFile *config, const char *directive, const std::string &text);

// The directive field rule: the name is a directive; a non-empty value
// replaces it by "%s       %s\n", an empty one removes it. A name that is no
// directive changes nothing.
void DirectiveField(ConfigFile *config, const PostedField &field);
// The same line, written also when the value is empty.
void DirectiveFieldAlways(ConfigFile *config, const PostedField &field);

// The decimal value of a number field, 0 when it is empty.
int NumberField(const char *value);

// A list edit on the directive: action 1/2 inserts the lines before/after
// entry (all lines of a token list, in order), 3 replaces the entry by the
// first replacing line and places the others after it, 4 deletes the entry.
// Callers leave the vectors empty when the page's required fields are missing.
struct ListEdit {
    int action = 0;
    int entry = 0;
    std::vector<std::string> insert_lines;
    std::vector<std::string> replace_lines;
};
void ApplyListEdit(ConfigFile *config, const char *directive, const ListEdit &edit);

// Within the copies of the directive's lines (consumed): gives the selected
// copy the text and puts it in place of its line, or, without a text, drops
// the selected line; the other lines stay.
void ReplaceSelected(ConfigFile *config, int id, ConfigLine *copies, ConfigLine *selected, const std::string *text);

// A value split at the separators, empty tokens left out.
std::vector<std::string> Tokens(std::string_view value, const char *separators);

// The copies of every line of the directive, in file order.
std::vector<std::string> DirectiveLines(ConfigFile *config, const char *directive);
// The last line of the directive, or "" without one.
std::string LastDirectiveLine(ConfigFile *config, const char *directive);

// Options from 1 to count with 1 selected (the single option 0 for none).
void ListOptions(const char *line, int count);

// The page of a list directive: slot 0 the table of its lines (`table` makes
// it and returns the number of rows), slot 1 the row options, slot 2 the
// applet parameters.
void FillListPage(const PageTemplate &page, PageStatus &status, const std::function<int(const char *line)> &table);

// "%-28s %s\n": the directive padded with blanks to 28 characters, then the value.
std::string PaddedLine(const std::string &name, const std::string &value);

// The append-list rule: action 1 or 2 adds one line "%-28s %s\n" per token
// (split at commas and white space) after the directive's last line, leaving
// out tokens already there; action 4 removes the line at the position,
// counted among the lines of the directives named in counted.
void AppendList(ConfigFile *config, const char *directive, const std::vector<const char *> &counted, int action,
                const std::string &tokens, int position);

// A catalogue text with "%%s" turned into "%s" once, for a generator that fills it.
std::string FormattedOnce(const std::string &text);

// A switch that only some editions offer: the hidden default through the
// line and the check box (a catalogue text with "%%s") through
// GenCheckedSettingOnOff, or the marker text when the edition lacks it.
void OptionalSwitch(const char *line, bool supported, const char *hidden, const char *checkbox, const char *directive,
                    int absent_mark, const char *unsupported, ConfigFile *config);

// Leading and trailing blanks removed.
std::string Trimmed(std::string_view text);

}  // namespace serverconfig
