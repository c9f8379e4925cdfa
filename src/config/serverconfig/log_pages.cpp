// The access-log filters, custom error pages, welcome pages and the icons
// and columns of directory listings.

#include <cctype>
#include <cstring>
#include <string>

#include "config/rule_table.h"
#include "serverconfig/pages.h"

namespace serverconfig {

namespace {

constexpr const char *kTokenSeparators = " \r\n\t,";

// Ties a form field to one configuration line. The value names the line to remove when the field
// comes back empty; otherwise the posted value is written.
struct Switch {
    int field;
    const char *directive;
    const char *value;
};

// Several fields share a directive, so its lines are added and removed one at a time. Replacing
// the directive would lose what the other boxes had set.
const Switch kSwitches[] = {
    {FIELD_ALEMTAP, "AccessLogExcludeMimeType", "application/*"},
    {FIELD_ALEMTAU, "AccessLogExcludeMimeType", "audio/*"},
    {FIELD_ALEMTIG, "AccessLogExcludeMimeType", "image/gif"},
    {FIELD_ALEMTIJ, "AccessLogExcludeMimeType", "image/jpeg"},
    {FIELD_ALEMTIO, "AccessLogExcludeMimeType", "image/(other)"},
    {FIELD_ALEMTOO, "AccessLogExcludeMimeType", "(other)/(other)"},
    {FIELD_ALEMTTH, "AccessLogExcludeMimeType", "text/html"},
    {FIELD_ALEMTTO, "AccessLogExcludeMimeType", "text/(other)"},
    {FIELD_ALEMTTP, "AccessLogExcludeMimeType", "text/plain"},
    {FIELD_ALEMTVI, "AccessLogExcludeMimeType", "video/*"},
    {FIELD_AREMDELETE, "AccessLogExcludeMethod", "DELETE"},
    {FIELD_AREMGET, "AccessLogExcludeMethod", "GET"},
    {FIELD_AREMPOST, "AccessLogExcludeMethod", "POST"},
    {FIELD_AREMPUT, "AccessLogExcludeMethod", "PUT"},
    {FIELD_ARERCTWO, "AccessLogExcludeReturnCode", "200"},
    {FIELD_ARERCTHREE, "AccessLogExcludeReturnCode", "300"},
    {FIELD_ARERCFOUR, "AccessLogExcludeReturnCode", "400"},
    {FIELD_ARERCFIVE, "AccessLogExcludeReturnCode", "500"},
};

// Null tells the caller that the field is no switch and can be ignored.
const Switch *SwitchOf(int field) {
    for (const Switch &entry : kSwitches)
        if (entry.field == field) return &entry;
    return nullptr;
}

void ApplySwitch(ConfigFile *config, const Switch &entry, const char *value) {
    const std::string format = std::string(entry.directive) + "       %s\n";
    if (*value == '\0') {
        // Lines are compared word by word, so the single blank here also finds a line written with
        // seven. An empty FIELD_AREMGET removes the GET line and leaves the POST line.
        RemoveEqualLines(config, entry.directive, std::string(entry.directive) + " " + entry.value + "\n");
        return;
    }
    std::string text = value;
    // Methods are stored in upper case, the spelling the display handler asks for, so a posted
    // "get" becomes "GET". The cast is needed because toupper is undefined for negative char
    // values.
    if (std::strcmp(entry.directive, "AccessLogExcludeMethod") == 0)
        for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    AddDirectiveLine(config, entry.directive, Format(format.c_str(), {text}));
}

// One filter list of the page: its token field, action and entry.
struct FilterList {
    // The three formats differ in their spacing alone: one for inserted lines, one for the line
    // that replaces the entry and one for the lines placed after it.
    const char *directive;
    const char *insert_format;
    const char *replace_format;
    const char *further_format;
    std::string tokens{};
    // True once a non-empty token field was seen; without it no lines are made.
    bool posted = false;
    int action = 0;
    int entry = 0;
};

// Without tokens both vectors stay empty, so inserting and replacing do nothing, while deleting
// still works because it needs just the entry. With "/a, /b", action 3 and entry 2, the second
// line becomes /a and /b is placed after it.
void EditFilterList(ConfigFile *config, const FilterList &list) {
    ListEdit edit;
    edit.action = list.action;
    edit.entry = list.entry;
    if (list.posted) {
        const std::vector<std::string> tokens = Tokens(list.tokens, kTokenSeparators);
        for (size_t n = 0; n < tokens.size(); ++n) {
            edit.insert_lines.push_back(Format(list.insert_format, {tokens[n]}));
            edit.replace_lines.push_back(Format(n == 0 ? list.replace_format : list.further_format, {tokens[n]}));
        }
    }
    ApplyListEdit(config, list.directive, edit);
}

// A list edit of one new line whose values must all be there.
ListEdit OneLineEdit(int action, int entry, std::string line) {
    ListEdit edit;
    edit.action = action;
    edit.entry = entry;
    // The line goes into both vectors, as ApplyListEdit picks one by the action: insert_lines for
    // 1 and 2, replace_lines for 3. A delete reads neither.
    edit.insert_lines = {line};
    edit.replace_lines = {std::move(line)};
    return edit;
}

// These actions need the new line's values. Action 4 deletes by entry alone, and 0 means that no
// action was posted.
bool InsertsOrReplaces(int action) { return action >= 1 && action <= 3; }

void MissingFields(PageStatus &status) {
    Report(status, "3", PageMessage(2, "Required fields are missing - please reenter"));
}

}  // namespace

void AccconfDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    // The order is bound to the template: slots 6 to 9 index this array, so slot 8 asks for POST.
    // Reordering it would tick the wrong boxes.
    static const char *const kMethods[] = {"GET", "PUT", "POST", "DELETE"};
    // Slots 10 to 19 index this array, so slot 12 stands for "image/(other)".
    static const char *const kTypes[] = {"image/gif", "image/jpeg", "image/(other)", "text/html", "text/plain",
                                         "text/(other)", "application/*", "audio/*", "video/*", "(other)/(other)"};
    // Slots 20 to 23 index this array.
    static const char *const kCodes[] = {"200", "300", "400", "500"};
    // One counter serves three tables. Each option slot (1, 3, 5) takes the count of the table
    // filled last, so it has to follow its own table in the template.
    int rows = 0;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) rows = GenTableItems(line, "AccessLogExcludeUrl", 1, 1, config);
        else if (slot == 2) rows = GenTableItems(line, "AccessLogExcludeUserAgent", 1, 1, config);
        else if (slot == 4) rows = GenTableItems(line, "NoLog", 1, 1, config);
        else if (slot == 1 || slot == 3 || slot == 5) ListOptions(line, rows);
        else if (slot <= 9) GenCheckedSetting(line, "AccessLogExcludeMethod", kMethods[slot - 6], 0, 2, "CHECKED", config);
        else if (slot <= 19)
            GenCheckedSetting(line, "AccessLogExcludeMimeType", kTypes[slot - 10], 0, 2, "CHECKED", config);
        else if (slot <= 23)
            GenCheckedSetting(line, "AccessLogExcludeReturnCode", kCodes[slot - 20], 0, 2, "CHECKED", config);
        else if (slot == 24) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

void AccconfOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    FilterList urls{"AccessLogExcludeUrl", "AccessLogExcludeUrl       %s\n", "AccessLogExcludeUrl       %s\n",
                    "AccessLogExcludeUrl       %s\n", {}};
    FilterList agents{"AccessLogExcludeUserAgent", "AccessLogExcludeUserAgent        %s\n",
                      "AccessLogExcludeUserAgent      %s\n", "AccessLogExcludeUserAgent       %s\n", {}};
    FilterList no_log{"NoLog", "NoLog        %s\n", "NoLog       %s\n", "NoLog       %s\n", {}};
    // Tokens, action and entry of a list come in separate fields, so the lists are edited after
    // the walk. The switches need one field each and are applied during it.
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        const auto take_tokens = [&](FilterList &list) {
            // The text is copied because it is split only after the walk.
            list.tokens = field.value;
            list.posted = *field.value != '\0';
        };
        switch (field.id) {
            case FIELD_ACCESSLOGEXCLUDEURL: take_tokens(urls); return;
            case FIELD_ACCESSLOGEXCLUDEUSERAGENT: take_tokens(agents); return;
            case FIELD_NOLOG: take_tokens(no_log); return;
            // The letters do not follow the order of the lists: A belongs to the URLs, C to the
            // user agents and B to NoLog.
            case FIELD_ACTIONA: urls.action = NumberField(field.value); return;
            case FIELD_LISTA: urls.entry = NumberField(field.value); return;
            case FIELD_ACTIONC: agents.action = NumberField(field.value); return;
            case FIELD_LISTC: agents.entry = NumberField(field.value); return;
            case FIELD_ACTIONB: no_log.action = NumberField(field.value); return;
            case FIELD_LISTB: no_log.entry = NumberField(field.value); return;
            default: break;
        }
        if (const Switch *entry = SwitchOf(field.id)) ApplySwitch(config, *entry, field.value);
    });
    // A refused field cancels the three list edits; switches met before it have been applied
    // already.
    if (!walked) return;
    // A list whose action was not posted has action 0, which ApplyListEdit ignores, so the three
    // calls can run unconditionally.
    EditFilterList(config, urls);
    EditFilterList(config, agents);
    EditFilterList(config, no_log);
}

void ErrcustDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    // The returned row count is what FillListPage needs for the entry options.
    FillListPage(page, status, [&](const char *line) { return GenTableItems(line, "ErrorPage", 2, 1, config); });
}

void ErrcustOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    int action = 0, entry = 0;
    std::string error, page;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            case FIELD_ERRORPAGEA: error = field.value; break;
            case FIELD_ERRORPAGEB: page = field.value; break;
            default: break;
        }
    });
    if (!walked) return;
    // Both values are required for a new line. A delete passes without them, since the line
    // formatted below is then not used.
    if (InsertsOrReplaces(action) && (error.empty() || page.empty())) return MissingFields(status);
    ApplyListEdit(config, "ErrorPage", OneLineEdit(action, entry, Format("ErrorPage        %s %s\n", {error, page})));
}

void InitpageDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    FillListPage(page, status, [&](const char *line) { return GenTableItems(line, "Welcome", 2, 1, config); });
}

void InitpageOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    int action = 0, entry = 0;
    std::string welcome, address;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            case FIELD_WELCOME: welcome = field.value; break;
            case FIELD_IPADDRESS: address = field.value; break;
            default: break;
        }
    });
    if (!walked) return;
    // Without a welcome name an insert or replace changes nothing, and the status stays as
    // StartOutput set it. The address is optional and not tested.
    if (InsertsOrReplaces(action) && welcome.empty()) return;
    // Two formats keep a line without an address from ending in a stray blank.
    const std::string line = address.empty() ? Format("Welcome    %s\n", {welcome})
                                             : Format("Welcome    %s %s\n", {welcome, address});
    ApplyListEdit(config, "Welcome", OneLineEdit(action, entry, line));
}

void DiriconsDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    struct Icon {
        const char *directive, *path, *text;
    };
    // Each row serves three consecutive slots, beginning at slot 1, so the rows must stay in
    // template order.
    static const Icon kIcons[] = {{"AddDirIcon", "dir.gif", "DIR"},
                                  {"AddParentIcon", "dir-up.gif", "UP"},
                                  {"AddUnknownIcon", "unknown.gif", "???"},
                                  {"AddBlankIcon", "blank.gif", ""}};
    int rows = 0;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) {
            GenCheckedSettingOnOff(line, "DirShowIcons", 1, 1, config);
        } else if (slot <= 12) {
            const Icon &icon = kIcons[(slot - 1) / 3];
            const int part = (slot - 1) % 3;
            if (part == 0) GenTextField(line, icon.directive, 2, 0, icon.path, config);
            else if (part == 1) GenTextField(line, icon.directive, 3, 0, icon.text, config);
            else GenMultiDirectiveText(line, icon.directive, 2, config);
        } else if (slot == 13) {
            // The row count stored here is used by slot 14, so the table has to come first.
            rows = GenTableItems(line, "AddIcon", 3, 1, config);
        } else if (slot == 14) {
            ListOptions(line, rows);
        } else if (slot == 15) {
            GenHeraldAppletParms(line, status);
        } else {
            GenHtmlLine(line, "");
        }
    });
}

void DiriconsOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    struct Pair {
        std::string path, text;
        bool text_posted = false;
    } dir, parent, unknown, blank;
    std::string url, text, type;
    int action = 0, entry = 0;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            // Written during the walk, and also when the value is empty, so the directive is then
            // kept as a line without a value.
            case FIELD_DIRSHOWICONS: DirectiveFieldAlways(config, field); break;
            // In these pairs the field ending in A carries the icon's path and the one without it
            // the text.
            case FIELD_ADDDIRICONA: dir.path = field.value; break;
            case FIELD_ADDDIRICON: dir.text = field.value; break;
            case FIELD_ADDPARENTICONA: parent.path = field.value; break;
            case FIELD_ADDPARENTICON: parent.text = field.value; break;
            case FIELD_ADDUNKNOWNICONA: unknown.path = field.value; break;
            case FIELD_ADDUNKNOWNICON: unknown.text = field.value; break;
            case FIELD_ADDBLANKICONA: blank.path = field.value; break;
            case FIELD_ADDBLANKICON:
                blank.text = field.value;
                // The blank icon may have an empty text, so the text itself cannot show whether
                // the field was posted.
                blank.text_posted = true;
                break;
            case FIELD_ADDICONURL: url = field.value; break;
            case FIELD_ADDICONTEXT: text = field.value; break;
            case FIELD_ADDICONTYPE: type = field.value; break;
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            default: break;
        }
    });
    if (!walked) return;
    const auto icon = [&](const Pair &pair, const char *directive) {
        // Half a pair changes nothing, so the configured line of that directive stays.
        if (pair.path.empty() || pair.text.empty()) return;
        ReplaceDirective(config, directive, Format((std::string(directive) + "       %s %s\n").c_str(), {pair.path, pair.text}));
    };
    icon(dir, "AddDirIcon");
    icon(parent, "AddParentIcon");
    icon(unknown, "AddUnknownIcon");
    // The path is required and the text merely has to be posted: "blank.gif" with an empty text
    // still replaces the line.
    if (blank.text_posted && !blank.path.empty())
        ReplaceDirective(config, "AddBlankIcon", Format("AddBlankIcon       %s %s\n", {blank.path, blank.text}));
    // The comparisons count as 0 or 1, so given runs from 0 to 3. With 0 the page was used for its
    // other settings and the list is left alone without a message; 1 or 2 is an incomplete entry
    // and is reported. The icon pairs above have been applied by then.
    const int given = !url.empty() + !text.empty() + !type.empty();
    if (InsertsOrReplaces(action)) {
        if (given == 0) return;
        if (given < 3) return MissingFields(status);
    }
    ApplyListEdit(config, "AddIcon", OneLineEdit(action, entry, Format("AddIcon       %s %s %s\n", {url, text, type})));
}

void ListcntsDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    // This local array hides the switch table of the same name above. Slots 0 to 5 index it
    // directly.
    static const char *const kSwitches[] = {"DirShowDate",  "DirShowCase",   "DirShowSize",
                                            "DirShowBytes", "DirShowHidden", "DirShowDescription"};
    FillTemplate(page, [&](int slot, const char *line) {
        // The fourth argument is the mark for an absent directive: DirShowBytes, slot 3, passes 0
        // and the other five pass 1.
        if (slot <= 5) GenCheckedSettingOnOff(line, kSwitches[slot], 1, slot == 3 ? 0 : 1, config);
        else if (slot == 6) GenTextField(line, "DirShowMaxDescrLength", 2, 0, "25", config);
        else if (slot == 7) GenTextField(line, "DirShowMinLength", 2, 0, "15", config);
        else if (slot == 8) GenTextField(line, "DirShowMaxLength", 2, 0, "25", config);
        else if (slot == 9) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

void ListcntsOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    // The result can be ignored because nothing follows the walk; each field is applied as it is
    // met.
    WalkFields(form, status, [&](const PostedField &field) {
        // Fields are matched to directives by their own names, so an emptied length field removes
        // its directive. The push button is no setting and is left out before its name is looked
        // up.
        if (field.id != FIELD_PUSHBUTTON) DirectiveField(config, field);
    });
}

}  // namespace serverconfig
