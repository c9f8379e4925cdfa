/*
 * Turns posted form values into changes of the configuration's directive lines and fills the page
 * parts that show those lines. A page's output handler calls StartOutput first, then WalkFields,
 * whose action either changes a directive at once or collects values for a later ApplyListEdit or
 * AppendList. The directive functions look up the directive's id, where a negative id means an
 * unknown name and ends the call without a change. Line lists are C chains with one owner at a
 * time: a list passed to HTTPDReplaceRules, HTTPDAddRules or HTTPDRemoveRules is released first
 * and must not be used afterwards.
 */
#include "serverconfig/handlers.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/line_list.h"
#include "config/message_text.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"

namespace serverconfig {

namespace {

struct FreeText {
    void operator()(char *text) const noexcept { std::free(text); }
};

// Case is ignored, and a null name equals nothing, not even another null.
bool SameName(const char *first, const char *second) {
    return first != nullptr && second != nullptr && strcasecmp(first, second) == 0;
}

}  // namespace

void StartOutput(PageStatus &status) {
    // An error left here would stop WalkFields before its first field.
    status.field_error.reset();
    status.ok = 1;
    Report(status, "1", PageMessage(12, "The requested configuration changes have been completed successfully."));
}

// Fields before a refused one have already gone to the action. A caller that collects values
// therefore has to test the result before it uses them.
bool WalkFields(FormArg *form, PageStatus &status, const std::function<void(const PostedField &)> &action) {
    for (FormArg *field = form; field != nullptr && !status.field_error; field = field->next) {
        // A hidden default followed by a check box of the same name posts two fields; the later
        // one, the box, counts. Skipped fields are not validated either.
        if (field->next != nullptr && SameName(field->name, field->next->name)) continue;
        const char *value = field->value != nullptr ? field->value : "";
        // the name may come back inside the message, which the page prints as it is
        const std::string name = config::HtmlEscape(field->name != nullptr ? field->name : "");
        std::unique_ptr<char, FreeText> refusal(ValidateField(name.c_str(), value));
        if (refusal) {
            status.field_error = refusal.get();
            Report(status, "3", refusal.get());
            break;
        }
        // The pointers lead into the form, so an action that needs a value beyond the form's life
        // must copy it.
        action(PostedField{HashValue(field->name), field->name, value});
    }
    return !status.field_error;
}

std::string Format(const char *format, const std::vector<std::string> &values) {
    std::vector<config::MessageArgument> arguments(values.begin(), values.end());
    return config::FillMessage(format, arguments);
}

void ReplaceDirective(ConfigFile *config, int id, const std::string &text) {
    if (id < 0) return;
    if (ConfigLine *line = config::OneLine(text).release()) HTTPDReplaceRules(config, id, line, 0);
}

void ReplaceDirective(ConfigFile *config, const char *directive, const std::string &text) {
    ReplaceDirective(config, HTTPDRuleToID(directive), text);
}

void ReplaceDirective(ConfigFile *config, const char *directive, const std::vector<std::string> &lines) {
    const int id = HTTPDRuleToID(directive);
    // An empty vector leaves the directive's lines alone; it does not remove them.
    if (id < 0 || lines.empty()) return;
    ConfigLine *head = nullptr;
    ConfigLine *tail = nullptr;
    for (const std::string &text : lines) {
        ConfigLine *line = config::OneLine(text).release();
        // The chain is completed before the configuration is touched, so a line that cannot be
        // made costs just the lines built so far.
        if (line == nullptr) {
            LinesFree(head);
            return;
        }
        if (head == nullptr) head = line;
        else LinesAdd(tail, line);
        tail = line;
    }
    HTTPDReplaceRules(config, id, head, 0);
}

void RemoveDirective(ConfigFile *config, int id) {
    if (id < 0) return;
    config::LineList lines(HTTPDGetRules(config, id));
    // The directive's own copies serve as the list of lines to remove. The temporary LineList
    // takes whatever comes back and frees it at the end of the statement.
    if (lines) config::LineList(HTTPDRemoveRules(config, id, lines.release()));
}

void RemoveDirective(ConfigFile *config, const char *directive) { RemoveDirective(config, HTTPDRuleToID(directive)); }

void RemoveEqualLines(ConfigFile *config, const char *directive, const std::string &text) {
    const int id = HTTPDRuleToID(directive);
    if (id < 0) return;
    config::LineList line = config::OneLine(text);
    if (line) config::LineList(HTTPDRemoveRules(config, id, line.release()));
}

void AddDirectiveLine(ConfigFile *config, const char *directive, const std::string &text) {
    const int id = HTTPDRuleToID(directive);
    if (id < 0) return;
    if (ConfigLine *line = config::OneLine(text).release()) HTTPDAddRules(config, id, line);
}

void DirectiveField(ConfigFile *config, const PostedField &field) {
    const int id = HTTPDRuleToID(field.name);
    if (id < 0) return;
    if (*field.value == '\0') {
        RemoveDirective(config, id);
        return;
    }
    ReplaceDirective(config, id, Format("%s       %s\n", {field.name, field.value}));
}

void DirectiveFieldAlways(ConfigFile *config, const PostedField &field) {
    ReplaceDirective(config, HTTPDRuleToID(field.name), Format("%s       %s\n", {field.name, field.value}));
}

// Parsing stops at the first character that is no digit: "12x" gives 12 and "x" gives 0. A minus
// sign is accepted, so callers have to expect negative numbers.
int NumberField(const char *value) {
    if (value == nullptr || *value == '\0') return 0;
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

namespace {

// Places the lines one after the other, the first as LinesAddStr places it.
void PlaceLines(ConfigFile *config, const char *anchor, const std::vector<std::string> &lines, int mode) {
    // The mode applies to the first line; the others follow their predecessor. Placing A and B
    // before X therefore gives A, B, X, not B, A, X.
    ConfigLine *previous = nullptr;
    for (const std::string &text : lines) {
        if (previous == nullptr) {
            previous = LinesAddStr(anchor, config, text.c_str(), mode);
            continue;
        }
        ConfigLine *line = config::OneLine(text).release();
        if (line == nullptr) return;
        LinesAdd(previous, line);
        previous = line;
    }
}

// The configuration line whose whole text equals the text.
ConfigLine *LineWithText(ConfigFile *config, const std::string &text) {
    for (ConfigFile *file = config; file != nullptr; file = file->next_file)
        for (ConfigLine *line = file->first_line; line != nullptr; line = line->next)
            if (strcasecmp(line->text, text.c_str()) == 0) return line;
    return nullptr;
}

}  // namespace

void ApplyListEdit(ConfigFile *config, const char *directive, const ListEdit &edit) {
    const int id = HTTPDRuleToID(directive);
    if (id < 0) return;
    config::LineList copies(HTTPDGetRules(config, id));
    ConfigLine *selected = copies.get();
    // Entries count from 1, so entry 3 takes two steps. Entry 0 stays on the first line, which is
    // why the delete case tests the entry itself. An entry past the end gives null.
    for (int n = 1; selected != nullptr && n < edit.entry; ++n) selected = selected->next;
    switch (edit.action) {
        case 1:
        case 2:
            // The anchor text belongs to the copies, which live until this function returns.
            if (!edit.insert_lines.empty())
                PlaceLines(config, selected != nullptr ? selected->text : nullptr, edit.insert_lines, edit.action);
            return;
        case 3: {
            if (edit.replace_lines.empty() || selected == nullptr) return;
            // The copies, and selected with them, are consumed here; neither may be used below.
            ReplaceSelected(config, id, copies.release(), selected, &edit.replace_lines[0]);
            if (edit.replace_lines.size() < 2) return;
            // The replaced line is looked up again in the configuration, as the further lines need
            // its text as their anchor.
            ConfigLine *first = LineWithText(config, edit.replace_lines[0]);
            if (first == nullptr) return;
            const std::vector<std::string> rest(edit.replace_lines.begin() + 1, edit.replace_lines.end());
            PlaceLines(config, first->text, rest, 2);
            return;
        }
        case 4:
            if (edit.entry < 1 || selected == nullptr) return;
            ReplaceSelected(config, id, copies.release(), selected, nullptr);
            return;
        default:
            return;
    }
}

void ReplaceSelected(ConfigFile *config, int id, ConfigLine *copies, ConfigLine *selected, const std::string *text) {
    if (text != nullptr) {
        if (!LineSetBytes(selected, text->data(), text->size())) {
            LinesFree(copies);
            return;
        }
        HTTPDReplaceRules(config, id, copies, 1);
        return;
    }
    // The new head is taken before selected is unlinked. With copies A, B, C and A selected it is
    // B; with A alone it is null.
    ConfigLine *head = selected == copies ? selected->next : copies;
    LineRemove(selected);
    config::LineList removed(selected);
    if (head != nullptr) {
        HTTPDReplaceRules(config, id, head, 1);
        return;
    }
    // No line is left to replace the directive with, so the dropped copy itself names what to
    // remove.
    config::LineList(HTTPDRemoveRules(config, id, removed.release()));
}

std::vector<std::string> Tokens(std::string_view value, const char *separators) {
    std::vector<std::string> tokens;
    size_t start = 0;
    // The bound includes size() because a value ending in a separator leaves start there; substr
    // then gives an empty token, which is dropped.
    while (start <= value.size()) {
        const size_t end = value.find_first_of(separators, start);
        const std::string_view token = value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!token.empty()) tokens.emplace_back(token);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return tokens;
}

std::vector<std::string> DirectiveLines(ConfigFile *config, const char *directive) {
    std::vector<std::string> lines;
    const int id = HTTPDRuleToID(directive);
    if (id < 0) return lines;
    config::LineList copies(HTTPDGetRules(config, id));
    for (const ConfigLine *line = copies.get(); line != nullptr; line = line->next) lines.emplace_back(line->text);
    return lines;
}

std::string LastDirectiveLine(ConfigFile *config, const char *directive) {
    std::vector<std::string> lines = DirectiveLines(config, directive);
    return lines.empty() ? std::string() : lines.back();
}

void ListOptions(const char *line, int count) {
    if (count <= 0) {
        GenOptionString(line, 0, 0, 0);
        return;
    }
    GenOptionString(line, 1, count, 1);
}

void FillListPage(const PageTemplate &page, PageStatus &status, const std::function<int(const char *line)> &table) {
    // Slot 1 uses the count that slot 0 stored, so the template has to bring the table before its
    // options; otherwise the options are made for 0 rows.
    int rows = 0;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) rows = table(line);
        else if (slot == 1) ListOptions(line, rows);
        else if (slot == 2) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

// Blanks alone are cut; tabs and line ends stay. A text of nothing but blanks gives "".
std::string Trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(start, end - start + 1));
}

std::string PaddedLine(const std::string &name, const std::string &value) {
    std::string text = name;
    // "NoLog" gets 23 blanks here and one more below. A name of 28 characters or more is not cut
    // and keeps the one blank as separator.
    if (text.size() < 28) text.append(28 - text.size(), ' ');
    return text + " " + value + "\n";
}

void AppendList(ConfigFile *config, const char *directive, const std::vector<const char *> &counted, int action,
                const std::string &tokens, int position) {
    if (action == 1 || action == 2) {
        const std::vector<std::string> values = Tokens(tokens, ", \n\r\t");
        const int id = HTTPDRuleToID(directive);
        if (values.empty() || id < 0) return;
        // a token already configured adds nothing, however its line is spaced
        config::LineList existing(HTTPDGetRules(config, id));
        ConfigLine *list = nullptr;
        ConfigLine *tail = nullptr;
        for (const std::string &value : values) {
            const std::string text = PaddedLine(directive, value);
            // Checking the new list as well keeps a token that was typed twice from being added
            // twice.
            if (RuleFound(text.c_str(), existing.get()) != nullptr || RuleFound(text.c_str(), list) != nullptr) continue;
            ConfigLine *line = config::OneLine(text).release();
            if (line == nullptr) break;
            if (list == nullptr) list = line;
            else LinesAdd(tail, line);
            tail = line;
        }
        if (list == nullptr) return;
        HTTPDAddRules(config, id, list);
        return;
    }
    if (action != 4 || position < 1) return;
    std::vector<int> ids;
    for (const char *name : counted) ids.push_back(HTTPDRuleToID(name));
    int count = 0;
    for (ConfigFile *file = config; file != nullptr; file = file->next_file)
        for (ConfigLine *line = file->first_line; line != nullptr; line = line->next) {
            bool matches = false;
            for (int id : ids) matches = matches || (id >= 0 && HTTPDRuleMatch(line->text, id));
            // The count rises only for a matching line, and a line that matches several ids counts
            // once. The numbering runs on from one file to the next.
            if (!matches || ++count != position) continue;
            // The file's head has to move on first, or it would point to the freed line. The
            // return below keeps the loop from reading that line's next.
            if (file->first_line == line) file->first_line = line->next;
            LinesFree(LineRemove(line));
            return;
        }
}

std::string FormattedOnce(const std::string &text) {
    std::string out;
    for (size_t n = 0; n < text.size(); ++n) {
        // With the loop's own step, three characters are passed over. Other percent signs are
        // copied as they are, so "50%%" stays "50%%".
        if (text.compare(n, 3, "%%s") == 0) {
            out += "%s";
            n += 2;
            continue;
        }
        out += text[n];
    }
    return out;
}

void OptionalSwitch(const char *line, bool supported, const char *hidden, const char *checkbox, const char *directive,
                    int absent_mark, const char *unsupported, ConfigFile *config) {
    if (!supported) {
        GenHtmlLine(line, unsupported);
        return;
    }
    // The hidden default is printed before the box, so a checked box of the same name comes later
    // in the form and wins in WalkFields.
    GenHtmlLine(line, hidden);
    const std::string text = FormattedOnce(checkbox) + "\n";
    GenCheckedSettingOnOff(text.c_str(), directive, 1, absent_mark, config);
}

}  // namespace serverconfig
