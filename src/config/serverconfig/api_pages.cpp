// The plug-in steps of the proxy: the list of step lines (APIMAP) and the
// input fields of one step (APIREQ).

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/line_list.h"
#include "config/message_text.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "serverconfig/pages.h"

namespace serverconfig {

namespace {

// The values serve as indexes into the array of given fields in ApimapOutputHandler, so the two
// orders must change together.
enum Value { File, Function, InitString, AuthType, UrlTemplate, IpTemplate, Open, Write, Close, Error };

// The values stand in the order in which the input page shows them. Their first entry and their
// number also decide the layout of the line that ApimapOutputHandler writes.
struct Step {
    const char *name;
    std::vector<Value> values;
};

// The position counted from 1 is the number that ApireqDisplayHandler takes from the query, so a
// new step belongs at the end if existing numbers are to keep their meaning.
const Step kSteps[] = {
    {"ServerInit", {File, Function, InitString}},
    {"PreExit", {File, Function}},
    {"Authentication", {AuthType, File, Function}},
    {"NameTrans", {UrlTemplate, File, Function, IpTemplate}},
    {"Authorization", {UrlTemplate, File, Function}},
    {"ObjectType", {UrlTemplate, File, Function}},
    {"Service", {UrlTemplate, File, Function, IpTemplate}},
    {"Transmogrifier", {File, Open, Write, Close, Error}},
    {"DataFilter", {File, Open, Write, Close}},
    {"Log", {UrlTemplate, File, Function}},
    {"Error", {UrlTemplate, File, Function}},
    {"PostExit", {File, Function}},
    {"ServerTerm", {File, Function}},
    {"Midnight", {File, Function}},
    {"PICSDBLookup", {File, Function}},
    {"GC Advisor", {File, Function}},
    {"Proxy Advisor", {File, Function}},
    {"PostAuth", {File, Function}},
};

// Gives null for an empty or unknown name. The result points into the fixed table and stays valid
// for the whole run.
const Step *StepNamed(const std::string &name) {
    for (const Step &step : kSteps)
        if (strcasecmp(step.name, name.c_str()) == 0) return &step;
    return nullptr;
}

// The ids of the API table: every step the directive table knows.
std::vector<int> TableIds() {
    std::vector<int> ids;
    for (const Step &step : kSteps) {
        const int id = HTTPDRuleToID(step.name);
        // DataFilter has no entry in RULESTR, so its id would be -1, and a negative id must not
        // get into the list.
        if (id >= 0 && std::strcmp(step.name, "DataFilter") != 0) ids.push_back(id);
    }
    // HTTPDGetMultiRules finds the end of the array by this 0.
    ids.push_back(0);
    return ids;
}

// Name and size go into the HTML unescaped, so pass fixed texts here, not posted ones.
std::string Input(const char *name, const char *size = "size=20") {
    return std::string("<td><input type=\"text\" name=\"") + name + "\" value=\"\" " + size + " maxlength=256></td>";
}

}  // namespace

void ApimapDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    FillListPage(page, status, [&](const char *line) {
        // The step names are joined by '&' and closed by "0". DataFilter is named here although
        // TableIds leaves it out.
        return GenAPITableItems(line,
                                "ServerInit&PreExit&Authentication&NameTrans&Authorization&ObjectType&PostAuth&"
                                "Service&Transmogrifier&DataFilter&Log&Error&ServerTerm&PostExit&Midnight&"
                                "PICSDBLookup&GC Advisor&Proxy Advisor&0",
                                config);
    });
}

void ApireqDisplayHandler(const PageTemplate &page, PageStatus &, ConfigFile *, const PageExtras &extras) {
    // An empty query or one without leading digits gives 0, which the range test below turns into
    // a page without input fields.
    const long number = std::strtol(extras.query.c_str(), nullptr, 10);
    FillTemplate(page, [&](int slot, const char *line) {
        // Slot 0 takes the fields of the step; any other slot is filled with an empty text.
        if (slot != 0) {
            GenHtmlLine(line, "");
            return;
        }
        if (number < 1 || number > static_cast<long>(std::size(kSteps))) return;
        // Number 4, for example, picks kSteps[3], NameTrans, and the loop below shows URL
        // template, file, function and IP template in that order.
        const Step &step = kSteps[number - 1];
        const auto piece = [&](const std::string &text) { GenHtmlLine(line, text.c_str()); };
        // The step name travels in a hidden field, because the posted form has to tell
        // ApimapOutputHandler which step the values belong to.
        piece(::config::FillMessage(PageMessage(45, "<input type=\"hidden\" name=\"APIRequest\"   value=\"%s\">").c_str(),
                                    {std::string(step.name)}));
        piece(::config::FillMessage(PageMessage(46, "<p>Enter the required <strong>%s</strong> API request fields.").c_str(),
                                    {std::string(step.name)}));
        piece("<table><tr>");
        bool first = true;
        for (Value value : step.values) {
            // The row break comes before each value but the first, since the opening text has
            // already started a row and the closing text ends the last one.
            if (!first) piece("</tr><tr>");
            first = false;
            switch (value) {
                case File: piece(PageMessage(48, "<td>Application File</td>")); piece(Input("APIFile")); break;
                case Function: piece(PageMessage(49, "<td>Function Name</td>")); piece(Input("Function")); break;
                case InitString:
                    piece(PageMessage(58, "<td>Init String</td>"));
                    piece(Input("InitString", "size= 20"));
                    break;
                case AuthType:
                    piece(PageMessage(47, "<td>Authentication</td>"));
                    piece(::config::FillMessage("<td><select name=\"AuthType\" size=1><option selected value=\"Basic\">%s"
                                                "<option value=\"*\">*</select></td>",
                                                {PageMessage(108, "Basic")}));
                    break;
                case UrlTemplate: piece(PageMessage(54, "<td>URL Template</td>")); piece(Input("URLTemplate")); break;
                case IpTemplate:
                    piece(PageMessage(55, "<td>IP Address Template</td>"));
                    piece(Input("IPTemplate"));
                    // The cell marks the field as optional, in line with the null entry for it in
                    // ApimapOutputHandler.
                    piece(PageMessage(57, "<td>(Optional)</td>"));
                    break;
                case Open: piece(PageMessage(50, "<td>Open Function</td>")); piece(Input("OpenFunction")); break;
                case Write: piece(PageMessage(51, "<td>Write Function</td>")); piece(Input("WriteFunction")); break;
                case Close: piece(PageMessage(52, "<td>Close Function</td>")); piece(Input("CloseFunction")); break;
                case Error: piece(PageMessage(53, "<td>Error Function</td>")); piece(Input("ErrorFunction")); break;
            }
        }
        piece("</tr></table>");
    });
}

// Builds one step line from the posted fields, then finds the chosen line in the configuration and
// adds (action 1 or 2), replaces (3) or removes (4). A removal needs just the chosen entry, so
// missing step fields do not stop it.
void ApimapOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    int action = 0, entry = 0;
    std::string request, file, function, auth_type, url_template, ip_template, open, write, close, error, init;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        // Empty values are skipped, so a field left blank looks the same as one that was not
        // posted.
        if (*field.value == '\0') return;
        switch (field.id) {
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            case FIELD_APIREQUEST: request = field.value; break;
            case FIELD_APIFILE: file = field.value; break;
            case FIELD_FUNCTION: function = field.value; break;
            case FIELD_AUTHTYPE: auth_type = field.value; break;
            case FIELD_URLTEMPLATE: url_template = field.value; break;
            case FIELD_IPTEMPLATE: ip_template = field.value; break;
            case FIELD_OPENFUNCTION: open = field.value; break;
            case FIELD_WRITEFUNCTION: write = field.value; break;
            case FIELD_CLOSEFUNCTION: close = field.value; break;
            case FIELD_ERRORFUNCTION: error = field.value; break;
            case FIELD_INITSTRING: init = field.value; break;
            default: break;
        }
    });
    if (!walked) return;
    const Step *step = StepNamed(request);
    std::string line;
    if (step != nullptr) {
        bool complete = true;
        for (Value value : step->values) {
            // Indexed by Value. The null entries are InitString and IpTemplate, the two values
            // that may be left out without an error.
            const std::string *given[] = {&file, &function, nullptr, &auth_type, &url_template, nullptr, &open, &write, &close, &error};
            if (given[value] != nullptr) complete = complete && !given[value]->empty();
        }
        const std::string name = request;
        if (action != 4 && !complete)
            return Report(status, "3", PageMessage(2, "Required fields are missing - please reenter"));
        const std::vector<Value> &values = step->values;
        if (values[0] == AuthType) line = Format("%s     %s   %s:%s\n", {name, auth_type, file, function});
        else if (values[0] == UrlTemplate && values.size() == 4 && !ip_template.empty())
            line = Format("%s     %s   %s:%s   %s\n", {name, url_template, file, function, ip_template});
        else if (values[0] == UrlTemplate) line = Format("%s     %s   %s:%s\n", {name, url_template, file, function});
        else if (values.size() == 5) line = Format("%s     %s:%s:%s:%s:%s\n", {name, file, open, write, close, error});
        else if (values.size() == 4) line = Format("%s     %s:%s:%s:%s\n", {name, file, open, write, close});
        else if (values.size() == 3 && !init.empty()) line = Format("%s     %s:%s %s\n", {name, file, function, init});
        else line = Format("%s     %s:%s\n", {name, file, function});
    } else if (action != 4) {
        // Just a removal goes on without a known step, so step is not null when the replace below
        // reads its name.
        if (request.empty()) return Report(status, "3", PageMessage(2, "Required fields are missing - please reenter"));
        return;
    }
    const std::vector<int> ids = TableIds();
    config::LineList table(HTTPDGetMultiRules(config, ids.data()));
    ConfigLine *chosen = table.get();
    // Entries count from 1: entry 3 takes two steps to the third line. Entry 0 gives the first
    // line, and a number past the end gives the last.
    for (int n = 1; chosen != nullptr && chosen->next != nullptr && n < entry; ++n) chosen = chosen->next;
    int chosen_id = -1;
    // The bound leaves out the closing 0, which HTTPDRuleMatch would otherwise take as the id of
    // the first table name.
    for (size_t n = 0; chosen != nullptr && n + 1 < ids.size() && chosen_id < 0; ++n)
        if (HTTPDRuleMatch(chosen->text, ids[n])) chosen_id = ids[n];
    // The table mixes lines of several directives, while ReplaceSelected works on the list of one,
    // so the chosen line is looked up again in a fresh list by its text. Among equal lines the
    // first is taken.
    config::LineList copies(chosen_id >= 0 ? HTTPDGetRules(config, chosen_id) : nullptr);
    // If no line was chosen, the list is empty and the loop below does not run, so chosen is not
    // read while null.
    ConfigLine *selected = copies.get();
    while (selected != nullptr && strcasecmp(selected->text, chosen->text) != 0) selected = selected->next;
    if (action == 1 || action == 2) {
        // An addition goes ahead even when no line was found; the position is then passed as null.
        LinesAddStr(selected != nullptr ? selected->text : nullptr, config, line.c_str(), action);
        return;
    }
    // Replacing and removing need an existing line. The list is released into ReplaceSelected
    // while selected still points to a node inside it, and a null text stands for removal.
    if (selected == nullptr) return;
    // a replacing DataFilter line could not be listed again: such a replace writes nothing
    if (action == 3 && strcasecmp(step->name, "DataFilter") != 0)
        ReplaceSelected(config, chosen_id, copies.release(), selected, &line);
    else if (action == 4)
        ReplaceSelected(config, chosen_id, copies.release(), selected, nullptr);
}

}  // namespace serverconfig
