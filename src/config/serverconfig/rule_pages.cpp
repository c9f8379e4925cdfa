// Content encodings and types by suffix, the standard and user-defined
// request methods, and the ordered request mapping rules.

#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "config/line_list.h"
#include "config/message_text.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "serverconfig/pages.h"

namespace serverconfig {

namespace {

void MissingFields(PageStatus &status) {
    Report(status, "3", PageMessage(2, "Required fields are missing - please reenter"));
}

// The entry-th copy counted from 1 (1 or less: the first), null beyond the end.
ConfigLine *Entry(ConfigLine *copies, int entry) {
    ConfigLine *line = copies;
    // n is the number of the copy that line points at, so an entry of 0 or below gives the first
    // copy. With two copies and entry 3 the loop steps twice and ends on null.
    for (int n = 1; line != nullptr && n < entry; ++n) line = line->next;
    return line;
}

// Fills the pages of both suffix directives, which differ only in directive and column count. The
// table of slot 2 returns its number of rows for the list of slot 3, so the table slot has to be
// filled first; until then rows is 0.
void SuffixDisplay(const PageTemplate &page, PageStatus &status, ConfigFile *config, const char *directive,
                   int columns) {
    int rows = 0;
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenCheckedSettingOnOff(line, "SuffixCaseSense", 0, 0, config); break;
            case 1: GenCheckedSettingOnOff(line, "SuffixCaseSense", 1, 0, config); break;
            case 2: rows = GenTableItems(line, directive, columns, 1, config); break;
            case 3: ListOptions(line, rows); break;
            case 4: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

ListEdit OneLineEdit(int action, int entry, const std::string &line) {
    ListEdit edit;
    edit.action = action;
    edit.entry = entry;
    edit.insert_lines = {line};
    edit.replace_lines = {line};
    return edit;
}

// The position in this array is the method's number below: the display handler derives it from the
// slot, and both field arrays of MethenabOutputHandler run in the same order. A method added or
// moved here has to change there too, with the counts 8 and 16.
const char *const kStandardMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT"};

}  // namespace

void AddencodDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    SuffixDisplay(page, status, config, "AddEncoding", 3);
}

// The list fields are only gathered during the walk, because action, entry and texts are checked
// together afterwards. SuffixCaseSense stands alone and is stored as soon as its field is met.
void AddencodOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string extension, encoding, quality;
    int action = 0, entry = 0;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_SUFFIXCASESENSE:
                if (*field.value != '\0')
                    ReplaceDirective(config, "SuffixCaseSense", Format("SuffixCaseSense       %s\n", {field.value}));
                break;
            case FIELD_ADDEXTENSION: extension = field.value; break;
            case FIELD_ADDENCODING: encoding = field.value; break;
            case FIELD_QUALITY: quality = field.value; break;
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            default: break;
        }
    });
    if (!walked) return;
    // An action 1 or 2 without a suffix ends here without a message, so a post that only sets
    // SuffixCaseSense goes through.
    if ((action == 1 || action == 2) && extension.empty()) return;
    // Action 3 needs a suffix and an entry that exists. Entry would take 0 for the first line, so
    // 0 is tested on its own; with two AddEncoding lines, entry 3 gives null and is refused as
    // well.
    if (action == 3) {
        config::LineList copies(HTTPDGetRules(config, HTTPDRuleToID("AddEncoding")));
        if (extension.empty() || entry == 0 || Entry(copies.get(), entry) == nullptr) return MissingFields(status);
    }
    ApplyListEdit(config, "AddEncoding",
                  OneLineEdit(action, entry, Format("AddEncoding       %s  %s  %s\n", {extension, encoding, quality})));
}

void AddtypeDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    SuffixDisplay(page, status, config, "AddType", 5);
}

void AddtypeOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    // Optional keeps a field that was not posted apart from one posted empty. Actions 1 and 2 need
    // all four filled in, while action 3 only needs them posted: with the third one empty, action
    // 1 is refused and action 3 goes on.
    std::optional<std::string> values[4];
    std::string fifth;
    int action = 0, entry = 0;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_SUFFIXCASESENSE:
                ReplaceDirective(config, "SuffixCaseSense", Format("SuffixCaseSense       %s\n", {field.value}));
                break;
            case FIELD_ADDTYPEA: values[0] = field.value; break;
            case FIELD_ADDTYPEB: values[1] = field.value; break;
            case FIELD_ADDTYPEC: values[2] = field.value; break;
            case FIELD_ADDTYPED: values[3] = field.value; break;
            case FIELD_ADDTYPEE: fifth = field.value; break;
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            default: break;
        }
    });
    if (!walked) return;
    bool all_given = true, all_posted = true;
    std::vector<std::string> words;
    for (const auto &value : values) {
        all_posted = all_posted && value.has_value();
        all_given = all_given && value.has_value() && !value->empty();
        words.push_back(value.value_or(""));
    }
    if ((action == 1 || action == 2) && !all_given) return MissingFields(status);
    if (action == 3 && !all_posted) return MissingFields(status);
    std::string line;
    if (fifth.empty()) {
        line = Format("AddType        %s  %s  %s  %s\n", words);
    } else {
        words.push_back(fifth);
        line = Format("AddType        %s  %s  %s  %s  %s\n", words);
    }
    ApplyListEdit(config, "AddType", OneLineEdit(action, entry, line));
}

// Each method takes two neighbouring slots, first its switch and then its handler. A method counts
// as enabled unless a Disable line names it, so one that no line mentions shows CHECKED.
void MethenabDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    // Kept outside the callback because the handler slot reuses what the switch slot before it
    // found, to search the same kind of line.
    bool enabled = false;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot >= 16) {
            if (slot == 16) GenHeraldAppletParms(line, status);
            else GenHtmlLine(line, "");
            return;
        }
        // Slot 5 gives 5 / 2 = 2, which is POST, and the remainder 1 makes it the handler slot.
        const char *method = kStandardMethods[slot / 2];
        if (slot % 2 == 0) {
            enabled = !SearchForDirective("Disable", method, 2, config);
            GenHtmlLine(line, enabled ? "CHECKED" : "");
            return;
        }
        std::unique_ptr<char, decltype(&std::free)> handler(
            SearchForHandler(enabled ? "Enable" : "Disable", method, 2, config), &std::free);
        GenHtmlLine(line, handler ? ::config::HtmlEscape(handler.get()).c_str() : "");
    });
}

namespace {

// Gives the first copy whose second word is the method the text and puts it
// in place through the directive; false when the directive names no such line.
bool RewriteFirstFor(ConfigFile *config, const char *directive, const char *method, const std::string &text) {
    const int id = HTTPDRuleToID(directive);
    // found will be a node of this list, so ReplaceSelected is handed the list together with it,
    // and release gives up ownership at that point. On the early return copies still owns the
    // list.
    config::LineList copies(HTTPDGetRules(config, id));
    ConfigLine *found = copies.get();
    while (found != nullptr && strcasecmp(GetField(found->text, 2), method) != 0) found = found->next;
    if (found == nullptr) return false;
    ReplaceSelected(config, id, copies.release(), found, &text);
    return true;
}

// Rewrites a line before it adds one. The wanted directive's line for the method is tried first,
// then the opposite directive's line, which is turned round in place: with Disable PUT in the file
// and no Enable line for PUT, enabling PUT makes that same line an Enable line. A new line is
// added only when neither directive names the method.
void WriteMethod(ConfigFile *config, const char *method, bool enabled, const std::string &handler) {
    const char *own = enabled ? "Enable" : "Disable";
    const char *other = enabled ? "Disable" : "Enable";
    std::string text;
    if (enabled) text = handler.empty() ? Format("Enable       %s\n", {method}) : Format("Enable       %s       %s\n", {method, handler});
    else text = handler.empty() ? Format("Disable      %s\n", {method}) : Format("Disable      %s       %s\n", {method, handler});
    if (RewriteFirstFor(config, own, method, text)) return;
    if (RewriteFirstFor(config, other, method, text)) return;
    config::LineList copies(HTTPDGetRules(config, HTTPDRuleToID(other)));
    LinesAddStr(copies ? copies->text : nullptr, config, text.c_str(), 1);
}

}  // namespace

// Writes all eight methods on every successful walk, not just those that changed. A switch that is
// not posted stays false, so a form that posts only FIELD_GET with 1 gives GET an Enable line and
// the other seven a Disable line.
void MethenabOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    bool enabled[8] = {};
    std::string handlers[8];
    const int switches[8] = {FIELD_GET, FIELD_HEAD, FIELD_POST, FIELD_PUT, FIELD_DELETE, FIELD_OPTIONS, FIELD_TRACE, FIELD_CONNECT};
    const int handler_fields[8] = {FIELD_GETHANDLER,     FIELD_HEADHANDLER,    FIELD_POSTHANDLER,  FIELD_PUTHANDLER,
                                   FIELD_DELETEHANDLER,  FIELD_OPTIONSHANDLER, FIELD_TRACEHANDLER, FIELD_CONNECTHANDLER};
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        for (int n = 0; n < 8; ++n) {
            if (field.id == switches[n]) enabled[n] = NumberField(field.value) == 1;
            if (field.id == handler_fields[n] && *field.value != '\0') handlers[n] = field.value;
        }
    });
    if (!walked) return;
    for (int n = 0; n < 8; ++n) WriteMethod(config, kStandardMethods[n], enabled[n], handlers[n]);
}

void UsermethDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    FillListPage(page, status, [&](const char *line) { return GenMethTableItems(line, config); });
}

void UsermethOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string method, handler;
    int action = 0, entry = 0;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_NEWMETHOD:
                method = field.value;
                for (char &c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                break;
            case FIELD_NEWMETHODHANDLER: handler = field.value; break;
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            default: break;
        }
    });
    if (!walked) return;
    const int id = HTTPDRuleToID("Enable");
    // The entry number counts in this list of copies, not among the lines of the file. selected
    // points into the list, so copies has to live until the handler is done.
    config::LineList copies(HTTPDGetUserMethodRules(config, id));
    ConfigLine *selected = Entry(copies.get(), entry);
    const std::string text = handler.empty() ? Format("Enable       %s\n", {method})
                                             : Format("Enable       %s       %s\n", {method, handler});
    if ((action >= 1 && action <= 3) && method.empty()) return;
    if (action == 1 || action == 2) {
        LinesAddStr(selected != nullptr ? selected->text : nullptr, config, text.c_str(), action);
        return;
    }
    // Replacing with entry 0 acts on the first copy, as Entry gives it, but removal asks for an
    // entry of at least 1.
    if ((action != 3 && action != 4) || selected == nullptr || (action == 4 && entry < 1)) return;
    // only the selected line of the first file changes; other Enable lines stay
    for (ConfigLine *line = config->first_line; line != nullptr; line = line->next) {
        // selected is a copy and not a node of the file's own list, so the real line is found by
        // its text, without regard to case, and the first match ends the search.
        if (strcasecmp(line->text, selected->text) != 0) continue;
        if (action == 3) {
            LineSetBytes(line, text.data(), text.size());
            return;
        }
        // The head has to move on before the line is freed, or first_line would be left pointing
        // at released memory.
        if (config->first_line == line) config->first_line = line->next;
        LinesFree(LineRemove(line));
        return;
    }
}

void MpfruleDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    FillListPage(page, status, [&](const char *line) {
        // These are the same kinds as in kKinds of MpfruleOutputHandler. The two lists have to
        // stay alike, or a posted entry number could select another line than the one shown.
        return GenMultiTableItems(line, "Map Pass Fail Exec Redirect Proxy Service NameTrans 0", 4, 0, config);
    });
}

void MpfruleOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string kind, request_template, replacement, address;
    int action = 0, entry = 0;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_ACTIONA:
                kind = field.value;
                // Only a leading marker is cut off, so "* Pass" becomes "Pass" and is then usable
                // as a directive name.
                if (kind.rfind("* ", 0) == 0) kind.erase(0, 2);
                break;
            case FIELD_URLTEMPLATE: request_template = field.value; break;
            case FIELD_FILEPATH: replacement = field.value; break;
            case FIELD_IPADDRESS: address = field.value; break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            default: break;
        }
    });
    if (!walked) return;
    // A Fail rule has no replacement path. The single blank gets it past the check for an empty
    // replacement below and adds nothing but white space to the line; whatever was posted as the
    // path is dropped.
    if (strncasecmp(kind.c_str(), "FAIL", 4) == 0) replacement = " ";
    if (action != 4) {
        if (request_template.empty())
            return Report(status, "3", PageMessage(40, "No URL request template was entered"));
        if (replacement.empty() && strncasecmp(kind.c_str(), "PROXY", 4) != 0)
            return Report(status, "3", PageMessage(59, "No replacement for path was entered"));
    }
    // the rule kind names a directive of its own: a kind that is none adds no line
    if (action != 4 && HTTPDRuleToID(kind.c_str()) < 0) return;
    static const char *const kKinds[] = {"Map", "Pass", "Fail", "Exec", "Redirect", "Proxy", "Service", "NameTrans"};
    std::vector<int> ids;
    for (const char *name : kKinds) ids.push_back(HTTPDRuleToID(name));
    // HTTPDGetMultiRules is given no length, so the 0 marks the end of the ids.
    ids.push_back(0);
    config::LineList table(HTTPDGetMultiRules(config, ids.data()));
    ConfigLine *chosen = table.get();
    // Unlike Entry, this stops at the last line: with three rules, entry 9 gives the third. chosen
    // is therefore null only when the file has no mapping rule at all.
    for (int n = 1; chosen != nullptr && chosen->next != nullptr && n < entry; ++n) chosen = chosen->next;
    const std::string line = address.empty()
                                 ? Format("%s       %s  %s\n", {kind, request_template, replacement})
                                 : Format("%s       %s  %s  %s\n", {kind, request_template, replacement, address});
    if (action == 1 || action == 2) {
        LinesAddStr(chosen != nullptr ? chosen->text : nullptr, config, line.c_str(), action);
        return;
    }
    if ((action != 3 && action != 4) || chosen == nullptr || (action == 4 && entry == 0)) return;
    // The directive comes from the chosen line and not from the posted kind, since the two may
    // differ: when a Pass line is replaced by an Exec line, the old line has to be looked up among
    // the Pass lines.
    const int id = HTTPDRuleToID(GetField(chosen->text, 1));
    if (id < 0) return;
    // chosen belongs to the joint table of all eight kinds, while ReplaceSelected works on the
    // copies of one directive, so the same line is found again there by its text.
    config::LineList copies(HTTPDGetRules(config, id));
    ConfigLine *selected = copies.get();
    while (selected != nullptr && strcasecmp(selected->text, chosen->text) != 0) selected = selected->next;
    if (selected == nullptr) return;
    ReplaceSelected(config, id, copies.release(), selected, action == 3 ? &line : nullptr);
}

}  // namespace serverconfig
