// The PICS filter pages: the filter list (PFMAN), a filter's basic
// information (PFHEAD) and summary (PFDEF), its Filter clause (PFACOND) and
// its value lists (PFFAIL, PFPASS, PFSINFO, PFUSER).

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/block_rules.h"
#include "config/block_support.h"
#include "config/message_text.h"
#include "config/page_template.h"
#include "config/rule_table.h"
#include "proxyconfig/page_flows.h"

namespace proxyconfig {

namespace {

using serverconfig::FillTemplate;
using serverconfig::PostedField;

// Deleter for the rules that HTTPDGetPicsFilterRule returns, so that each path out of a handler
// releases them. The record PFHeadOutputHandler builds on its stack must not go into a RulePtr:
// its fields point into local strings.
struct FreeRule {
    void operator()(PicsFilterRule *rule) const noexcept { HTTPDFreePicsFilterRule(rule); }
};
using RulePtr = std::unique_ptr<PicsFilterRule, FreeRule>;

// Entries in the array that carries a value list: the capacity as text at 0, the values from 1,
// then a null pointer. With kMostValues values that is 1 + 20 + 1 = 22, so the two constants have
// to change together.
constexpr int kValueCapacity = 22;
constexpr int kMostValues = 20;

// Rule fields may be null, for instance a time that was left out. This makes them usable where a
// string is built or escaped.
const char *Text(const char *text) { return text != nullptr ? text : ""; }

// The names of the filters, in the order of their DefinePicsRule lines.
std::vector<std::string> RuleNames(ConfigFile *config) {
    // Duplicate names stay in the list, since the position in it is what the forms post as a
    // filter's number.
    std::vector<std::string> names;
    for (const std::string &line : serverconfig::DirectiveLines(config, "DefinePicsRule"))
        names.push_back(config::PicsRuleName(line.c_str()));
    return names;
}

// The name of rule n: 0 and 1 name the first, a number past the end none.
std::optional<std::string> RuleName(ConfigFile *config, int n) {
    const std::vector<std::string> names = RuleNames(config);
    // Negative numbers also fall to the first filter, which keeps the cast to size_t to values of
    // 1 and up. For example n = 3 reads names[2], and with no filters even n = 0 gives nullopt.
    const size_t at = n <= 1 ? 0 : static_cast<size_t>(n - 1);
    if (at >= names.size()) return std::nullopt;
    return names[at];
}

// The number of the filter of that name, 0 without one.
int NumberOf(ConfigFile *config, const std::string &name) {
    // Reverses RuleName, with an exact comparison. Of two filters with the same name the first
    // one's number is returned.
    const std::vector<std::string> names = RuleNames(config);
    for (size_t n = 0; n < names.size(); ++n)
        if (names[n] == name) return static_cast<int>(n + 1);
    return 0;
}

// The filter whose name equals the name without regard to case.
RulePtr RuleCalled(ConfigFile *config, const std::string &name) {
    // The lookup passes on the spelling found in the configuration, not the caller's. A null
    // result is normal, and the display handlers show empty fields for it.
    for (const std::string &known : RuleNames(config))
        if (strcasecmp(known.c_str(), name.c_str()) == 0) return RulePtr(HTTPDGetPicsFilterRule(config, known.c_str()));
    return nullptr;
}

// Returns exactly seven characters, Sunday first, whatever the rule holds, so callers may index 0
// to 6 unchecked. "0110" becomes "0110000", a longer text is cut, and a null rule or field gives
// all zeros.
std::string Days(const PicsFilterRule *rule) {
    std::string days = "0000000";
    if (rule != nullptr && rule->active_days != nullptr && *rule->active_days != '\0')
        days = std::string(rule->active_days).substr(0, 7);
    days.resize(7, '0');
    return days;
}

// A text that would end a quoted or bracketed part of the block early.
bool BreaksTheBlock(const std::string &text) { return text.find_first_of("\"(){}\r\n") != std::string::npos; }

// Puts one text in both the field error and the page message and clears ok through Fail. It does
// not stop the handler, so callers return right after it.
void Refuse(PageStatus &status, const char *field) {
    const std::string text = config::FillMessage(config::ConfigMessage(2, 13, "%s"),
                                                 {std::string("The value entered for ") + field + " is not valid"});
    status.field_error = text;
    Fail(status, text);
}

// Expects the filter name with its blanks already turned into pluses, and escapes it because it
// lands inside the page's HTML.
void Links(const char *line, const std::string &query) { GenHtmlLine(line, ("?" + config::HtmlEscape(query)).c_str()); }

}  // namespace

// The row count is produced by slot 0 and used by the option lists in slots 1 to 5, so the
// template has to reach slot 0 first. Before that rows is 0 and the lists would have no entries.
void PFManDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    FillTemplate(page, [&, rows = 0](int slot, const char *line) mutable {
        if (slot == 0) rows = GenPicsFilterTableItems(line, request.config);
        else if (slot >= 1 && slot <= 5) serverconfig::ListOptions(line, rows);
        else if (slot == 6) proxyconfig::GenHeraldAppletParms(line, request.status);
        else GenHtmlLine(line, "");
    });
}

// Turns a post of the filter list into a selection for the next page. Copy and delete change the
// configuration here, while add and edit only record what the filter form is to open with.
// RunPfMan reads selection.action and the status afterwards to write the file and pick the page.
void PFManOutputHandler(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    PageSelection &selection = request.selection;
    serverconfig::StartOutput(status);
    int action = 1, position_new = 1, position_copy = 1;
    int list[7] = {};  // LISTB .. LISTF at 2 .. 6
    const bool clean = serverconfig::WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTION: action = Number(field.value); break;
            case FIELD_ACTIONA: position_new = Number(field.value); break;
            case FIELD_ACTIONB: position_copy = Number(field.value); break;
            case FIELD_LISTB: list[2] = Number(field.value); break;
            case FIELD_LISTC: list[3] = Number(field.value); break;
            case FIELD_LISTD: list[4] = Number(field.value); break;
            case FIELD_LISTE: list[5] = Number(field.value); break;
            case FIELD_LISTF: list[6] = Number(field.value); break;
            default: break;
        }
    });
    if (!clean) return;
    // Each action has its own list on the form, and only the one that belongs to the posted action
    // counts. A copy uses two: with LISTC = 1 and LISTD = 3, filter 1 is copied and placed
    // relative to filter 3.
    const int reference_number = action == 1 ? list[2] : action == 2 ? list[4] : action == 3 ? list[5] : action == 4 ? list[6] : 0;
    const std::optional<std::string> reference = RuleName(request.config, reference_number);
    switch (action) {
        case 1:
            // Nothing is written yet. The number of the neighbouring filter and the before/after
            // choice travel through the form, and PFHeadOutputHandler uses them when the new
            // filter is posted.
            selection = {1, position_new, list[2], std::nullopt, selection.query};
            return;
        case 2: {
            selection = {2, position_copy, 0, std::nullopt, selection.query};
            const std::optional<std::string> source = RuleName(request.config, list[3]);
            if (!source) {
                Fail(status, PageMessage(114, "The PICS filter to copy does not exist"));
                return;
            }
            const std::vector<std::string> names = RuleNames(request.config);
            std::string copy;
            // Tries _1, _2 and so on until no name begins with the candidate, ignoring case. With
            // "News" and "news_1" present the copy is "News_2". Since only the candidate's length
            // is compared, an existing "News_10" also rules out "News_1". The loop ends because
            // the list of names is finite.
            for (int m = 1;; ++m) {
                copy = *source + "_" + std::to_string(m);
                bool taken = false;
                for (const std::string &name : names) taken = taken || strncasecmp(name.c_str(), copy.c_str(), copy.size()) == 0;
                if (!taken) break;
            }
            // The neighbour is passed as null when LISTD is past the end of the list, which
            // includes the case of no filters.
            HTTPDCopyPicsFilterRule(request.config, source->c_str(), reference ? reference->c_str() : nullptr, copy.c_str(),
                                    position_copy);
            SetMessage(status, "1", PageMessage(118, "DefinePicsRule directive successfully copied."));
            // Without ok set to 1 RunPfMan would not write the changed configuration to the file.
            status.ok = 1;
            return;
        }
        case 3:
            // Carries both number and name. The filter form looks up the number first and keeps
            // the name if the number finds nothing.
            selection = {3, 1, list[5], reference, selection.query};
            return;
        case 4:
            selection = {4, 1, 0, std::nullopt, selection.query};
            if (reference) HTTPDDeletePicsFilterRule(request.config, reference->c_str());
            SetMessage(status, "1", PageMessage(119, "DefinePicsRule directive successfully deleted."));
            status.ok = 1;
            return;
        default: return;
    }
}

// Shows the filter form for three callers' cases: adding or editing from the list, opening a
// filter by its name in the query, and repeating a refused post. Only action 3 loads a rule, and
// any other action starts with an empty one.
void PFHeadDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    PageSelection &selection = request.selection;
    RulePtr rule;
    if (selection.action == 3) {
        // A number of 1 or more wins over a name already in the selection. Index 0 means no number
        // was given, so RuleName, which would read 0 as the first filter, is not asked.
        if (selection.index >= 1)
            if (std::optional<std::string> name = RuleName(request.config, selection.index)) selection.name = name;
        if (selection.name) rule = RuleCalled(request.config, *selection.name);
        SetMessage(request.status, "1", PageMessage(122, "Edit basic filter information for this filter"));
    } else {
        SetMessage(request.status, "1", PageMessage(123, "Enter basic filter information for a new filter"));
    }
    // Without a rule this is seven zeros, so no day box is checked for a new filter.
    const std::string days = Days(rule.get());
    // the form names the filter it edits by number: one opened by name gets its number, so that
    // its post cannot rewrite the first filter (which number 0 would name)
    int index = selection.index;
    if (selection.action == 3 && index == 0 && rule) index = NumberOf(request.config, Text(rule->name));
    // Slots 0 to 2 put action, position and number back into the page so the next post can say
    // what it is for. Slots 5 to 11 are the day boxes from Sunday to Saturday, so slot 7 reads
    // days[2], Tuesday. If no rule was found, slot 3 still shows the name that was asked for.
    FillTemplate(page, [&](int slot, const char *line) {
        std::string item;
        if (slot == 0) item = std::to_string(selection.action);
        else if (slot == 1) item = std::to_string(selection.position);
        else if (slot == 2) item = std::to_string(index);
        else if (slot == 3) item = config::HtmlEscape(rule ? Text(rule->name) : selection.name.value_or(""));
        else if (slot == 4) item = config::HtmlEscape(rule ? Text(rule->description) : "");
        else if (slot >= 5 && slot <= 11) item = days[slot - 5] == '1' ? "CHECKED" : "";
        else if (slot == 12) item = config::HtmlEscape(rule ? Text(rule->start_time) : "");
        else if (slot == 13) item = config::HtmlEscape(rule ? Text(rule->end_time) : "");
        else if (slot == 14) {
            proxyconfig::GenHeraldAppletParms(line, request.status);
            return;
        }
        GenHtmlLine(line, item.c_str());
    });
}

// Reads the filter form, checks it, then creates or replaces one DefinePicsRule. All checks come
// before the configuration is touched. On success the selection holds the new name, by which the
// summary page finds the filter again.
void PFHeadOutputHandler(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    PageSelection &selection = request.selection;
    serverconfig::StartOutput(status);
    int action = 1, position = 0, list = 0;
    std::string name, description, start, end;
    std::string days = "0000000";
    const bool clean = serverconfig::WalkFields(form, status, [&](const PostedField &field) {
        // Gives the seven day fields an index from 0 for Sunday to 6 for Saturday, in the order
        // Days uses. Other fields get -1 and go on to the switch.
        const int day = field.id == FIELD_SUN ? 0 : field.id == FIELD_MON ? 1 : field.id == FIELD_TUE ? 2
                      : field.id == FIELD_WED ? 3 : field.id == FIELD_THU ? 4 : field.id == FIELD_FRI ? 5
                      : field.id == FIELD_SAT ? 6 : -1;
        if (day >= 0) {
            // Browsers leave an unticked box out of the post, so a day that never arrives keeps
            // its initial '0'. A box posted empty or as "0" also counts as off: SUN=on with TUE=0
            // gives "1000000".
            days[static_cast<size_t>(day)] = *field.value != '\0' && std::strcmp(field.value, "0") != 0 ? '1' : '0';
            return;
        }
        switch (field.id) {
            case FIELD_ACTION: action = Number(field.value); break;
            case FIELD_ACTIONA: position = Number(field.value); break;
            case FIELD_LIST: list = Number(field.value); break;
            case FIELD_FILTERNAME: name = field.value; break;
            case FIELD_FILTERDESC: description = field.value; break;
            case FIELD_STARTTIME: start = field.value; break;
            case FIELD_ENDTIME: end = field.value; break;
            default: break;
        }
    });
    if (!clean) return;
    // a refused post shows the form again with what it was for, so that the corrected post does it
    const PageSelection again{action, position, list, std::nullopt, selection.query};
    if (name.empty()) {
        Fail(status, PageMessage(130, "PICS Filter Name required\n"));
        selection = again;
        return;
    }
    // a quote, bracket or brace would end the block's texts early and make it unreadable
    for (const auto &[text, field] : {std::pair{&name, "FILTERNAME"}, {&description, "FILTERDESC"}, {&start, "STARTTIME"},
                                      {&end, "ENDTIME"}})
        if (BreaksTheBlock(*text)) {
            Refuse(status, field);
            selection = again;
            return;
        }
    // For an add this is the neighbour that position refers to, for an edit the filter being
    // replaced.
    const std::optional<std::string> reference = RuleName(request.config, list);
    // An add may go on without a neighbour, as the first filter in a configuration has none. An
    // edit needs an existing filter to replace.
    if (!reference && action != 1) {
        Fail(status, PageMessage(130, "PICS Filter Name and Description required\n"));
        return;
    }
    // The record only borrows the buffers of the local strings, so none of them may change or go
    // out of scope before the put or replace call returns. An empty time is handed over as null
    // rather than as an empty text.
    PicsFilterRule record{name.data(), description.data(), days.data(), start.empty() ? nullptr : start.data(),
                          end.empty() ? nullptr : end.data()};
    if (action == 1) {
        SetMessage(status, "1", PageMessage(120, "DefinePicsRule directive successfully created"));
        // The fetched rule only answers whether the name is in use, and the temporary RulePtr
        // frees it at the end of the condition. The Fail that follows replaces the success message
        // set just before.
        if (RulePtr(HTTPDGetPicsFilterRule(request.config, name.c_str()))) {
            Fail(status, PageMessage(131, "DefinePicsRule already exists\n"));
            selection = {1, position, list, std::nullopt, selection.query};
            return;
        }
        HTTPDPutPicsFilterRule(request.config, &record, reference ? reference->c_str() : nullptr, position);
        selection = {1, position, 0, name, selection.query};
        return;
    }
    if (action == 3) {
        SetMessage(status, "1", PageMessage(121, "DefinePicsRule directive successfully updated"));
        // The filter is addressed by its old name, found through the posted number, while the
        // record holds the posted one. This is how an edit can rename a filter, and why the
        // selection then takes the new name.
        HTTPDReplacePicsFilterRule(request.config, &record, reference->c_str());
        selection = {3, position, 0, name, selection.query};
    }
}

// Shows the summary of the filter named in the selection, reading it afresh from the configuration
// instead of reusing the posted values.
void PFDefDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    const std::string name = request.selection.name.value_or("");
    RulePtr rule = RuleCalled(request.config, name);
    const std::string days = Days(rule.get());
    // Sunday comes first to match the order of the day flags, although its message number is the
    // last of the seven. Slot 2 thus takes message 141 and days[0].
    static const struct {
        int number;
        const char *english;
    } kDays[] = {{141, "Sunday"}, {135, "Monday"}, {136, "Tuesday"}, {137, "Wednesday"},
                 {138, "Thursday"}, {139, "Friday"}, {140, "Saturday"}};
    // The links lead to pages that turn the pluses back into blanks, so "My filter" travels as
    // "?My+filter".
    const std::string query = BlanksToPluses(name);
    FillTemplate(page, [&](int slot, const char *line) {
        std::string item;
        if (slot == 0) item = config::HtmlEscape(rule ? Text(rule->name) : "");
        else if (slot == 1) item = config::HtmlEscape(rule ? Text(rule->description) : "");
        else if (slot >= 2 && slot <= 8) {
            const std::string day = PageMessage(kDays[slot - 2].number, kDays[slot - 2].english);
            // Active days stand out in bold and the others stay plain, so the full week is listed
            // either way.
            item = days[slot - 2] == '1' ? "<strong>" + day + "</strong>" : day;
        } else if (slot == 9) item = config::HtmlEscape(rule ? Text(rule->start_time) : "");
        else if (slot == 10) item = config::HtmlEscape(rule ? Text(rule->end_time) : "");
        else if (slot >= 11 && slot <= 16) return Links(line, query);
        else if (slot == 17) {
            proxyconfig::GenHeraldAppletParms(line, request.status);
            return;
        }
        GenHtmlLine(line, item.c_str());
    });
}

// The filter is known only by the query. Its plus form goes into the links unchanged, and the form
// with blanks is used for lookup and display.
void PFACondDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    const std::string query = request.selection.query.value_or("");
    const std::string name = PlusesToBlanks(query);
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0 || slot == 1) GenHtmlLine(line, config::HtmlEscape(name).c_str());
        else if (slot == 2) {
            // A filter without a Filter clause yields no rows, and the template line is then put
            // out once with an empty text.
            if (GenPicsFilterSubTableItems(line, name.c_str(), "Filter", request.config) == 0) GenHtmlLine(line, "");
        } else if (slot >= 3 && slot <= 6) Links(line, query);
        else if (slot == 7) proxyconfig::GenHeraldAppletParms(line, request.status);
        else GenHtmlLine(line, "");
    });
}

// Checks and stores a filter's single Filter clause. Success is set up first, and each failing
// check overwrites it through Fail or Refuse and returns before the configuration is changed.
void PFACondOutputHandler(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    SetMessage(status, "1", PageMessage(128, "Conditional filtering updated for current PICS filter"));
    status.field_error.reset();
    status.ok = 1;
    int action = 0;
    std::string name, text;
    const bool clean = serverconfig::WalkFields(form, status, [&](const PostedField &field) {
        if (field.id == FIELD_ACTION) action = Number(field.value);
        else if (field.id == FIELD_FILTERNAME) name = field.value;
        else if (field.id == FIELD_FILTERTEXT) text = field.value;
    });
    if (!clean) return;
    // Set before the checks so that a refused post still leaves the page pointing at the same
    // filter.
    request.selection.query = BlanksToPluses(name);
    // A delete, action 4, needs only the filter name, so it skips this check and the syntax checks
    // below.
    if (text.empty() && action != 4) return Fail(status, PageMessage(130, "PICS Filter Name and Description required\n"));
    if (action != 4) {
        // Cuts out the first word, skipping leading blanks, brackets and braces. In "Filter (x)"
        // it runs from 0 to the blank at 6 and gives "Filter". A text of separators alone gives an
        // empty word, and a word with nothing after it runs to the end of the text.
        const size_t start = text.find_first_not_of(" ()\r\t\n{}");
        const std::string first = start == std::string::npos ? "" : text.substr(start, text.find_first_of(" ()\r\t\n{}", start) - start);
        if (strcasecmp(first.c_str(), "Filter") != 0)
            return Fail(status, PageMessage(133, "Invalid syntax - should be &#34;Filter (filtervalues)&#34; - please reenter"));
        // Compares the number of opening and closing brackets over the whole text, quoted parts
        // included. "Filter (a (b)" ends at depth 1 and is refused.
        long depth = 0;
        for (char c : text) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (depth != 0) return Fail(status, PageMessage(132, "Mismatched brackets in Filter subdirective - please reenter"));
        // a line end or a brace would leave the clause beside the block
        if (text.find_first_of("\r\n{}") != std::string::npos) return Refuse(status, "FILTERTEXT");
    }
    // Actions 1 to 3 all store the text as the clause. Any other action but 4, such as the 0 left
    // when none was posted, changes nothing.
    if (action >= 1 && action <= 3) HTTPDPutFilterSubdirective(request.config, name.c_str(), text.c_str());
    else if (action == 4) HTTPDDeleteFilterSubdirective(request.config, name.c_str());
}

namespace {

// What sets the four value list pages apart, so that one display and one output function serve
// them all. ValueListOutput recognises the service information list by its address, so handlers
// must pass the constants below and not copies.
struct ValueList {
    const char *subdirective;
    int success_message;
    const char *success_english;
};

constexpr ValueList kFail{"failURL", 127, "Fail URLs updated for current PICS filter"};
constexpr ValueList kPass{"passURL", 126, "Pass URLs updated for current PICS filter"};
constexpr ValueList kServiceInfo{"serviceinfo", 125, "Service Information updated for current PICS filter"};
constexpr ValueList kAppliesTo{"applies-to", 124, "User (applies-to) information updated for current PICS filter"};

// Slot 2 writes the table and yields the row count that slot 3 needs for its options, so the
// template must have them in that order.
void ValueListDisplay(const ValueList &list, const PageTemplate &page, ProxyRequest &request) {
    const std::string query = request.selection.query.value_or("");
    const std::string name = PlusesToBlanks(query);
    FillTemplate(page, [&, rows = 0](int slot, const char *line) mutable {
        if (slot == 0 || slot == 1) GenHtmlLine(line, config::HtmlEscape(name).c_str());
        else if (slot == 2) rows = GenPicsFilterSubTableItems(line, name.c_str(), list.subdirective, request.config);
        else if (slot == 3) serverconfig::ListOptions(line, rows);
        else if (slot >= 4 && slot <= 7) Links(line, query);
        else if (slot == 8) proxyconfig::GenHeraldAppletParms(line, request.status);
        else GenHtmlLine(line, "");
    });
}

// Reads a filter's values into strings of its own. The call fills the array from entry 1, and each
// value is freed here once copied. Entry 0 is a local buffer and must not be freed. The array
// starts as all null with one entry to spare, so the loop finds an end even if few values come
// back.
std::vector<std::string> CurrentValues(ConfigFile *config, const char *subdirective, const std::string &name) {
    char *values[kValueCapacity + 1] = {};
    // Has to spell the same number as kValueCapacity, here and in StoreValues. It is a local array
    // because the interface takes writable char pointers.
    char capacity[] = "22";
    values[0] = capacity;
    HTTPDGetPicsFilterSubdirective(config, subdirective, values, name.c_str());
    std::vector<std::string> list;
    for (int n = 1; n < kValueCapacity && values[n] != nullptr; ++n) {
        list.emplace_back(values[n]);
        std::free(values[n]);
    }
    return list;
}

// Writes the whole list in the layout CurrentValues reads: capacity, values, null pointer. The
// values are copied since the interface takes writable text, and the copies must not be changed
// once their pointers are collected. An empty list is passed as just the capacity and the null
// pointer.
void StoreValues(ConfigFile *config, const char *subdirective, const std::string &name, const std::vector<std::string> &list) {
    std::vector<std::string> texts = list;
    std::vector<char *> values;
    char capacity[] = "22";
    values.push_back(capacity);
    for (std::string &text : texts) values.push_back(text.data());
    values.push_back(nullptr);
    HTTPDPutPicsFilterSubdirective(config, subdirective, values.data(), name.c_str());
}

// Handles a post of any of the four value lists by reading the current list, changing one entry in
// memory and storing the list as a whole. Actions are 1 insert before, 2 insert after, 3 replace
// and 4 delete, with index counting entries from 1.
void ValueListOutput(const ValueList &list, FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    SetMessage(status, "1", PageMessage(list.success_message, list.success_english));
    status.field_error.reset();
    status.ok = 1;
    const bool service_info = &list == &kServiceInfo;
    int action = 1, index = 0;
    // OPT1 and OPT2 hold the places of the bureau and rating file in the service information,
    // whose parts are told apart by position.
    std::string name, value, short_name, service_url, bureau = "OPT1", rat_file = "OPT2", with_content;
    const bool clean = serverconfig::WalkFields(form, status, [&](const PostedField &field) {
        const bool given = *field.value != '\0';
        switch (field.id) {
            case FIELD_ACTION: action = Number(field.value); break;
            case FIELD_FILTERNAME: name = field.value; break;
            case FIELD_LIST: index = Number(field.value); break;
            case FIELD_FAILURL:
            case FIELD_PASSURL: value = field.value; break;
            case FIELD_APPLIESTO:
                value = field.value;
                // An empty address is let through here so that a delete can be posted without one.
                // For the other actions the check for missing values catches it.
                if (given && std::strchr(field.value, '@') == nullptr) {
                    const std::string text = PageMessage(129, "User address should be completely email address - please reenter");
                    status.field_error = text;
                    Fail(status, text);
                }
                break;
            case FIELD_SHORTNAME: short_name = field.value; break;
            case FIELD_SERVICENAMEURL: service_url = field.value; break;
            // An empty field must not overwrite the placeholder, or the parts after it would move
            // up one place.
            case FIELD_BUREAUURL: if (given) bureau = field.value; break;
            case FIELD_RATFILE: if (given) rat_file = field.value; break;
            case FIELD_AVAILWITHCONTENT: with_content = field.value; break;
            default: break;
        }
    });
    if (!clean) return;
    request.selection.query = BlanksToPluses(name);
    // Service information needs only its short name and service URL, as the other parts are
    // optional or have placeholders.
    const bool missing = service_info ? short_name.empty() || service_url.empty() : value.empty();
    if (missing && action != 4) {
        if (service_info) Fail(status, PageMessage(2, "Required fields are missing - please reenter"));
        else Fail(status, PageMessage(130, "PICS Filter Name and Description required\n"));
        return;
    }
    if (service_info) {
        // Joins the five parts with blanks: short name A and service URL U alone give "A U OPT1
        // OPT2 " with an empty last part. Past 1023 characters the bureau and rating file give way
        // to their placeholders, which shortens the text and keeps the positions.
        value = short_name + " " + service_url + " " + bureau + " " + rat_file + " " + with_content;
        if (value.size() > 1023) value = short_name + " " + service_url + " OPT1 OPT2 " + with_content;
    }
    // the values are written between quotes or on lines of their own
    if (BreaksTheBlock(value)) return Refuse(status, list.subdirective);
    std::vector<std::string> values = CurrentValues(request.config, list.subdirective, name);
    // CurrentValues can return 21 values, one more than the limit. The extra one is dropped here
    // and so disappears from the configuration with the next store.
    if (values.size() > static_cast<size_t>(kMostValues)) values.resize(kMostValues);
    const int count = static_cast<int>(values.size());
    // Only inserts can exceed the limit. At 19 entries one more is accepted, and at 20 replacing
    // and deleting still work.
    if ((action == 1 || action == 2) && count >= kMostValues) {
        Fail(status, config::FillMessage(PageMessage(189, "Max %d items allowed.").c_str(), {static_cast<long long>(kMostValues)}));
        return;
    }
    // Inserting after entry n is inserting before n + 1: after entry 2 becomes index 3, which puts
    // the value at offset 2.
    if (action == 2) {
        ++index;
        action = 1;
    }
    if (action == 1) {
        // Index 0, as when nothing was chosen, inserts at the front. An index past the end is
        // clamped to an append, so 9 with three values goes to offset 3.
        if (index == 0) index = 1;
        const size_t at = std::min(static_cast<size_t>(index - 1), values.size());
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), value);
    } else if (action == 3 || action == 4) {
        // Here the index must name an existing entry, because the element access and erase below
        // do not check it. Returning leaves the stored list as it was.
        if (index < 1 || index > count) return;
        if (action == 3) values[static_cast<size_t>(index - 1)] = value;
        else values.erase(values.begin() + index - 1);
    } else {
        return;
    }
    StoreValues(request.config, list.subdirective, name, values);
}

}  // namespace

// These eight functions give the shared display and output code the signatures of DisplayHandler
// and OutputHandler, each binding one list constant.
void PFFailDisplayHandler(const PageTemplate &page, ProxyRequest &request) { ValueListDisplay(kFail, page, request); }
void PFPassDisplayHandler(const PageTemplate &page, ProxyRequest &request) { ValueListDisplay(kPass, page, request); }
void PFSInfoDisplayHandler(const PageTemplate &page, ProxyRequest &request) { ValueListDisplay(kServiceInfo, page, request); }
void PFUserDisplayHandler(const PageTemplate &page, ProxyRequest &request) { ValueListDisplay(kAppliesTo, page, request); }
void PFFailOutputHandler(FormArg *form, ProxyRequest &request) { ValueListOutput(kFail, form, request); }
void PFPassOutputHandler(FormArg *form, ProxyRequest &request) { ValueListOutput(kPass, form, request); }
void PFSInfoOutputHandler(FormArg *form, ProxyRequest &request) { ValueListOutput(kServiceInfo, form, request); }
void PFUserOutputHandler(FormArg *form, ProxyRequest &request) { ValueListOutput(kAppliesTo, form, request); }

namespace {

// Shows a page other than the one requested. The template is owned by this scope and lives until
// the display handler returns. If it cannot be loaded, the handler is not called.
void ShowTemplate(const char *name, DisplayHandler display, ProxyRequest &request) {
    if (config::TemplatePtr page = config::LoadTemplate(name)) display(*page, request);
}

// A plain request shows the filter list. A post runs the output handler, saves if that reported
// success, and then shows either the list again or the filter form.
void RunPfMan(const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    status.help_topic = "hltpfman";
    if (!post) {
        status.help_page = "HLPPFMAN";
        PFManDisplayHandler(page, request);
        return;
    }
    PFManOutputHandler(form, request);
    if (status.ok == 1) serverconfig::WriteConfig(status, request.config);
    const int action = request.selection.action;
    // Copy and delete are complete at this point, so the refreshed list follows, as it does after
    // an error. Add and edit go on to the filter form. The message type is read after WriteConfig,
    // which is also given the status.
    if (action == 2 || action == 4 || status.message_type == "3") {
        status.help_page = "HLPPFMAN";
        PFManDisplayHandler(page, request);
        return;
    }
    // The help entries follow the page that is shown, not the one that was posted.
    status.help_page = "HLPPFHEA";
    status.help_topic = "hltpfhea";
    ShowTemplate("PFHEAD", PFHeadDisplayHandler, request);
}

// A plain request opens the filter named in the query for editing. A post is checked and applied
// by PFHeadOutputHandler, then leads to the summary page, or back to the form if refused.
void RunPfHead(const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    PageSelection &selection = request.selection;
    status.help_topic = "hltpfhea";
    if (!post) {
        selection.action = 3;
        selection.position = 1;
        // Only the name is set and the index is left alone, so PFHeadDisplayHandler can find the
        // filter by name and work out its number. Without a query the placeholder text takes the
        // name's place.
        selection.name = selection.query ? PlusesToBlanks(*selection.query) : std::string("No QueryString");
        status.help_page = "HLPPFHEA";
        PFHeadDisplayHandler(page, request);
        return;
    }
    PFHeadOutputHandler(form, request);
    // Tested before the write, so a refused post goes back to the form without saving the
    // configuration.
    if (status.message_type == "3") {
        status.help_page = "HLPPFHEA";
        PFHeadDisplayHandler(page, request);
        return;
    }
    if (status.ok == 1) serverconfig::WriteConfig(status, request.config);
    status.help_page = "HLPPFDEF";
    status.help_topic = "hltpfdef";
    ShowTemplate("PFDEF", PFDefDisplayHandler, request);
}

}  // namespace

// Handles the two pages that lead on to another. The result only says whether the id was one of
// them, not whether the request succeeded, as that is in request.status.
bool RunPicsPage(int page_id, const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request) {
    if (page_id == kPfHeadPage) RunPfHead(page, post, form, request);
    else if (page_id == kPfManPage) RunPfMan(page, post, form, request);
    else return false;
    return true;
}

}  // namespace proxyconfig
